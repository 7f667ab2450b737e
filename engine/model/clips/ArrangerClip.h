#pragma once

#include "engine/model/clips/Clip.h"

namespace quorvalen::engine
{

/** A named, coloured span of the arranger track that marks a section of the
    arrangement (verse, chorus ...). It has no content of its own. */
class ArrangerClip : public Clip
{
public:
    ArrangerClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~ArrangerClip() override;

    void initialise() override;
    bool isMidi() const override                    { return false; }
    bool canBeAddedTo (ClipOwner&) override;
    bool isMuted() const override                   { return false; }
    juce::Colour getDefaultColour() const override;
    juce::String getSelectableDescription() override;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (ArrangerClip)
};

} // namespace quorvalen::engine
