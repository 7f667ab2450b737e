#include "engine/model/edit/MarkerManager.h"

#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

#include <algorithm>
#include <set>

namespace quorvalen::engine
{

namespace
{
    constexpr double markerTolerance = 0.001;
}

MarkerManager::MarkerManager (Edit& e)
    : edit (e), state (e.state)
{
    state.addListener (this);
}

MarkerManager::~MarkerManager()
{
    state.removeListener (this);
}

int MarkerManager::getMarkerNumber (const juce::ValueTree& marker)
{
    return (int) marker.getProperty (IDs::markerID, 0);
}

TimePosition MarkerManager::getMarkerStart (const juce::ValueTree& marker)
{
    return TimePosition::fromSeconds ((double) marker.getProperty (IDs::start, 0.0));
}

juce::Array<juce::ValueTree> MarkerManager::getMarkers() const
{
    juce::Array<juce::ValueTree> markers;

    if (auto* track = edit.getMarkerTrack())
        for (const auto& child : track->state)
            if (child.hasType (IDs::MARKERCLIP))
                markers.add (child);

    std::stable_sort (markers.begin(), markers.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return getMarkerStart (a) < getMarkerStart (b);
    });

    return markers;
}

int MarkerManager::findFreeMarkerNumber (int start) const
{
    std::set<int> used;

    for (auto& m : getMarkers())
        used.insert (getMarkerNumber (m));

    int number = start;

    while (used.count (number) > 0)
        ++number;

    return number;
}

void MarkerManager::setMarkerNumber (juce::ValueTree& marker, int number)
{
    // A live marker clip renumbers itself, so that a default name follows the number.
    if (auto found = edit.clipRegistry.find (EditItemID::fromID (marker)); found != edit.clipRegistry.end())
    {
        if (auto* clip = dynamic_cast<MarkerClip*> (found->second); clip != nullptr && clip->state == marker)
        {
            clip->setMarkerID (number);
            return;
        }
    }

    marker.setProperty (IDs::markerID, number, &edit.getUndoManager());
}

void MarkerManager::resolveDuplicateNumbers (MarkerClip& clip, bool changeOthers)
{
    resolveDuplicateNumbers (clip.state, changeOthers);
}

void MarkerManager::resolveDuplicateNumbers (juce::ValueTree marker, bool changeOthers)
{
    for (auto other : getMarkers())
    {
        if (other == marker || getMarkerNumber (other) != getMarkerNumber (marker))
            continue;

        if (changeOthers)
            setMarkerNumber (other, findFreeMarkerNumber (getMarkerNumber (marker)));
        else
            setMarkerNumber (marker, findFreeMarkerNumber (getMarkerNumber (marker)));
    }
}

juce::ValueTree MarkerManager::findMarkerAfter (TimePosition t) const
{
    juce::ValueTree best;
    double bestDelta = 0.0;

    for (auto& m : getMarkers())
    {
        const double d = (getMarkerStart (m) - t).inSeconds();

        if (d > markerTolerance && (! best.isValid() || d < bestDelta))
        {
            best = m;
            bestDelta = d;
        }
    }

    return best;
}

juce::ValueTree MarkerManager::findMarkerBefore (TimePosition t) const
{
    juce::ValueTree best;
    double bestDelta = 0.0;

    for (auto& m : getMarkers())
    {
        const double d = (getMarkerStart (m) - t).inSeconds();

        if (d < -markerTolerance && (! best.isValid() || d > bestDelta))
        {
            best = m;
            bestDelta = d;
        }
    }

    return best;
}

int MarkerManager::getSyncTypeForNewMarker() const
{
    const int setting = edit.engine.getPropertyStorage().getProperty (EngineSetting::newMarker, 0);

    if (setting == 0)
        return 0;

    if (setting == 2)
    {
        const auto format = TimecodeDisplayFormat::fromString (edit.state.getProperty (IDs::timecodeFormat, "beats").toString());
        return format.isBarsBeats() ? 0 : 1;
    }

    return 1;
}

void MarkerManager::checkForMarkerChange (const juce::ValueTree& v)
{
    if (v.hasType (IDs::MARKERTRACK) || v.getParent().hasType (IDs::MARKERTRACK))
        sendChangeMessage();
}

} // namespace quorvalen::engine
