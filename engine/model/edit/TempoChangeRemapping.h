#pragma once

#include "engine/selection/Selectable.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quorvalen::engine
{

class AutomationCurve;
class Clip;
class Edit;

/**
    Keeps an edit's content on its beats across a change of the tempo map.

    Before the change, recordBeatPositions notes in beats where every clip and the
    transport's loop range and stored play position are; after it,
    restoreBeatPositions converts those beats back to times with the new map and
    moves everything there. Clips with the absolute sync type stay at their times;
    audio clips that do not follow the tempo keep their length and only move.

    Made on the stack for one change; message thread only. It holds no strong
    reference to any clip, so a clip deleted between the two steps is skipped.
*/
class BeatPositionSnapshot
{
public:
    BeatPositionSnapshot() = default;

    /** Forgets earlier records and records the edit's positions with the current map. */
    void recordBeatPositions (Edit&);

    /** Rebuilds the edit's tempo map and moves everything recorded to its beats. */
    void restoreBeatPositions (Edit&);

    /** Records one clip. */
    void recordClipPosition (Clip&);

    struct ClipRecord
    {
        juce::WeakReference<Selectable> clip;
        double startBeat = 0.0, endBeat = 0.0, contentStartBeat = 0.0;
    };

    struct TransportRecord
    {
        double loopStartBeat = 0.0, loopEndBeat = 0.0, positionBeat = 0.0;
    };

    std::vector<ClipRecord> clips;

    /** The beats of every point of one curve, in point order. The curve belongs to
        a parameter of an item that asked to follow tempo changes. */
    struct CurveRecord
    {
        AutomationCurve* curve = nullptr;
        std::vector<double> pointBeats;
    };

    std::vector<CurveRecord> automation;

    /** Empty when the edit had no transport settings to record. */
    std::optional<TransportRecord> transport;

private:
    void restoreClipPosition (Edit&, const ClipRecord&);
    void restoreTransport (Edit&, const TransportRecord&);
    void recordAutomation (Edit&);
    void restoreAutomation (Edit&);

    JUCE_DECLARE_NON_COPYABLE (BeatPositionSnapshot)
};

} // namespace quorvalen::engine
