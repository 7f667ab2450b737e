#include "engine/model/tracks/TrackItem.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

namespace
{
    struct TypeName
    {
        const char* text;
        TrackItem::Type type;
    };

    // Compared in this order; the three marker forms all give a marker.
    constexpr TypeName typeNames[] =
    {
        { "wave",             TrackItem::Type::wave },
        { "midi",             TrackItem::Type::midi },
        { "edit",             TrackItem::Type::edit },
        { "sequencer",        TrackItem::Type::step },
        { "marker",           TrackItem::Type::marker },
        { "barsBeatsMarker",  TrackItem::Type::marker },
        { "absoluteMarker",   TrackItem::Type::marker },
        { "pitch",            TrackItem::Type::pitch },
        { "timesig",          TrackItem::Type::timeSig },
        { "collection",       TrackItem::Type::collection },
        { "video",            TrackItem::Type::video },
        { "chord",            TrackItem::Type::chord },
        { "arranger",         TrackItem::Type::arranger },
        { "container",        TrackItem::Type::container }
    };

    struct ClipTag
    {
        TrackItem::Type type;
        const juce::Identifier* tag;
        const char* suggestedName;
    };

    const ClipTag clipTags[] =
    {
        { TrackItem::Type::wave,      &IDs::AUDIOCLIP,      "New Audio Clip" },
        { TrackItem::Type::midi,      &IDs::MIDICLIP,       "New MIDI Clip" },
        { TrackItem::Type::edit,      &IDs::EDITCLIP,       "New Edit Clip" },
        { TrackItem::Type::step,      &IDs::STEPCLIP,       "New Step Clip" },
        { TrackItem::Type::marker,    &IDs::MARKERCLIP,     "New Marker" },
        { TrackItem::Type::chord,     &IDs::CHORDCLIP,      nullptr },
        { TrackItem::Type::arranger,  &IDs::ARRANGERCLIP,   "New Arranger" },
        { TrackItem::Type::container, &IDs::CONTAINERCLIP,  "New Container Clip" }
    };
}

TrackItem::TrackItem (Edit& e, EditItemID id, Type t)
    : EditItem (e, id), type (t)
{
}

TrackItem::~TrackItem()
{
    notifyListenersOfDeletion();
}

TrackItem::Type TrackItem::stringToType (const juce::String& s)
{
    for (auto& n : typeNames)
        if (s == n.text)
            return n.type;

    return Type::noType;
}

juce::Identifier TrackItem::clipTypeToXMLType (Type t)
{
    for (auto& c : clipTags)
        if (c.type == t)
            return *c.tag;

    return {};
}

TrackItem::Type TrackItem::xmlTypeToClipType (const juce::String& tagName)
{
    for (auto& c : clipTags)
        if (tagName == c.tag->toString())
            return c.type;

    return Type::noType;
}

juce::String TrackItem::getSuggestedNameForNewItem (Type t)
{
    for (auto& c : clipTags)
        if (c.type == t && c.suggestedName != nullptr)
            return TRANS (c.suggestedName);

    return {};
}

//==============================================================================
BeatRange TrackItem::getBeatRange() const
{
    return edit.getTempoSequence().toBeatRange (getPosition().time);
}

BeatPosition TrackItem::getStartBeat() const
{
    return edit.getTempoSequence().toBeats (getPosition().getStart());
}

BeatPosition TrackItem::getEndBeat() const
{
    return edit.getTempoSequence().toBeats (getPosition().getEnd());
}

BeatPosition TrackItem::getContentStartBeat() const
{
    return edit.getTempoSequence().toBeats (getPosition().getStartOfSource());
}

BeatDuration TrackItem::getLengthInBeats() const
{
    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    return ts.toBeats (pos.getEnd()) - ts.toBeats (pos.getStart());
}

BeatDuration TrackItem::getOffsetInBeats() const
{
    const auto pos = getPosition();
    return BeatDuration::fromBeats (pos.getOffset().inSeconds()
                                    * edit.getTempoSequence().getBeatRateAt (pos.getStart(), false));
}

TimePosition TrackItem::getTimeOfRelativeBeat (BeatDuration d) const
{
    auto& ts = edit.getTempoSequence();
    return ts.toTime (ts.toBeats (getPosition().getStart()) + d);
}

BeatPosition TrackItem::getBeatOfRelativeTime (TimeDuration d) const
{
    return edit.getTempoSequence().toBeats (getPosition().getStart() + d);
}

} // namespace quorvalen::engine
