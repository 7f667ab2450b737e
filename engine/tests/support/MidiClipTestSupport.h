#pragma once

#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/midi/MidiList.h"
#include "engine/midi/MidiNote.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvalen::engine::test
{

/** A headless engine with an edit of audio tracks (120 bpm, 4/4) and helpers that
    put MIDI clips on them by appending MIDICLIP nodes. */
struct MidiClipFixture
{
    explicit MidiClipFixture (int numAudioTracks = 1,
                              std::unique_ptr<EngineBehaviour> behaviour = std::make_unique<HeadlessEngineBehaviour>())
        : engine (createHeadlessEngine (temp.folder, std::move (behaviour)))
    {
        juce::ValueTree state (IDs::EDIT);

        for (int i = 0; i < numAudioTracks; ++i)
            state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 100 + i } }), nullptr);

        edit = createEditFromState (*engine, state, {}, Edit::editing);
        REQUIRE (edit != nullptr);
    }

    AudioTrack& track (int index = 0)
    {
        auto tracks = getAudioTracks (*edit);
        REQUIRE (index < tracks.size());
        return *tracks[index];
    }

    /** Adds a MIDICLIP node (with any extra attributes and children of `node`) to a
        track and returns its clip. */
    MidiClip& addClip (double start, double length, juce::ValueTree node = {}, int trackIndex = 0)
    {
        if (! node.isValid())
            node = juce::ValueTree (IDs::MIDICLIP);

        node.setProperty (IDs::start, start, nullptr);
        node.setProperty (IDs::length, length, nullptr);
        track (trackIndex).state.appendChild (node, nullptr);
        return clipFor (node, trackIndex);
    }

    MidiClip& clipFor (const juce::ValueTree& node, int trackIndex = 0)
    {
        for (auto* c : track (trackIndex).getClips())
            if (c->state == node)
                if (auto* mc = dynamic_cast<MidiClip*> (c))
                    return *mc;

        FAIL ("no MIDI clip for the node");
        throw std::runtime_error ("unreachable");
    }

    ScopedTempFolder temp;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Edit> edit;
};

/** A SEQUENCE node (version 1) holding notes of pitch 60 at the given (start, length)
    beats. */
inline juce::ValueTree sequenceWithNotes (std::initializer_list<std::pair<double, double>> notes, int channel = 1)
{
    juce::ValueTree seq (IDs::SEQUENCE, { { IDs::ver, 1 }, { IDs::channelNumber, channel } });

    for (auto [start, length] : notes)
        seq.appendChild (juce::ValueTree (IDs::NOTE, { { IDs::p, 60 }, { IDs::b, start }, { IDs::l, length }, { IDs::v, 100 } }), nullptr);

    return seq;
}

/** The (start, length) beats of a list's notes, in start order. */
inline std::vector<std::pair<double, double>> notesOf (const MidiList& list)
{
    std::vector<std::pair<double, double>> result;

    for (auto* n : list.getNotes())
        result.emplace_back (n->getStartBeat(), n->getLengthBeats());

    return result;
}

} // namespace quorvalen::engine::test
