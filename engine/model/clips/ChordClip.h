#pragma once

#include "engine/model/clips/Clip.h"

namespace quorvalen::engine
{

/**
    A clip of the chord track: holds the chord progression of its stretch of the
    time line in a pattern generator over its PATTERNGENERATOR child.

    Clips elsewhere that generate patterns follow the chord track, so every change
    of a chord clip makes the edit tell all clips, once per message-loop turn,
    that the tempo or pitch context changed.
*/
class ChordClip : public Clip,
                  private juce::AsyncUpdater
{
public:
    /** Names an unnamed clip "Chord" and builds the generator when the node has one. */
    ChordClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~ChordClip() override;

    void initialise() override;
    void tempoOrPitchSequenceChanged() override;
    bool isMidi() const override                    { return false; }
    bool canBeAddedTo (ClipOwner&) override;
    bool isMuted() const override                   { return false; }
    juce::Colour getColour() const override;
    juce::Colour getDefaultColour() const override;

    /** The clip's generator, adding an empty PATTERNGENERATOR child (undoably)
        when the clip has none yet. */
    PatternGenerator* getPatternGenerator() override;

    juce::String getSelectableDescription() override;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;

private:
    void handleAsyncUpdate() override;

    /** Replaces the generator with one over the given node; an empty progression
        becomes the single chord "i". */
    void createPatternGenerator (const juce::ValueTree&);

    JUCE_DECLARE_NON_COPYABLE (ChordClip)
};

} // namespace quorvalen::engine
