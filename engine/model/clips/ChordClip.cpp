#include "engine/model/clips/ChordClip.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"

namespace quorvalen::engine
{

ChordClip::ChordClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : Clip (v, owner, id, Type::chord)
{
    if (clipName.get().isEmpty())
        clipName = "Chord";

    if (auto pg = state.getChildWithName (IDs::PATTERNGENERATOR); pg.isValid())
        createPatternGenerator (pg);
}

ChordClip::~ChordClip()
{
    notifyListenersOfDeletion();
    state.removeListener (this);
    cancelPendingUpdate();
}

void ChordClip::createPatternGenerator (const juce::ValueTree& generatorState)
{
    patternGenerator.reset();
    patternGenerator = std::make_unique<PatternGenerator> (generatorState, &edit.getUndoManager());

    if (patternGenerator->getNumProgressionItems() == 0)
        patternGenerator->setChordProgression ({ "i" });
}

void ChordClip::initialise()
{
    Clip::initialise();
    speedRatio = 1.0;
}

void ChordClip::tempoOrPitchSequenceChanged()
{
    // The chord clip's generator only holds the progression that the other clips
    // read; it produces no notes of its own to regenerate, so the clip just marks
    // itself changed.
    changed();
}

bool ChordClip::canBeAddedTo (ClipOwner& owner)
{
    return dynamic_cast<ChordTrack*> (&owner) != nullptr;
}

juce::Colour ChordClip::getColour() const
{
    return Clip::getColour();
}

juce::Colour ChordClip::getDefaultColour() const
{
    return getDefaultClipColourForHue (1.0f / 9.0f);
}

PatternGenerator* ChordClip::getPatternGenerator()
{
    if (! state.getChildWithName (IDs::PATTERNGENERATOR).isValid())
        state.appendChild (juce::ValueTree (IDs::PATTERNGENERATOR), &edit.getUndoManager());

    return patternGenerator.get();
}

juce::String ChordClip::getSelectableDescription()
{
    return TRANS ("Chord Clip");
}

//==============================================================================
void ChordClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    changed();
    triggerAsyncUpdate();
    Clip::valueTreePropertyChanged (tree, property);
}

void ChordClip::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& child)
{
    // Only the clip's own generator node makes a generator: a node of that name
    // deeper down would give a generator that getPatternGenerator cannot see.
    if (parentTree == state && child.hasType (IDs::PATTERNGENERATOR))
        createPatternGenerator (child);

    changed();
    triggerAsyncUpdate();
}

void ChordClip::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int index)
{
    if (parentTree == state)
    {
        if (child.hasType (IDs::PATTERNGENERATOR)
             && patternGenerator != nullptr && patternGenerator->getState() == child)
            patternGenerator.reset();

        changed();
        triggerAsyncUpdate();
    }

    Clip::valueTreeChildRemoved (parentTree, child, index);
}

void ChordClip::valueTreeParentChanged (juce::ValueTree& tree)
{
    // A chord taken off its track stops shaping the others at once.
    if (! tree.getParent().isValid())
        edit.sendTempoOrPitchSequenceChangedUpdates();

    Clip::valueTreeParentChanged (tree);
}

void ChordClip::handleAsyncUpdate()
{
    edit.sendTempoOrPitchSequenceChangedUpdates();
}

} // namespace quorvalen::engine
