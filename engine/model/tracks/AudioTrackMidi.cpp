#include "engine/model/tracks/AudioTrack.h"

#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineSetting.h"
#include "engine/utilities/PropertyStorage.h"

#include <limits>

namespace quorvalen::engine
{

namespace
{
    /** Reads the leading decimal digits of a line as a note number, saturating
        instead of overflowing on absurdly long numbers. Returns the digit count. */
    int readLeadingNumber (const juce::String& line, int& number)
    {
        juce::int64 value = 0;
        int numDigits = 0;

        for (auto p = line.getCharPointer(); juce::CharacterFunctions::isDigit (*p); ++p, ++numDigits)
            value = juce::jmin ((juce::int64) std::numeric_limits<int>::max(),
                                value * 10 + (juce::int64) (*p - '0'));

        number = (int) value;
        return numDigits;
    }
}

void AudioTrack::updateMidiNoteNames()
{
    midiNoteNames.clear();

    // fromLines splits on CR, LF and CR LF alike.
    for (auto& line : juce::StringArray::fromLines (midiNoteMap.get()))
    {
        if (line.startsWith ("//"))
            continue;

        int note = 0;

        if (const int numDigits = readLeadingNumber (line, note); numDigits > 0)
            midiNoteNames[note] = line.substring (numDigits).trim();
    }
}

//==============================================================================
void AudioTrack::resetMidiVerticalView()
{
    const int octaves = edit.engine.getPropertyStorage().getProperty (EngineSetting::midiEditorOctaves, 3);
    const int numNotes = octaves < 1 ? 1 : juce::jmin (128, 12 * octaves);

    // The shown part of the 128-note range, centred in it.
    midiViewProportionDefault = numNotes / 128.0;
    midiViewOffsetDefault = 0.5 - numNotes / 256.0;

    state.removeProperty (IDs::midiVOffset, nullptr);
    state.removeProperty (IDs::midiVProp, nullptr);
}

double AudioTrack::getMidiViewProportion() const
{
    return state.getProperty (IDs::midiVProp, midiViewProportionDefault);
}

double AudioTrack::getMidiViewOffset() const
{
    return state.getProperty (IDs::midiVOffset, midiViewOffsetDefault);
}

void AudioTrack::resetMidiViewIfOutOfRange()
{
    // The defaults are still 0 here, so a missing proportion always resets the view.
    const double offset = state.getProperty (IDs::midiVOffset, midiViewOffsetDefault);
    const double proportion = state.getProperty (IDs::midiVProp, midiViewProportionDefault);

    if (offset < 0.0 || offset > 0.99 || proportion < 0.1 || proportion > 1.0)
        resetMidiVerticalView();
}

//==============================================================================
void AudioTrack::setGhostTrack (AudioTrack* track, bool isGhost)
{
    if (track == nullptr)
        return;

    auto ids = EditItemID::parseStringList (ghostTracks.get());
    const bool listed = ids.contains (track->itemID);

    if (listed == isGhost)
        return;

    if (isGhost)
        ids.add (track->itemID);
    else
        ids.removeAllInstancesOf (track->itemID);

    ghostTracks = EditItemID::listToString (ids);
}

juce::Array<AudioTrack*> AudioTrack::getGhostTracks() const
{
    juce::Array<AudioTrack*> result;

    if (ghostTracks.get().isEmpty())
        return result;

    for (auto id : EditItemID::parseStringList (ghostTracks.get()))
        if (auto* t = dynamic_cast<AudioTrack*> (findTrackForID (edit, id)))
            result.add (t);

    return result;
}

//==============================================================================
bool AudioTrack::mergeRecordedMidi (const juce::MidiMessageSequence& sequence, MidiClip* clip,
                                    int mergeMode, double startTime)
{
    const auto mode = mergeMode == (int) MidiSequenceImportMode::mpeExpression ? MidiSequenceImportMode::mpeExpression
                                                                               : MidiSequenceImportMode::plainNotes;
    const auto offset = TimeDuration::fromSeconds (startTime);

    if (clip == nullptr)
    {
        const auto start = TimePosition::fromSeconds (startTime);
        const auto range = sequence.getNumEvents() > 0
                             ? TimeRange (start + TimeDuration::fromSeconds (sequence.getStartTime()),
                                          start + TimeDuration::fromSeconds (sequence.getEndTime()))
                             : TimeRange (start, start);

        for (auto* c : getClips())
        {
            if (c->getPosition().time.overlaps (range))
            {
                if (auto* mc = dynamic_cast<MidiClip*> (c))
                {
                    clip = mc;
                    break;
                }
            }
        }

        if (clip == nullptr)
            return false;
    }

    clip->mergeInMidiSequence (sequence, mode, offset);
    return true;
}

} // namespace quorvalen::engine
