#include "engine/model/edit/MarkerManager.h"

#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/model/edit/TempoSequence.h"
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

juce::ReferenceCountedArray<MarkerClip> MarkerManager::getMarkers() const
{
    juce::ReferenceCountedArray<MarkerClip> markers;

    if (auto* track = edit.getMarkerTrack())
        for (auto* c : track->getClips())
            if (auto* m = dynamic_cast<MarkerClip*> (c))
                markers.add (m);

    std::stable_sort (markers.begin(), markers.end(), [] (const MarkerClip* a, const MarkerClip* b)
    {
        return a->getPosition().getStart() < b->getPosition().getStart();
    });

    return markers;
}

int MarkerManager::findFreeMarkerNumber (int start) const
{
    std::set<int> used;

    for (auto* m : getMarkers())
        used.insert (getMarkerNumber (m->state));

    int number = start;

    while (used.count (number) > 0)
        ++number;

    return number;
}

void MarkerManager::resolveDuplicateNumbers (MarkerClip& marker, bool changeOthers)
{
    for (auto* other : getMarkers())
    {
        if (other == &marker || getMarkerNumber (other->state) != getMarkerNumber (marker.state))
            continue;

        if (changeOthers)
            other->setMarkerID (findFreeMarkerNumber (getMarkerNumber (marker.state)));
        else
            marker.setMarkerID (findFreeMarkerNumber (getMarkerNumber (marker.state)));
    }
}

MarkerClip* MarkerManager::findMarkerAfter (TimePosition t) const
{
    MarkerClip* best = nullptr;
    double bestDelta = 0.0;

    for (auto* m : getMarkers())
    {
        const double d = (m->getPosition().getStart() - t).inSeconds();

        if (d > markerTolerance && (best == nullptr || d < bestDelta))
        {
            best = m;
            bestDelta = d;
        }
    }

    return best;
}

MarkerClip* MarkerManager::findMarkerBefore (TimePosition t) const
{
    MarkerClip* best = nullptr;
    double bestDelta = 0.0;

    for (auto* m : getMarkers())
    {
        const double d = (m->getPosition().getStart() - t).inSeconds();

        if (d < -markerTolerance && (best == nullptr || d > bestDelta))
        {
            best = m;
            bestDelta = d;
        }
    }

    return best;
}

juce::ReferenceCountedObjectPtr<MarkerClip> MarkerManager::createMarker (int number, TimePosition position, TimeDuration length,
                                                                         int syncType, SelectionManager* sm)
{
    auto& tempo = edit.getTempoSequence();

    if (length <= TimeDuration())
    {
        auto& t = tempo.getTempoAt (position);
        auto& sig = tempo.getTimeSigAtBeat (t.getStartBeat());
        length = TimeDuration::fromSeconds (sig.numerator.get() * 240.0 / (t.getBpm() * sig.denominator.get()));
    }

    auto* track = edit.getMarkerTrack();

    if (track == nullptr)
        return {};

    juce::ReferenceCountedObjectPtr<MarkerClip> marker (dynamic_cast<MarkerClip*> (
        track->insertNewClip (TrackItem::Type::marker, TRANS ("New Marker"),
                              { TimeRange::startAndLength (position, length), {} }, sm)));

    if (marker == nullptr)
        return {};

    marker->setSyncType (static_cast<Clip::SyncType> (syncType));

    // Held to 0..48 hours, keeping the length; the offset moves with the start.
    constexpr double maxTime = Clip::maximumClipLengthSeconds;
    auto pos = marker->getPosition();
    const auto newStart = juce::jlimit (0.0, maxTime, position.inSeconds());
    const auto shift = newStart - pos.getStart().inSeconds();
    pos.offset = TimeDuration::fromSeconds (std::max (0.0, pos.offset.inSeconds() + shift));
    pos.time = TimeRange::startAndLength (TimePosition::fromSeconds (newStart), pos.getLength());

    if (length > TimeDuration())
        pos.time = TimeRange (pos.getStart(), TimePosition::fromSeconds (juce::jlimit (newStart, maxTime, newStart + length.inSeconds())));

    marker->setPosition (pos);

    if (number >= 0)
        marker->setMarkerID (number);

    return marker;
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
