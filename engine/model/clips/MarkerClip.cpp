#include "engine/model/clips/MarkerClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine
{

MarkerClip::MarkerClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : Clip (v, owner, id, Type::marker)
{
}

MarkerClip::~MarkerClip()
{
    notifyListenersOfDeletion();
}

juce::String MarkerClip::getDefaultName (int markerNumber)
{
    return "Marker " + juce::String (markerNumber);
}

void MarkerClip::initialise()
{
    Clip::initialise();

    markerID.referTo (state, IDs::markerID, &edit.getUndoManager(), 0);

    // A marker loaded with a number keeps it, even a duplicate one.
    if (! state.hasProperty (IDs::markerID))
        markerID = edit.getMarkerManager().findFreeMarkerNumber (1);

    if (clipName.get() == "New Marker")
        setName (getDefaultName (markerID.get()));

    speedRatio = 1.0;
}

bool MarkerClip::canBeAddedTo (ClipOwner& owner)
{
    return dynamic_cast<MarkerTrack*> (&owner) != nullptr;
}

juce::Colour MarkerClip::getDefaultColour() const
{
    return getDefaultClipColourForHue (getSyncType() == syncAbsolute ? 0.0f : 1.0f / 9.0f);
}

juce::String MarkerClip::getSelectableDescription()
{
    return TRANS ("Marker Clip") + " - \"" + getName() + "\"";
}

void MarkerClip::setMarkerID (int newID)
{
    if (clipName.get() == getDefaultName (markerID.get()))
        setName (getDefaultName (newID));

    markerID = newID;
}

void MarkerClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state)
    {
        if (property == IDs::markerID)
        {
            markerID.forceUpdateOfCachedValue();
            changed();
        }
        else if (property == IDs::sync)
        {
            SelectionManager::refreshAllPropertyPanels();
            changed();
        }
    }

    Clip::valueTreePropertyChanged (tree, property);
}

} // namespace quorvalen::engine
