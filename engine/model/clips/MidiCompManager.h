#pragma once

#include "engine/model/clips/CompManager.h"

#include <memory>
#include <vector>

namespace quorvalen::engine
{

class MidiClip;
class MidiList;

/**
    The comp manager of a MIDI clip's takes.

    Its take list is the clip's "COMPS" node, kept one-to-one with the clip's take
    sequences; section ends are beats. A comp's own sequence is rebuilt at once from
    the sections whenever the comp changes (there is no background render).
*/
class MidiCompManager : public CompManager
{
public:
    MidiCompManager (MidiClip&, const juce::ValueTree& compsState);
    ~MidiCompManager() override;

    void initialise() override;
    juce::int64 getBaseTakeHash (int takeIndex) override;
    double getTakeLength (int takeIndex) override;
    double getOffset() override                                 { return 0.0; }
    double getLoopLength() override                             { return getTakeLength (0); }
    bool getAutoTempo() override                                { return false; }
    double getSourceTempo() override                            { return 1.0; }
    void discardCachedData() override;
    void triggerCompRender() override;
    void flattenComp (int takeIndex, bool deleteSourceFiles) override;
    juce::ValueTree addNewComp() override;

    /** The list to read a take's events from: while the clip loops, a looped copy
        made on first use; otherwise the take itself. */
    MidiList* getTakeSequence (int takeIndex);

private:
    MidiClip& midiClip;
    juce::ValueTree takesState;
    std::vector<std::unique_ptr<MidiList>> loopedTakes;

    void createComp();

    JUCE_DECLARE_NON_COPYABLE (MidiCompManager)
};

/** Asks the user before deleting every take but the current one of a MIDI clip. */
void deleteUnusedMidiTakesConfirmingWithUser (MidiClip&);

} // namespace quorvalen::engine
