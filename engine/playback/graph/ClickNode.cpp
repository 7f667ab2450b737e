#include "engine/playback/graph/ClickNode.h"

#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    /** A short percussive click: a decaying sine burst with a soft attack, as 16-bit mono WAV bytes. */
    juce::MemoryBlock makeClickWav (int numFrames, double frequency, double decayFrames)
    {
        constexpr int sampleRate = 44100;
        const auto dataBytes = (juce::uint32) numFrames * 2;

        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + dataBytes));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort (1);                 // PCM
        out.writeShort (1);                 // mono
        out.writeInt (sampleRate);
        out.writeInt (sampleRate * 2);      // bytes per second
        out.writeShort (2);                 // block align
        out.writeShort (16);                // bits per sample
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto attack = std::min (1.0, (i + 1) / 12.0);
            const auto envelope = attack * std::exp (-i / decayFrames);
            const auto value = 0.9 * envelope * std::sin (juce::MathConstants<double>::twoPi * frequency * (i + 0.5) / sampleRate);
            out.writeShort ((short) juce::roundToInt (value * 32767.0));
        }

        return out.getMemoryBlock();
    }

    /** After a click setting changes, graphs are rebuilt so that new click nodes pick it up. */
    void restartPlaybackOfAllEdits (Engine& engine)
    {
        for (auto* edit : engine.getActiveEdits().getEdits())
            if (edit != nullptr && edit->playbackGraphRebuilder)
                edit->playbackGraphRebuilder (true);
    }

    constexpr double beatTolerance = 1.0e-9;
}

//==============================================================================
ClickNode::ClickNode (Edit& e, int channels, bool midi, graph::PlayHead& p, const core::tempo::Sequence& s,
                      std::function<bool()> recording)
    : edit (e), playHead (p), isRecording (std::move (recording)), isMidi (midi),
      sequence (s), cursor (s), numChannels (channels)
{
}

graph::NodeTraits ClickNode::getTraits() const
{
    return { ! isMidi, isMidi, numChannels, 0, (size_t) edit.getProjectItemID().getRawID() };
}

//==============================================================================
int ClickNode::getClickMidiNote (Engine& engine, bool big)
{
    const auto fallback = big ? defaultBigNote : defaultLittleNote;
    const auto note = (int) engine.getPropertyStorage().getProperty (big ? EngineSetting::clickTrackMidiNoteBig
                                                                         : EngineSetting::clickTrackMidiNoteLittle, fallback);
    return juce::isPositiveAndNotGreaterThan (note, 127) ? note : fallback;
}

void ClickNode::setClickMidiNote (Engine& engine, bool big, int note)
{
    engine.getPropertyStorage().setProperty (big ? EngineSetting::clickTrackMidiNoteBig : EngineSetting::clickTrackMidiNoteLittle,
                                             juce::String (note));
    restartPlaybackOfAllEdits (engine);
}

juce::String ClickNode::getClickSampleFile (Engine& engine, bool big)
{
    return engine.getPropertyStorage().getProperty (big ? EngineSetting::clickTrackSampleBig
                                                        : EngineSetting::clickTrackSampleSmall).toString();
}

void ClickNode::setClickSampleFile (Engine& engine, bool big, const juce::String& path)
{
    engine.getPropertyStorage().setProperty (big ? EngineSetting::clickTrackSampleBig : EngineSetting::clickTrackSampleSmall, path);
    restartPlaybackOfAllEdits (engine);
}

juce::AudioBuffer<float> ClickNode::decodeClickSound (const void* data, size_t size, double targetRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (data, size, false), true));

    if (reader == nullptr || reader->sampleRate <= 0 || targetRate <= 0 || reader->numChannels == 0)
        return {};

    const auto ratio = std::max (0.0, reader->sampleRate / targetRate);
    const auto numChannels = (int) reader->numChannels;
    const auto numFrames = ratio > 0 ? (int) ((double) reader->lengthInSamples / ratio) : 0;

    juce::AudioBuffer<float> result (numChannels, std::max (0, numFrames));
    result.clear();

    if (numFrames <= 0)
        return result;

    juce::AudioFormatReaderSource source (reader.get(), false);
    juce::ResamplingAudioSource resampler (&source, false, numChannels);
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (numFrames, targetRate);
    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (result));
    resampler.releaseResources();
    return result;
}

const juce::MemoryBlock& ClickNode::getBuiltInClickSound (bool big)
{
    static const juce::MemoryBlock bigSound = makeClickWav (858, 1200.0, 160.0);
    static const juce::MemoryBlock littleSound = makeClickWav (896, 2400.0, 140.0);
    return big ? bigSound : littleSound;
}

//==============================================================================
void ClickNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    sampleRate = info.sampleRate;
    const auto position = (double) playHead.getPosition() / sampleRate;

    if (sampleRate != soundsSampleRate)
    {
        bigClick.setSize (0, 0);
        littleClick.setSize (0, 0);
        soundsSampleRate = sampleRate;
    }

    playingClick = nullptr;
    playingPosition = -1;

    if (isMidi)
    {
        bigNote = getClickMidiNote (edit.engine, true);
        littleNote = getClickMidiNote (edit.engine, false);
    }
    else
    {
        for (bool big : { true, false })
        {
            auto& sound = big ? bigClick : littleClick;

            if (sound.getNumSamples() > 0)
                continue;

            const auto path = getClickSampleFile (edit.engine, big);

            if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            {
                const juce::File file (path);
                juce::MemoryBlock bytes;

                if (file.existsAsFile() && file.loadFileAsData (bytes))
                    sound = decodeClickSound (bytes.getData(), bytes.getSize(), soundsSampleRate);
            }

            if (sound.getNumSamples() == 0)
            {
                const auto& builtIn = getBuiltInClickSound (big);
                sound = decodeClickSound (builtIn.getData(), builtIn.getSize(), soundsSampleRate);
            }
        }
    }

    cursor.moveTo (TimePosition::fromSeconds (position));
}

void ClickNode::renderClick (const vrik::buffer::BufferView& out, int startFrame, int numFrames, float gain) noexcept
{
    if (playingClick == nullptr || numFrames <= 0 || ! out.hasStorage())
        return;

    const auto& click = *playingClick;
    const auto clickChannels = click.getNumChannels();
    const auto outChannels = (int) out.getNumChannels();

    for (int c = 0; c < outChannels; ++c)
    {
        auto* dest = out.getChannel ((uint32_t) c) + startFrame;

        if (clickChannels == 1 || c < clickChannels)
            juce::FloatVectorOperations::copy (dest, click.getReadPointer (clickChannels == 1 ? 0 : c, playingPosition), numFrames);
        else
            juce::FloatVectorOperations::clear (dest, numFrames);

        juce::FloatVectorOperations::multiply (dest, gain, numFrames);
    }

    playingPosition += numFrames;

    if (playingPosition >= click.getNumSamples())
    {
        playingClick = nullptr;
        playingPosition = -1;
    }
}

void ClickNode::process (graph::BlockContext& bc)
{
    if (playHead.isUserDragging() || ! playHead.isPlaying())
        return;

    const auto timeline = playHead.toTimelineRanges (bc.referenceRange).firstRange;
    const auto v = (double) timeline.getStart() / sampleRate;
    const auto m = (double) timeline.getEnd() / sampleRate;

    const auto countIn = edit.getCountInClickRange();
    const auto lo = std::min (countIn.getStart().inSeconds(), countIn.getEnd().inSeconds());
    const auto hi = std::max (countIn.getStart().inSeconds(), countIn.getEnd().inSeconds());
    const bool clickOn = edit.clickTrackEnabled.get();
    const bool onlyWhenRecording = edit.clickTrackRecordingOnly.get();
    const bool recording = isRecording != nullptr && isRecording();

    if (lo < hi && lo > m)
        return;

    if (clickOn ? (onlyWhenRecording && ! recording) : ! (lo <= m && m < hi))
        return;

    const bool emphasise = edit.clickTrackEmphasiseBars.get();
    const auto gainSetting = edit.clickTrackGain.get();

    // The whole beat at or before the block start, and its time through the
    // tempo section that holds it.
    cursor.moveTo (TimePosition::fromSeconds (v));
    const auto& startSection = sequence.getSections()[cursor.getSectionIndex()];
    const auto beatAtStart = (v - startSection.startTime) * startSection.beatsPerSecond + startSection.startBeat;
    const auto wholeBeat = std::floor (beatAtStart + beatTolerance);
    cursor.moveTo (sequence.toTime (BeatPosition::fromBeats (wholeBeat)));

    auto placeInBar = [this]
    {
        const auto& s = sequence.getSections()[cursor.getSectionIndex()];
        const auto x = (cursor.getTime().inSeconds() - s.timeOfFirstBar) * s.beatsPerSecond + beatTolerance;
        const auto n = (double) s.numerator;
        auto place = std::fmod (std::floor (x), n);
        return place < 0 ? place + n : place;
    };

    const auto& out = bc.audio;
    const auto numFrames = (int) bc.numFrames;
    const auto audioGain = std::clamp (gainSetting, 0.2f, 1.0f);

    if (! isMidi && playingClick != nullptr && playingPosition >= 0)
        renderClick (out, 0, std::min (numFrames, playingClick->getNumSamples() - playingPosition), audioGain);

    for (auto G = cursor.getTime().inSeconds(); G < m;
         cursor.advanceBeats (BeatDuration::fromBeats (1.0)), G = cursor.getTime().inSeconds())
    {
        if (G < v - beatTolerance)
            continue;

        const bool accented = emphasise && placeInBar() == 0;

        if (isMidi)
        {
            const auto gain = std::max (0.2f, std::min (gainSetting, 1.0f));
            const auto velocity = std::clamp (juce::roundToInt (127.0f * gain), 0, 127);
            const juce::uint8 bytes[] = { 0x99, (juce::uint8) ((accented ? bigNote : littleNote) & 0x7f), (juce::uint8) velocity };
            bc.midi.addMidiMessage (juce::MidiMessage (bytes, 3), std::max (0.0, G - v), 0);
            continue;
        }

        const auto& sound = accented ? bigClick : littleClick;

        if (sound.getNumSamples() == 0)
            continue;

        const bool allowed = (lo >= hi || G >= lo)
                              && (clickOn ? (! onlyWhenRecording || recording) : (lo <= G && G < hi));

        if (! allowed)
            continue;

        playingClick = &sound;
        playingPosition = 0;
        const auto offset = (G - v) * soundsSampleRate;
        const auto startFrame = std::clamp ((int) (offset >= 0 ? offset + 0.5 : offset - 0.5), 0, numFrames);
        renderClick (out, startFrame, std::min (numFrames - startFrame, sound.getNumSamples()), audioGain);
    }
}

} // namespace quorvalen::engine
