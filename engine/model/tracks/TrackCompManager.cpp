#include "engine/model/tracks/TrackCompManager.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/PropertyValueEncodings.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

#include <limits>

namespace quorvalen::engine
{

namespace
{
    const juce::String unnamedCompPrefix ("Comp Group ");

    EditItemID readTrackID (const juce::ValueTree& v)
    {
        return EditItemID::fromRawID ((std::uint64_t) (juce::int64) v.getProperty (IDs::track, 0));
    }

    void writeTrackID (juce::ValueTree& v, EditItemID id, juce::UndoManager* um)
    {
        v.setProperty (IDs::track, (juce::int64) id.getRawID(), um);
    }

    TimeRange makeRange (double start, double end)
    {
        return TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end));
    }
}

//==============================================================================
TrackCompManager::CompSection::CompSection (const juce::ValueTree& v)
    : state (v), track (readTrackID (v)), end ((double) v.getProperty (IDs::end, 0.0))
{
}

TrackCompManager::CompSection::~CompSection()
{
    masterReference.clear();
}

//==============================================================================
TrackCompManager::TrackComp::TrackComp (Edit& e, const juce::ValueTree& v)
    : ValueTreeObjectList<CompSection> (v), state (v), edit (e)
{
    auto* um = &edit.getUndoManager();
    name.referTo (state, IDs::name, um);
    timeFormat.referTo (state, IDs::timecodeFormat, um, TimeFormat::seconds);
    includedColour.referTo (state, IDs::includedColour, um, juce::Colour (0xff008000));
    excludedColour.referTo (state, IDs::excludedColour, um, juce::Colour (0xffff0000));

    rebuildObjects();
}

TrackCompManager::TrackComp::~TrackComp()
{
    notifyListenersOfDeletion();
    freeObjects();
}

juce::String TrackCompManager::TrackComp::getSelectableDescription()
{
    return TRANS ("Track Comp Group");
}

bool TrackCompManager::TrackComp::acceptsChild (const juce::ValueTree& v) const
{
    return v.isValid() && v.hasType (IDs::COMPSECTION);
}

TrackCompManager::CompSection* TrackCompManager::TrackComp::createNewObject (const juce::ValueTree& v)
{
    auto* section = new CompSection (v);
    section->incReferenceCount();
    return section;
}

void TrackCompManager::TrackComp::deleteObject (CompSection* section)
{
    section->decReferenceCount();
}

// The playback graph holds copies of the comp's ranges, so every change rebuilds it.
void TrackCompManager::TrackComp::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    ValueTreeObjectList<CompSection>::valueTreeChildAdded (parent, child);

    if (parent == state)
        edit.restartPlayback();
}

void TrackCompManager::TrackComp::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    ValueTreeObjectList<CompSection>::valueTreeChildRemoved (parent, child, index);

    if (parent == state)
        edit.restartPlayback();
}

void TrackCompManager::TrackComp::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (! v.hasType (IDs::COMPSECTION))
        return;

    edit.restartPlayback();

    for (auto* section : getObjects())
    {
        if (section->state == v)
        {
            if (property == IDs::track)
                section->track = readTrackID (v);
            else if (property == IDs::end)
                section->end = (double) v.getProperty (IDs::end, 0.0);
        }
    }
}

double TrackCompManager::TrackComp::toSeconds (double value) const
{
    if (timeFormat.get() == TimeFormat::beats)
        return edit.getTempoSequence().toTime (BeatPosition::fromBeats (value)).inSeconds();

    return value;
}

juce::Array<TrackCompManager::TrackComp::SectionRange> TrackCompManager::TrackComp::getSectionRanges (const Track* track) const
{
    juce::Array<SectionRange> result;
    double previousEnd = 0.0;

    for (auto* section : getObjects())
    {
        if (track == nullptr || track->itemID.isInvalid() || section->track == track->itemID)
            result.add ({ section, { previousEnd, juce::jmax (section->end, previousEnd) } });

        previousEnd = section->end;
    }

    return result;
}

juce::Array<TimeRange> TrackCompManager::TrackComp::getAudibleRanges (const Track& track, TimeDuration crossfadeLength) const
{
    const double half = crossfadeLength.inSeconds() * 0.5;
    std::vector<std::pair<double, double>> ranges;

    for (auto& sr : getSectionRanges (&track))
        ranges.emplace_back (toSeconds (sr.range.getStart()) - half, toSeconds (sr.range.getEnd()) + half);

    for (size_t i = 0; i + 1 < ranges.size(); ++i)
    {
        auto& earlier = ranges[i];
        auto& later = ranges[i + 1];

        if (earlier.second > later.first)
        {
            const double d = (earlier.second - later.first) * 0.5;
            const double m = earlier.second - d;
            earlier.first = juce::jmin (earlier.first, m);
            earlier.second = m;
            later.first = m;
            later.second = juce::jmax (later.second, m);
        }
    }

    juce::Array<TimeRange> result;

    for (auto& [s, e] : ranges)
        result.add (makeRange (s, e));

    return result;
}

juce::Array<TimeRange> TrackCompManager::TrackComp::getMuteRanges (const juce::Array<TimeRange>& audible)
{
    constexpr double largest = std::numeric_limits<double>::max();

    if (audible.isEmpty())
        return { makeRange (0.0, largest) };

    juce::Array<TimeRange> result;
    const double firstStart = audible.getFirst().getStart().inSeconds();
    result.add (makeRange (juce::jmin (firstStart, 0.0), firstStart));

    for (int i = 0; i + 1 < audible.size(); ++i)
        result.add (makeRange (audible.getReference (i).getEnd().inSeconds(), audible.getReference (i + 1).getStart().inSeconds()));

    result.add (makeRange (audible.getLast().getEnd().inSeconds(), largest));
    return result;
}

TimeRange TrackCompManager::TrackComp::getCompTimeRange() const
{
    const double half = (double) edit.engine.getPropertyStorage().getProperty (EngineSetting::compCrossfadeMs, 20) * 0.0005;
    double start = 0.0, end = 0.0;

    for (auto& sr : getSectionRanges (nullptr))
    {
        if (sr.section->track.isInvalid())
            continue;

        const double s = toSeconds (sr.range.getStart()) - half;
        const double e = toSeconds (sr.range.getEnd()) + half;

        if (! (start < end))
        {
            start = s;
            end = e;
        }
        else
        {
            start = juce::jmin (start, s);
            end = juce::jmax (end, e);
        }
    }

    return makeRange (start, end);
}

void TrackCompManager::TrackComp::convertSectionEnds (TimeFormat oldFormat, TimeFormat newFormat)
{
    if (oldFormat == newFormat)
        return;

    auto& tempo = edit.getTempoSequence();

    for (auto* section : getObjects())
    {
        const double converted = oldFormat == TimeFormat::seconds
                                   ? tempo.toBeats (TimePosition::fromSeconds (section->end)).inBeats()
                                   : tempo.toTime (BeatPosition::fromBeats (section->end)).inSeconds();

        section->state.setProperty (IDs::end, converted, &edit.getUndoManager());
    }
}

void TrackCompManager::TrackComp::assignSectionToTrack (CompSection& section, const Track* track)
{
    writeTrackID (section.state, track != nullptr ? track->itemID : EditItemID(), &edit.getUndoManager());
}

void TrackCompManager::TrackComp::removeSection (CompSection& section)
{
    auto* um = &edit.getUndoManager();
    const int index = state.indexOf (section.state);
    auto previous = state.getChild (index - 1);
    auto next = state.getChild (index + 1);

    if (next.isValid())
    {
        if (readTrackID (next).isValid())
            writeTrackID (section.state, {}, um);
        else
            state.removeChild (section.state, um);

        return;
    }

    if (! previous.isValid())
        return;

    if (readTrackID (previous).isInvalid())
        state.removeChild (previous, um);

    state.removeChild (section.state, um);
}

void TrackCompManager::TrackComp::removeSectionsInside (const CompSection* skip, double low, double high)
{
    auto ranges = getSectionRanges (nullptr);

    for (int i = ranges.size(); --i >= 0;)
    {
        auto& sr = ranges.getReference (i);

        if (sr.section == skip)
            continue;

        if (low <= sr.range.getStart() && sr.range.getEnd() <= high)
            state.removeChild (sr.section->state, &edit.getUndoManager());

        if (sr.range.getStart() < low)
            break;
    }
}

TrackCompManager::CompSection* TrackCompManager::TrackComp::setSectionEnd (CompSection* section, double newEnd)
{
    if (section == nullptr)
        return nullptr;

    CompSection::Ptr keepAlive (section);
    const int index = getObjects().indexOf (section);
    const double start = index > 0 ? getObjects()[index - 1]->end : 0.0;
    const double current = juce::jmax (section->end, start);
    const double low = juce::jmin (newEnd, start);
    auto* um = &edit.getUndoManager();

    if (newEnd >= current)
    {
        removeSectionsInside (section, low, newEnd);
        section->state.setProperty (IDs::end, newEnd, um);
    }
    else
    {
        section->state.setProperty (IDs::end, newEnd - low >= 0.01 ? newEnd : start + 0.01, um);
    }

    return section;
}

TrackCompManager::CompSection* TrackCompManager::TrackComp::moveSection (CompSection* section, double delta)
{
    if (section == nullptr || delta == 0.0)
        return section;

    CompSection::Ptr keepAlive (section);
    const int index = getObjects().indexOf (section);
    const bool wasFirst = index == 0;

    if (wasFirst && delta <= 0.0)
        return section;

    const double start = index > 0 ? getObjects()[index - 1]->end : 0.0;
    const double oldEnd = juce::jmax (section->end, start);
    double newStart = start + delta;
    double newEnd = juce::jmax (oldEnd + delta, newStart);

    if (newStart < 0.0)
    {
        newEnd = juce::jmax (newEnd - newStart, 0.0);
        newStart = 0.0;
    }

    if (newStart == start && newEnd == oldEnd)
        return section;

    const double low = juce::jmin (newStart, start);
    const double high = juce::jmax (newEnd, oldEnd, low);
    removeSectionsInside (section, low, high);

    auto* um = &edit.getUndoManager();
    const int newIndex = getObjects().indexOf (section);

    if (newIndex > 0)
        getObjects()[newIndex - 1]->state.setProperty (IDs::end, newStart, um);

    section->state.setProperty (IDs::end, newEnd, um);

    if (wasFirst)
        addSection ({}, um, delta);

    return section;
}

juce::ValueTree TrackCompManager::TrackComp::addSection (EditItemID track, juce::UndoManager* um, double end)
{
    juce::ValueTree section (IDs::COMPSECTION);
    writeTrackID (section, track, nullptr);
    section.setProperty (IDs::end, end, nullptr);

    int insertIndex = 0;

    for (int i = state.getNumChildren(); --i >= 0;)
    {
        if ((double) state.getChild (i).getProperty (IDs::end, 0.0) < end)
        {
            insertIndex = i + 1;
            break;
        }
    }

    state.addChild (section, insertIndex, um);

    struct ByEnd
    {
        int compareElements (const juce::ValueTree& a, const juce::ValueTree& b) const
        {
            const double ea = a.getProperty (IDs::end, 0.0), eb = b.getProperty (IDs::end, 0.0);
            return ea < eb ? -1 : (eb < ea ? 1 : 0);
        }
    };

    ByEnd comparator;
    state.sort (comparator, &edit.getUndoManager(), false);
    return section;
}

TrackCompManager::CompSection* TrackCompManager::TrackComp::splitSectionAt (double position)
{
    EditItemID track;

    for (auto& sr : getSectionRanges (nullptr))
    {
        if (sr.range.getStart() <= position && position < sr.range.getEnd())
        {
            track = sr.section->track;
            break;
        }
    }

    auto added = addSection (track, &edit.getUndoManager(), position);

    for (auto* section : getObjects())
        if (section->state == added)
            return section;

    return nullptr;
}

//==============================================================================
TrackCompManager::TrackCompList::TrackCompList (Edit& e, const juce::ValueTree& v)
    : ValueTreeObjectList<TrackComp> (v), edit (e)
{
}

TrackCompManager::TrackCompList::~TrackCompList()
{
    freeObjects();
}

bool TrackCompManager::TrackCompList::acceptsChild (const juce::ValueTree& v) const
{
    return v.isValid() && v.hasType (IDs::TRACKCOMP);
}

TrackCompManager::TrackComp* TrackCompManager::TrackCompList::createNewObject (const juce::ValueTree& v)
{
    auto* comp = new TrackComp (edit, v);
    comp->incReferenceCount();
    return comp;
}

void TrackCompManager::TrackCompList::deleteObject (TrackComp* comp)
{
    comp->decReferenceCount();
}

//==============================================================================
TrackCompManager::TrackCompManager (Edit& e) : edit (e) {}
TrackCompManager::~TrackCompManager() = default;

void TrackCompManager::setState (const juce::ValueTree& v)
{
    state = v;
    auto list = std::make_unique<TrackCompList> (edit, state);
    list->rebuildObjects();
    trackCompList = std::move (list);
}

juce::StringArray TrackCompManager::getCompNames() const
{
    juce::StringArray names;

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        auto n = state.getChild (i).getProperty (IDs::name).toString();
        names.add (n.isNotEmpty() ? n : unnamedCompPrefix + juce::String (i));
    }

    return names;
}

juce::String TrackCompManager::getCompName (int index) const
{
    if (index == -1)
        return "<None>";

    auto n = getCompNames()[index];
    return n.isNotEmpty() ? n : unnamedCompPrefix + juce::String (index);
}

void TrackCompManager::setCompName (int index, const juce::String& newName)
{
    auto child = state.getChild (index);

    if (child.isValid())
        child.setProperty (IDs::name, newName, &edit.getUndoManager());
}

int TrackCompManager::addComp (const juce::String& newName)
{
    if (! state.isValid())
        return -1;

    juce::ValueTree comp (IDs::TRACKCOMP);
    comp.setProperty (IDs::name, newName, nullptr);
    state.appendChild (comp, &edit.getUndoManager());
    return state.getNumChildren() - 1;
}

int TrackCompManager::getNumGroups() const
{
    return trackCompList != nullptr ? trackCompList->size() : 0;
}

TrackCompManager::TrackComp* TrackCompManager::getTrackComp (int index) const
{
    return trackCompList != nullptr ? (*trackCompList)[index] : nullptr;
}

juce::Array<AudioTrack*> TrackCompManager::getTracksInCompGroup (int group) const
{
    juce::Array<AudioTrack*> result;

    for (auto* at : getTracksOfType<AudioTrack> (edit, true))
        if (at->compGroup.get() == group)
            result.add (at);

    return result;
}

void TrackCompManager::removeCompGroup (int group)
{
    for (auto* at : getTracksOfType<AudioTrack> (edit, true))
        if (at->compGroup.get() == group)
            at->compGroup = -1;

    if (! state.isValid() || ! state.getChild (group).isValid())
        return;

    state.removeChild (group, &edit.getUndoManager());

    // The comps after the removed one each moved down one place: their tracks
    // follow them, in the same transaction, so that no track changes comp.
    for (auto* at : getTracksOfType<AudioTrack> (edit, true))
        if (at->compGroup.get() > group)
            at->compGroup = at->compGroup.get() - 1;
}

} // namespace quorvalen::engine
