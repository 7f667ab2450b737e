#pragma once

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"

namespace quorvalen::engine::test
{

/** Gives an edit two tempo changes (the second on a curve), a 7/8 time signature
    at 6 s and a key change at beat 12, as the file round-trip tests save them. */
inline void addTempoAndKeyChanges (Edit& edit)
{
    auto& ts = edit.getTempoSequence();
    auto* um = &edit.getUndoManager();
    ts.insertTempoAtBeat (BeatPosition::fromBeats (8), 140.0, 0.0f, um);
    ts.insertTempoAtBeat (BeatPosition::fromBeats (16), 90.0, 0.5f, um);
    ts.insertTimeSig (TimePosition::fromSeconds (6.0), um)->setSignature (7, 8);
    edit.getPitchSequence().insertPitch (BeatPosition::fromBeats (12), 65);
}

} // namespace quorvalen::engine::test
