#include "engine/model/clips/ArrangerClip.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine
{

ArrangerClip::ArrangerClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : Clip (v, owner, id, Type::arranger)
{
}

ArrangerClip::~ArrangerClip()
{
    notifyListenersOfDeletion();
}

void ArrangerClip::initialise()
{
    Clip::initialise();
}

bool ArrangerClip::canBeAddedTo (ClipOwner& owner)
{
    return dynamic_cast<ArrangerTrack*> (&owner) != nullptr;
}

juce::Colour ArrangerClip::getDefaultColour() const
{
    return getDefaultClipColourForHue (7.0f / 9.0f);
}

juce::String ArrangerClip::getSelectableDescription()
{
    return TRANS ("Arranger Clip") + " - \"" + getName() + "\"";
}

void ArrangerClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == IDs::sync)
    {
        SelectionManager::refreshAllPropertyPanels();
        changed();
    }

    Clip::valueTreePropertyChanged (tree, property);
}

} // namespace quorvalen::engine
