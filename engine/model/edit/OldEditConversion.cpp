#include "engine/model/edit/OldEditConversion.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <limits>

namespace quorvalen::engine
{

namespace
{
    using juce::XmlElement;

    // Names that only older files use, so they have no place in the identifier table.
    namespace Legacy
    {
        const juce::Identifier viewState               { "VIEWSTATE" };
        const juce::Identifier clip                    { "CLIP" };
        const juce::Identifier midiSequence            { "MIDISEQUENCE" };
        const juce::Identifier filter                  { "FILTER" };
        const juce::Identifier filterInstance          { "FILTERINSTANCE" };
        const juce::Identifier filterConnection        { "FILTERCONNECTION" };
        const juce::Identifier masterFilters           { "MASTERFILTERS" };
        const juce::Identifier rackFilter              { "RACKFILTER" };
        const juce::Identifier rackFilters             { "RACKFILTERS" };
        const juce::Identifier presetMetadata          { "PRESETMETADATA" };
        const juce::Identifier deviceSex               { "DEVICESEX" };
        const juce::Identifier render                  { "RENDER" };

        const juce::Identifier videoFile               { "videoFile" };
        const juce::Identifier parentId                { "parentId" };
        const juce::Identifier mediaId                 { "mediaId" };
        const juce::Identifier markerId                { "markerId" };
        const juce::Identifier groupId                 { "groupId" };
        const juce::Identifier linkId                  { "linkId" };
        const juce::Identifier currentAutoParamFilter  { "currentAutoParamFilter" };
        const juce::Identifier maxNumChannels          { "maxNumChannels" };
        const juce::Identifier filterid                { "filterid" };
        const juce::Identifier videoFileId             { "videoFileId" };
        const juce::Identifier filterAreaWidth         { "filterAreaWidth" };
        const juce::Identifier filtersVisible          { "filtersVisible" };
        const juce::Identifier targetTrack             { "targetTrack" };
        const juce::Identifier renderFilter            { "renderFilter" };
        const juce::Identifier noteOffVelocity         { "noteOffVelocity" };
        const juce::Identifier initialTimbre           { "initialTimbre" };
        const juce::Identifier initialPressure         { "initialPressure" };
        const juce::Identifier initialPitchbend        { "initialPitchbend" };
    }

    // Tags compare without regard to case, as older files were not consistent.
    bool tagIs (const XmlElement& e, const juce::Identifier& tag)
    {
        return e.getTagName().equalsIgnoreCase (tag.toString());
    }

    // Comparisons with lists of element kinds are exact.
    bool tagIsExactly (const XmlElement& e, const juce::Identifier& tag)
    {
        return e.getTagName() == tag.toString();
    }

    XmlElement* firstChild (const XmlElement& e, const juce::Identifier& tag)
    {
        for (auto* c : e.getChildIterator())
            if (tagIs (*c, tag))
                return c;

        return nullptr;
    }

    juce::Array<XmlElement*> childrenWithTag (const XmlElement& e, const juce::Identifier& tag)
    {
        juce::Array<XmlElement*> result;

        for (auto* c : e.getChildIterator())
            if (tagIs (*c, tag))
                result.add (c);

        return result;
    }

    XmlElement& findOrCreateChild (XmlElement& e, const juce::Identifier& tag)
    {
        if (auto* c = firstChild (e, tag))
            return *c;

        return *e.createNewChildElement (tag.toString());
    }

    // An integer read as the C library's atoi reads it: leading blanks, an optional
    // sign, then digits up to the first other character. Out-of-range values are
    // clamped rather than left undefined.
    int readInt (const XmlElement& e, const juce::Identifier& name)
    {
        auto p = e.getStringAttribute (name).getCharPointer().findEndOfWhitespace();
        bool negative = false;

        if (*p == '-' || *p == '+')
            negative = (p.getAndAdvance() == '-');

        juce::int64 value = 0;

        for (;;)
        {
            auto c = *p;

            if (c < '0' || c > '9')
                break;

            value = std::min<juce::int64> (value * 10 + (c - '0'), juce::int64 (std::numeric_limits<int>::max()) + 1);
            ++p;
        }

        if (negative)
            value = -value;

        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
    }

    double readDouble (const XmlElement& e, const juce::Identifier& name, double defaultValue = 0.0)
    {
        return e.getDoubleAttribute (name, defaultValue);
    }

    void removeAndDelete (XmlElement& root, XmlElement* e)
    {
        if (auto* parent = root.findParentElementOf (e))
            parent->removeChildElement (e, true);
    }

    bool isModifierKind (const XmlElement& e)
    {
        for (auto* kind : { &IDs::LFO, &IDs::BREAKPOINTOSCILLATOR, &IDs::STEP,
                            &IDs::ENVELOPEFOLLOWER, &IDs::RANDOM, &IDs::MIDITRACKER })
            if (tagIsExactly (e, *kind))
                return true;

        return false;
    }

    // The tag of the current clip element for a clip-type text of an older file.
    // These are the clip kinds that have an element of their own; other kinds
    // (pitch, time signature, collection, video) never stood as clips on a track.
    juce::Identifier clipTagForLegacyType (const juce::String& type)
    {
        const std::pair<const char*, const juce::Identifier*> table[] =
        {
            { "wave", &IDs::AUDIOCLIP },
            { "midi", &IDs::MIDICLIP },
            { "edit", &IDs::EDITCLIP },
            { "sequencer", &IDs::STEPCLIP },
            { "marker", &IDs::MARKERCLIP },
            { "barsBeatsMarker", &IDs::MARKERCLIP },
            { "absoluteMarker", &IDs::MARKERCLIP },
            { "chord", &IDs::CHORDCLIP },
            { "arranger", &IDs::ARRANGERCLIP },
            { "container", &IDs::CONTAINERCLIP },
        };

        for (auto& [text, tag] : table)
            if (type == text)
                return *tag;

        return {};
    }
}

//==============================================================================
void OldEditConversion::convert (XmlElement& root)
{
    splitLegacyTempos (root);
    convertViewStateMarkers (root);
    convertVideoSettings (root);
    convertTransportSettings (root);
    convertPitchStarts (root);
    mergeMarkerTracks (root);
    convertMidiVersion (root);
    convertNoteExpressionAttributes (root);
    convertStepClipsAndPluginState (root);
    convertTrackTags (root);
    convertFolderParents (root);
    convertLegacyLFOs (root);
    convertLegacyIDs (root);
}

juce::ValueTree OldEditConversion::convertTree (const juce::ValueTree& v)
{
    if (! v.isValid())
        return v;

    auto xml = v.createXml();

    if (xml == nullptr)
        return v;

    convert (*xml);
    return juce::ValueTree::fromXml (*xml);
}

//==============================================================================
bool OldEditConversion::isTrackElement (const XmlElement& e)
{
    for (auto* kind : { &IDs::TRACK, &IDs::FOLDERTRACK, &IDs::AUTOMATIONTRACK, &IDs::MARKERTRACK,
                        &IDs::TEMPOTRACK, &IDs::CHORDTRACK, &IDs::ARRANGERTRACK, &IDs::MASTERTRACK })
        if (tagIsExactly (e, *kind))
            return true;

    return false;
}

void OldEditConversion::collectTrackElements (const XmlElement& e, juce::Array<XmlElement*>& results)
{
    for (auto* c : e.getChildIterator())
    {
        if (isTrackElement (*c))
            results.add (c);

        collectTrackElements (*c, results);
    }
}

void OldEditConversion::collectElementsWithTag (XmlElement& e, juce::StringRef tag, juce::Array<XmlElement*>& results)
{
    if (e.getTagName().equalsIgnoreCase (tag))
        results.add (&e);

    for (auto* c : e.getChildIterator())
        collectElementsWithTag (*c, tag, results);
}

void OldEditConversion::renameAttribute (XmlElement& e, juce::StringRef oldName, juce::StringRef newName)
{
    if (! e.hasAttribute (oldName))
        return;

    auto value = e.getStringAttribute (oldName);
    e.setAttribute (juce::Identifier (juce::String (newName)), value);

    if (juce::String (oldName) != juce::String (newName))
        e.removeAttribute (juce::Identifier (juce::String (oldName)));
}

void OldEditConversion::moveAttributeToFront (XmlElement& e, juce::StringRef name)
{
    if (! e.hasAttribute (name))
        return;

    juce::StringArray names, values;

    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        names.add (e.getAttributeName (i));
        values.add (e.getAttributeValue (i));
    }

    auto index = names.indexOf (name);

    e.removeAllAttributes();
    e.setAttribute (juce::Identifier (names[index]), values[index]);

    for (int i = 0; i < names.size(); ++i)
        if (i != index)
            e.setAttribute (juce::Identifier (names[i]), values[i]);
}

void OldEditConversion::replaceBarsWithCommas (XmlElement& e, juce::StringRef name)
{
    if (e.hasAttribute (name))
        e.setAttribute (juce::Identifier (juce::String (name)), e.getStringAttribute (name).replaceCharacter ('|', ','));
}

//==============================================================================
void OldEditConversion::splitLegacyTempos (XmlElement& root)
{
    auto rampedToCurve = [] (const XmlElement& tempo)
    {
        return tempo.hasAttribute (IDs::ramped) && readInt (tempo, IDs::ramped) != 0 ? 0.0 : 1.0;
    };

    auto makeTimeSig = [] (XmlElement& sequence, const XmlElement& tempo)
    {
        auto* timeSig = sequence.createNewChildElement (IDs::TIMESIG.toString());

        for (auto* name : { &IDs::startBeat, &IDs::numerator, &IDs::denominator, &IDs::triplets })
            timeSig->setAttribute (*name, readInt (tempo, *name));
    };

    // The oldest layout: tempo changes directly under the root.
    if (auto oldTempos = childrenWithTag (root, IDs::TEMPO); ! oldTempos.isEmpty())
    {
        auto& sequence = findOrCreateChild (root, IDs::TEMPOSEQUENCE);

        for (auto* old : oldTempos)
        {
            auto* tempo = sequence.createNewChildElement (IDs::TEMPO.toString());
            tempo->setAttribute (IDs::startBeat, readInt (*old, IDs::startBeat));
            tempo->setAttribute (IDs::bpm, readDouble (*old, IDs::bpm));
            tempo->setAttribute (IDs::curve, rampedToCurve (*old));

            makeTimeSig (sequence, *old);
            root.removeChildElement (old, true);
        }

        return;
    }

    // The intermediate layout: the time signature still on the sequence's tempo changes.
    auto* sequence = firstChild (root, IDs::TEMPOSEQUENCE);

    if (sequence == nullptr)
        return;

    juce::Array<XmlElement*> withTimeSig;

    for (auto* tempo : childrenWithTag (*sequence, IDs::TEMPO))
        if (tempo->hasAttribute (IDs::numerator) || tempo->hasAttribute (IDs::denominator) || tempo->hasAttribute (IDs::triplets))
            withTimeSig.add (tempo);

    for (auto* tempo : withTimeSig)
    {
        makeTimeSig (*sequence, *tempo);

        tempo->setAttribute (IDs::curve, rampedToCurve (*tempo));

        for (auto* name : { &IDs::numerator, &IDs::denominator, &IDs::triplets, &IDs::ramped })
            tempo->removeAttribute (*name);
    }
}

void OldEditConversion::convertViewStateMarkers (XmlElement& root)
{
    auto* viewState = firstChild (root, Legacy::viewState);

    if (viewState == nullptr)
        return;

    auto markers = childrenWithTag (*viewState, IDs::MARKER);

    if (markers.isEmpty())
        return;

    auto* markerTrack = firstChild (root, IDs::MARKERTRACK);

    if (markerTrack == nullptr)
    {
        markerTrack = root.createNewChildElement (IDs::MARKERTRACK.toString());
        markerTrack->setAttribute (IDs::name, juce::translate ("Marker"));
        markerTrack->setAttribute (IDs::trackType, "0");
    }

    for (auto* marker : markers)
    {
        auto* clip = markerTrack->createNewChildElement (Legacy::clip.toString());
        clip->setAttribute (IDs::name, "Marker");
        clip->setAttribute (IDs::markerID, readInt (*marker, IDs::number));
        clip->setAttribute (IDs::type, "absoluteMarker");
        clip->setAttribute (IDs::start, readDouble (*marker, IDs::time));
        clip->setAttribute (IDs::length, 2.0);
    }
}

void OldEditConversion::convertVideoSettings (XmlElement& root)
{
    if (firstChild (root, IDs::VIDEO) != nullptr)
        return;

    auto* viewState = firstChild (root, Legacy::viewState);

    if (viewState == nullptr)
        return;

    auto* video = root.createNewChildElement (IDs::VIDEO.toString());

    for (auto* name : { &Legacy::videoFile, &IDs::videoOffset, &IDs::videoMuted, &IDs::videoSource })
    {
        if (viewState->hasAttribute (*name))
        {
            video->setAttribute (*name, viewState->getStringAttribute (*name));
            viewState->removeAttribute (*name);
        }
    }
}

void OldEditConversion::convertTransportSettings (XmlElement& root)
{
    auto* viewState = firstChild (root, Legacy::viewState);

    if (viewState == nullptr)
        return;

    auto& transport = findOrCreateChild (root, IDs::TRANSPORT);

    const std::pair<const juce::Identifier*, const juce::Identifier*> moves[] =
    {
        { &IDs::markIn, &IDs::loopPoint1 },
        { &IDs::markOut, &IDs::loopPoint2 },
        { &IDs::loopPlayback, &IDs::looping },
        { &IDs::automationRead, &IDs::automationRead },
        { &IDs::recordPunchInOut, &IDs::recordPunchInOut },
        { &IDs::endToEnd, &IDs::endToEnd },
        { &IDs::midiTimecodeOffset, &IDs::midiTimecodeOffset },
        { &IDs::midiTimecodeEnabled, &IDs::midiTimecodeEnabled },
        { &IDs::midiTimecodeIgnoringHours, &IDs::midiTimecodeIgnoringHours },
        { &IDs::midiTimecodeSourceDevice, &IDs::midiTimecodeSourceDevice },
        { &IDs::midiMachineControlSourceDevice, &IDs::midiMachineControlSourceDevice },
        { &IDs::midiMachineControlDestDevice, &IDs::midiMachineControlDestDevice },
    };

    for (auto& [from, to] : moves)
    {
        if (viewState->hasAttribute (*from))
        {
            transport.setAttribute (*to, viewState->getStringAttribute (*from));
            viewState->removeAttribute (*from);
        }
    }
}

void OldEditConversion::convertPitchStarts (XmlElement& root)
{
    if (auto* pitchSequence = firstChild (root, IDs::PITCHSEQUENCE))
        for (auto* pitch : childrenWithTag (*pitchSequence, IDs::PITCH))
            renameAttribute (*pitch, IDs::start, IDs::startBeat);
}

void OldEditConversion::mergeMarkerTracks (XmlElement& root)
{
    auto markerTracks = childrenWithTag (root, IDs::MARKERTRACK);

    if (markerTracks.isEmpty())
        return;

    auto* kept = markerTracks.getFirst();

    for (int i = 1; i < markerTracks.size(); ++i)
        for (auto* clip : childrenWithTag (*markerTracks[i], Legacy::clip))
            kept->addChildElement (new XmlElement (*clip));

    for (int i = 1; i < markerTracks.size(); ++i)
        root.removeChildElement (markerTracks[i], true);

    kept->removeAttribute (IDs::trackType);
}

//==============================================================================
void OldEditConversion::convertMidiVersion (XmlElement& root)
{
    auto* tempoSequence = firstChild (root, IDs::TEMPOSEQUENCE);

    if (tempoSequence == nullptr)
        return;

    // The tempo of the oldest files sits on the sequence itself. Where it does not
    // (a sequence built from separate tempo changes), the first change's tempo is
    // the best guess; with no tempo at all the times are left alone rather than
    // collapsed to 0 (see convertMidiSequences).
    auto bpm = readDouble (*tempoSequence, IDs::bpm, -1.0);

    if (! tempoSequence->hasAttribute (IDs::bpm))
        if (auto* firstTempo = firstChild (*tempoSequence, IDs::TEMPO))
            bpm = readDouble (*firstTempo, IDs::bpm, -1.0);

    auto beatsPerSecond = bpm / 60.0;

    for (auto* track : childrenWithTag (root, IDs::TRACK))
    {
        for (auto* clip : childrenWithTag (*track, Legacy::clip))
        {
            auto speed = readDouble (*clip, IDs::speed, 1.0);
            convertMidiSequences (*clip, speed > 0.0 ? beatsPerSecond / speed : 0.0);
        }
    }
}

void OldEditConversion::convertMidiSequences (XmlElement& e, double factor)
{
    const bool rescaleTimes = factor > 0.0 && std::isfinite (factor);

    // 1. Times in seconds become beats in sequences of the first version.
    if (rescaleTimes)
    {
        for (auto* sequence : childrenWithTag (e, Legacy::midiSequence))
        {
            if (sequence->hasAttribute (IDs::ver) && readInt (*sequence, IDs::ver) > 0)
                continue;

            for (auto* event : sequence->getChildIterator())
            {
                if (tagIs (*event, IDs::NOTE))
                {
                    auto t = readDouble (*event, IDs::t);
                    auto l = readDouble (*event, IDs::l);
                    event->removeAttribute (IDs::t);
                    event->setAttribute (IDs::b, t * factor);
                    event->setAttribute (IDs::l, std::max (l * factor, 0.0));
                }
                else if (tagIs (*event, IDs::CONTROL))
                {
                    auto time = readDouble (*event, IDs::time);
                    event->removeAttribute (IDs::time);
                    event->setAttribute (IDs::b, time * factor);
                }
                else if (tagIs (*event, IDs::SYSEX))
                {
                    event->setAttribute (IDs::time, readDouble (*event, IDs::time) * factor);
                }
            }

            // Marked as holding beats now, so that a second pass over the same
            // sequence can't scale its times again.
            sequence->setAttribute (IDs::ver, 1);
        }
    }

    // 2. Sequences further down (takes and the like).
    for (auto* c : e.getChildIterator())
        if (! tagIs (*c, Legacy::midiSequence))
            convertMidiSequences (*c, factor);

    // 3. Per-note expression kept as controller events of a small inner sequence.
    for (auto* sequence : childrenWithTag (e, Legacy::midiSequence))
    {
        for (auto* note : childrenWithTag (*sequence, IDs::NOTE))
        {
            auto* na = firstChild (*note, IDs::NA);
            auto* inner = na != nullptr ? firstChild (*na, Legacy::midiSequence) : nullptr;

            if (inner == nullptr || inner->getBoolAttribute (IDs::converted))
                continue;

            inner->setAttribute (IDs::converted, "1");

            for (auto* control : childrenWithTag (*inner, IDs::CONTROL))
            {
                auto val = readInt (*control, IDs::val);
                const juce::Identifier* tag = nullptr;
                double v = 0.0;

                switch (readInt (*control, IDs::type))
                {
                    case 71:
                        tag = &IDs::TIMBRE;
                        v = val / 16383.0;
                        break;

                    case 4101:
                        tag = &IDs::PITCHBEND;
                        v = -48.0f + 96.0f * juce::jlimit (0.0f, 1.0f, (float) val / 16383.0f);
                        break;

                    case 4103:
                        tag = &IDs::PRESSURE;
                        v = (float) val / 16383.0f;
                        break;

                    default:
                        break;
                }

                if (tag == nullptr)
                    continue;

                auto* expression = note->createNewChildElement (tag->toString());
                expression->setAttribute (IDs::b, readDouble (*control, IDs::b));
                expression->setAttribute (IDs::v, v);
            }
        }
    }
}

void OldEditConversion::convertNoteExpressionAttributes (XmlElement& e)
{
    for (auto* c : e.getChildIterator())
    {
        if (! tagIs (*c, Legacy::clip))
        {
            convertNoteExpressionAttributes (*c);
            continue;
        }

        auto* sequence = firstChild (*c, Legacy::midiSequence);

        if (sequence == nullptr)
            continue;

        for (auto* note : childrenWithTag (*sequence, IDs::NOTE))
        {
            if (note->getNumChildElements() == 0 || note->hasAttribute (IDs::bend))
                continue;

            const std::pair<const juce::Identifier*, const juce::Identifier*> values[] =
            {
                { &IDs::TIMBRE, &IDs::timb }, { &IDs::PRESSURE, &IDs::pres }, { &IDs::PITCHBEND, &IDs::bend }
            };

            for (auto& [childTag, attribute] : values)
                if (auto* first = firstChild (*note, *childTag))
                    note->setAttribute (*attribute, readDouble (*first, IDs::v));
        }
    }
}

//==============================================================================
void OldEditConversion::convertStepClipsAndPluginState (XmlElement& e)
{
    for (auto* c : e.getChildIterator())
    {
        convertStepClipsAndPluginState (*c);

        if (tagIs (*c, IDs::PLUGIN))
        {
            if (auto* vstData = firstChild (*c, IDs::VSTDATA))
            {
                c->setAttribute (IDs::state, vstData->getAllSubText().trim());
                c->removeChildElement (vstData, true);
            }
            else if (c->getStringAttribute (IDs::type) == "auxsend" && c->hasAttribute (IDs::gain))
            {
                // A gain in decibels becomes the fader position, 0 dB at about 0.74.
                auto gainDb = (float) readDouble (*c, IDs::gain);
                auto position = gainDb > -100.0f ? std::exp (0.05f * gainDb - 0.3f) : 0.0f;
                c->setAttribute (IDs::auxSendSliderPos, (double) position);
                c->removeAttribute (IDs::gain);
            }
        }
        else if (tagIs (*c, Legacy::clip)
                  && (firstChild (*c, IDs::CHANNEL) != nullptr || firstChild (*c, IDs::PATTERN) != nullptr))
        {
            auto channels = std::make_unique<XmlElement> (IDs::CHANNELS.toString());
            auto patterns = std::make_unique<XmlElement> (IDs::PATTERNS.toString());
            juce::OwnedArray<XmlElement> others;

            for (auto* child : c->getChildIterator())
            {
                if (tagIs (*child, IDs::PATTERN))
                    patterns->addChildElement (new XmlElement (*child));
                else if (tagIs (*child, IDs::CHANNEL))
                    channels->addChildElement (new XmlElement (*child));
                else if (! child->isTextElement())
                    others.add (new XmlElement (*child));
            }

            c->deleteAllChildElements();

            for (auto* pattern : patterns->getChildIterator())
            {
                for (auto* row : childrenWithTag (*pattern, IDs::CHANNEL))
                {
                    row->setAttribute (IDs::pattern, row->getAllSubText().trim());
                    row->deleteAllTextElements();
                }
            }

            for (auto* channel : channels->getChildIterator())
            {
                renameAttribute (*channel, IDs::noteNumber, IDs::note);
                renameAttribute (*channel, IDs::noteValue, IDs::velocity);
            }

            c->addChildElement (channels.release());
            c->addChildElement (patterns.release());

            // Other children of the clip (its effects, loop info and the like)
            // are kept after the regrouped ones rather than lost.
            while (! others.isEmpty())
                c->addChildElement (others.removeAndReturn (0));
        }
    }
}

void OldEditConversion::convertTrackTags (XmlElement& root)
{
    juce::Array<XmlElement*> tracks;
    collectTrackElements (root, tracks);

    for (auto* track : tracks)
    {
        if (! track->hasAttribute (IDs::tags))
            continue;

        auto text = track->getStringAttribute (IDs::tags);

        if (text.contains (","))
            text = juce::StringArray::fromTokens (text, ",", "\"").joinIntoString ("|");

        juce::StringArray kept;

        for (auto piece : juce::StringArray::fromTokens (text, "|", "\""))
        {
            piece = piece.trimCharactersAtStart ("_").trimCharactersAtEnd ("_").trim();

            if (piece.isNotEmpty())
                kept.add (piece);
        }

        track->setAttribute (IDs::tags, kept.joinIntoString ("|"));
    }
}

void OldEditConversion::convertFolderParents (XmlElement& root)
{
    juce::Array<XmlElement*> tracks;
    collectTrackElements (root, tracks);

    for (auto* track : tracks)
    {
        if (! track->hasAttribute (Legacy::parentId))
            continue;

        auto parentID = track->getStringAttribute (Legacy::parentId).getLargeIntValue();
        track->removeAttribute (Legacy::parentId);

        if (parentID == 0)
            continue;

        XmlElement* folder = nullptr;

        for (auto* candidate : tracks)
        {
            if (candidate->hasAttribute (Legacy::mediaId)
                 && candidate->getStringAttribute (Legacy::mediaId).getLargeIntValue() == parentID)
            {
                folder = candidate;
                break;
            }
        }

        // A track can't become a child of itself or of one of its own descendants.
        if (folder == nullptr || folder == track || track->findParentElementOf (folder) != nullptr)
            continue;

        if (auto* currentParent = root.findParentElementOf (track))
        {
            currentParent->removeChildElement (track, false);
            folder->addChildElement (track);
        }
    }
}

void OldEditConversion::convertLegacyLFOs (XmlElement& root)
{
    juce::Array<XmlElement*> tracks, plugins;
    collectTrackElements (root, tracks);
    collectElementsWithTag (root, IDs::PLUGIN.toString(), plugins);
    collectElementsWithTag (root, Legacy::filter.toString(), plugins);

    juce::Array<XmlElement*> toRemove;

    for (auto* track : tracks)
    {
        auto* lfos = firstChild (*track, IDs::LFOS);

        if (lfos == nullptr)
            continue;

        toRemove.add (lfos);
        auto& modifiers = findOrCreateChild (*track, IDs::MODIFIERS);

        for (auto* lfo : childrenWithTag (*lfos, IDs::LFO))
        {
            auto* modifier = new XmlElement (*lfo);
            modifiers.addChildElement (modifier);

            const bool synced = ! lfo->hasAttribute (IDs::sync) || readInt (*lfo, IDs::sync) != 0;

            modifier->setAttribute (IDs::syncType, "1");
            modifier->setAttribute (IDs::depth, lfo->hasAttribute (IDs::intensity) ? readDouble (*lfo, IDs::intensity) * 0.01 : 0.5);
            modifier->setAttribute (IDs::phase, readDouble (*lfo, IDs::phase) / 360.0);

            if (synced)
            {
                modifier->setAttribute (IDs::rateType, lfo->hasAttribute (IDs::beat) ? (double) (readInt (*lfo, IDs::beat) + 1) : 1.0);
                modifier->setAttribute (IDs::rate, 1.0);
            }
            else
            {
                modifier->setAttribute (IDs::rateType, "0");
                modifier->setAttribute (IDs::rate, readDouble (*lfo, IDs::frequency, 1.0));
            }
        }
    }

    juce::Array<XmlElement*> sourcesToRemove;

    for (auto* plugin : plugins)
    {
        auto& assignments = findOrCreateChild (*plugin, IDs::MODIFIERASSIGNMENTS);

        for (auto* source : childrenWithTag (*plugin, IDs::AUTOMATIONSOURCE))
        {
            if (! source->hasAttribute (IDs::lfoSource))
                continue;

            auto* assignment = assignments.createNewChildElement (IDs::LFO.toString());
            assignment->setAttribute (IDs::source, source->getStringAttribute (IDs::lfoSource));
            assignment->setAttribute (IDs::paramID, source->getStringAttribute (IDs::paramName));
            assignment->setAttribute (IDs::value, 1.0);
            sourcesToRemove.add (source);
        }
    }

    toRemove.addArray (sourcesToRemove);

    for (auto* e : toRemove)
        removeAndDelete (root, e);
}

//==============================================================================
void OldEditConversion::convertLegacyIDs (XmlElement& root)
{
    auto renumber = [&root]
    {
        renameLegacyIDAttributes (root);

        std::uint64_t next = 1001;
        EditItemID::remapIDs (root, [&next] { return EditItemID::fromRawID (next++); });

        renameLegacyElements (root);
    };

    if (! tagIs (root, IDs::EDIT))
    {
        // A preset root is renumbered every time, so its IDs never clash with
        // the edit it is loaded into.
        renumber();
        return;
    }

    if (root.getStringAttribute (IDs::projectID).isEmpty())
    {
        renameAttribute (root, Legacy::mediaId, IDs::projectID);
        moveAttributeToFront (root, IDs::projectID);
        moveAttributeToFront (root, IDs::appVersion);
        renumber();
    }

    convertTimecodeFormat (root);
    convertInputDeviceDestinations (root);
}

void OldEditConversion::renameLegacyIDAttributes (XmlElement& e)
{
    for (auto* c : e.getChildIterator())
        renameLegacyIDAttributes (*c);

    auto applyItemRules = [&e]
    {
        renameAttribute (e, Legacy::mediaId, IDs::id);
        renameAttribute (e, Legacy::markerId, IDs::markerID);
        renameAttribute (e, Legacy::groupId, IDs::groupID);
        renameAttribute (e, Legacy::linkId, IDs::linkID);
        renameAttribute (e, Legacy::currentAutoParamFilter, IDs::currentAutoParamPluginID);

        if (e.hasAttribute (Legacy::maxNumChannels))
        {
            if (! e.hasAttribute (IDs::mpeMode) && readInt (e, Legacy::maxNumChannels) != 0)
                e.setAttribute (IDs::mpeMode, "1");

            e.removeAttribute (Legacy::maxNumChannels);
        }

        replaceBarsWithCommas (e, IDs::ghostTracks);
    };

    if (tagIs (e, IDs::TAKE) || tagIs (e, IDs::SOUND))
    {
        renameAttribute (e, Legacy::mediaId, IDs::source);
    }
    else if (isModifierKind (e) || isTrackElement (e)
              || tagIs (e, Legacy::clip) || tagIs (e, Legacy::presetMetadata)
              || tagIs (e, IDs::MACROPARAMETERS) || tagIs (e, IDs::MACROPARAMETER))
    {
        applyItemRules();
    }
    else if (tagIs (e, IDs::CONTROLLERMAPPINGS))
    {
        renameAttribute (e, Legacy::filterid, IDs::pluginID);
    }
    else if (tagIs (e, Legacy::viewState))
    {
        renameAttribute (e, Legacy::videoFileId, IDs::videoSource);
        renameAttribute (e, Legacy::filterAreaWidth, IDs::pluginAreaWidth);
        renameAttribute (e, Legacy::filtersVisible, IDs::pluginsVisible);
        replaceBarsWithCommas (e, IDs::hiddenClips);
        replaceBarsWithCommas (e, IDs::lockedClips);
    }
    else if (tagIs (e, Legacy::deviceSex))
    {
        e.setTagName (IDs::INPUTDEVICES.toString());
    }
    else if (tagIs (e, IDs::INPUTDEVICE))
    {
        // Older input devices were named after their track: "12 A" (audio) or "12 M" (MIDI).
        auto name = e.getStringAttribute (IDs::name);

        if (name.endsWith (" A") || name.endsWith (" M"))
        {
            e.setAttribute (IDs::sourceTrack, name.upToFirstOccurrenceOf (" ", false, false));
            e.setAttribute (IDs::type, name.endsWith (" M") ? "MIDI" : "audio");
            e.removeAttribute (IDs::name);
        }
    }
    else if (tagIs (e, IDs::INPUTDEVICEDESTINATION))
    {
        renameAttribute (e, Legacy::targetTrack, IDs::targetID);
    }
    else if (tagIs (e, Legacy::render))
    {
        renameAttribute (e, Legacy::renderFilter, IDs::renderPlugins);
    }

    moveAttributeToFront (e, IDs::id);
}

void OldEditConversion::renameLegacyElements (XmlElement& e)
{
    for (auto* c : e.getChildIterator())
        renameLegacyElements (*c);

    const std::pair<const juce::Identifier*, const juce::Identifier*> pluginTags[] =
    {
        { &Legacy::filter, &IDs::PLUGIN },
        { &Legacy::filterInstance, &IDs::PLUGININSTANCE },
        { &Legacy::filterConnection, &IDs::CONNECTION },
        { &Legacy::masterFilters, &IDs::MASTERPLUGINS },
        { &Legacy::rackFilter, &IDs::RACK },
        { &Legacy::rackFilters, &IDs::RACKS },
    };

    for (auto& [oldTag, newTag] : pluginTags)
    {
        if (tagIs (e, *oldTag))
        {
            e.setTagName (newTag->toString());
            break;
        }
    }

    if (tagIs (e, IDs::CONNECTION))
    {
        for (auto* end : { &IDs::src, &IDs::dst })
            if (e.getStringAttribute (*end) == "0/0")
                e.setAttribute (*end, "0");
    }
    else if (tagIs (e, Legacy::clip))
    {
        // A kind with no clip element of its own keeps the older tag and its type
        // text, rather than ending as an element without a tag.
        auto newTag = clipTagForLegacyType (e.getStringAttribute (IDs::type));

        if (newTag.isValid())
        {
            e.setTagName (newTag.toString());
            e.removeAttribute (IDs::type);
        }
    }
    else if (tagIs (e, Legacy::midiSequence))
    {
        e.setTagName (IDs::SEQUENCE.toString());
        e.removeAttribute (IDs::ver);
    }
    else if (tagIs (e, IDs::NOTE))
    {
        renameAttribute (e, Legacy::noteOffVelocity, IDs::lift);

        const struct { const juce::Identifier* legacy; double defaultValue; const juce::Identifier* current; } initialValues[] =
        {
            { &Legacy::initialTimbre, 0.5, &IDs::timb },
            { &Legacy::initialPressure, 0.0, &IDs::pres },
            { &Legacy::initialPitchbend, 0.0, &IDs::bend },
        };

        // A value equal to the default is simply dropped.
        for (auto& v : initialValues)
        {
            if (! e.hasAttribute (*v.legacy))
                continue;

            if (readDouble (e, *v.legacy) == v.defaultValue)
                e.removeAttribute (*v.legacy);
            else
                renameAttribute (e, *v.legacy, *v.current);
        }
    }
}

void OldEditConversion::convertInputDeviceDestinations (XmlElement& e)
{
    for (auto* c : e.getChildIterator())
        convertInputDeviceDestinations (*c);

    if (tagIs (e, IDs::INPUTDEVICEDESTINATION))
        renameAttribute (e, Legacy::targetTrack, IDs::targetID);
}

void OldEditConversion::convertTimecodeFormat (XmlElement& root)
{
    auto format = root.getStringAttribute (IDs::timecodeFormat);
    auto fps = readInt (root, IDs::fps);
    root.removeAttribute (IDs::fps);

    const char* converted = nullptr;

    if (format == "0" || format.contains ("milli"))       converted = "seconds";
    else if (format == "1" || format.contains ("beat"))   converted = "beats";
    else if (format == "2")                               converted = "fps24";
    else if (format == "3")                               converted = "fps25";
    else if (format == "4")                               converted = "fps30";
    else if (format == "frames" && fps == 24)             converted = "fps24";
    else if (format == "frames" && fps == 25)             converted = "fps25";
    else if (format == "frames" && fps == 30)             converted = "fps30";

    if (converted != nullptr)
        root.setAttribute (IDs::timecodeFormat, converted);
}

} // namespace quorvalen::engine
