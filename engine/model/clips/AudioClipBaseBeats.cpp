#include "engine/model/clips/AudioClipBase.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/model/clips/OnsetDetector.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/export/RootNoteNames.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    /** Loop points of this type are the automatically detected beats. */
    constexpr int detectedBeatLoopPointType = 1;

    /** Feeds the energy of each whole block of the range to the detector; stops at
        the first failed read. */
    void analyseBlocks (juce::AudioFormatReader& reader, juce::int64 rangeStart, juce::int64 rangeEnd,
                        OnsetDetector& detector)
    {
        const auto blockSize = (int) detector.blockSize;
        const auto numChannels = (int) reader.numChannels;

        // Without channels every block has energy 0, which never passes the
        // threshold; a block size of 0 would never advance.
        if (numChannels <= 0 || blockSize <= 0)
            return;

        juce::AudioBuffer<float> buffer (numChannels, blockSize);

        for (auto blockStart = rangeStart; blockStart + blockSize < rangeEnd; blockStart += blockSize)
        {
            if (! reader.read (&buffer, 0, blockSize, blockStart, true, true))
                break;

            double energy = 0.0;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* samples = buffer.getReadPointer (ch);

                for (int i = 0; i < blockSize; ++i)
                    energy += (double) samples[i] * (double) samples[i];
            }

            detectOnsets (detector, energy);
        }
    }
}

//==============================================================================
void AudioClipBase::setAutoDetectBeats (bool shouldDetect)
{
    autoDetectBeats = shouldDetect;
    loopInfo = createLoopInfoWithDetectedBeats (loopInfo, shouldDetect, beatSensitivity.get());
}

LoopInfo AudioClipBase::createLoopInfoWithDetectedBeats (const LoopInfo& source, bool detectBeats, float sensitivity) const
{
    LoopInfo result (source);

    for (int i = result.getNumLoopPoints(); --i >= 0;)
        if (result.getLoopPoint (i).type == detectedBeatLoopPointType)
            result.deleteLoopPoint (i);

    if (! detectBeats)
        return result;

    auto reader = edit.engine.getAudioFileFormatManager().createReaderFor (getCurrentSourceFile());

    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return result;

    const auto inMarker = std::max ((juce::int64) 0, result.getInMarker());
    const auto outMarker = result.getOutMarker();
    const auto rangeEnd = outMarker == -1 ? reader->lengthInSamples
                                          : std::min (outMarker, reader->lengthInSamples);

    // Only a range longer than one second is worth analysing.
    if ((double) (rangeEnd - inMarker) <= reader->sampleRate)
        return result;

    OnsetDetector detector (juce::roundToInt (reader->sampleRate * 1024.0 / 44100.0), sensitivity);
    analyseBlocks (*reader, inMarker, rangeEnd, detector);

    for (auto onset : detector.onsets)
        result.addLoopPoint (onset + inMarker, detectedBeatLoopPointType);

    return result;
}

//==============================================================================
void AudioClipBase::setResamplingQuality (int quality)
{
    const auto q = (quality >= 1 && quality <= 3) ? static_cast<ResamplerQuality> (quality)
                                                  : ResamplerQuality::lagrange;

    // The cached value writes only when the value differs or is not yet stored.
    resamplingQuality = q;
}

//==============================================================================
juce::String AudioClipBase::getKeyNameText (Engine&, int keyNumber)
{
    // The last name is the combined "sharp / flat" form, or the only name.
    const auto names = getRootNoteNames (keyNumber);
    return names.isEmpty() ? juce::String() : names[names.size() - 1];
}

juce::StringArray AudioClipBase::getRootNoteChoices (Engine& engine)
{
    juce::StringArray choices;
    choices.add ("<" + TRANS ("None") + ">");

    for (int key = 0; key < 12; ++key)
        choices.add (getKeyNameText (engine, key));

    return choices;
}

juce::StringArray AudioClipBase::getTransposeChoices (const AudioClipBase& clip)
{
    const int range = clip.timeStretchMode.get() == TimeStretcher::melodyne ? 12 : 24;
    const int rootNote = clip.loopInfo.getRootNote();

    juce::StringArray choices;

    if (rootNote == -1)
    {
        for (int n = range; n >= 1; --n)
            choices.add ("+" + juce::String (n));

        choices.add ("0");

        for (int n = 1; n <= range; ++n)
            choices.add ("-" + juce::String (n));

        return choices;
    }

    int base = rootNote;
    auto& pitches = clip.edit.getPitchSequence();

    if (clip.autoPitch.get() && ! pitches.getPitches().isEmpty())
        base = pitches.getPitchAt (clip.getPosition().getStart()).pitch.get();

    auto& engine = clip.edit.engine;

    for (int n = range; n >= 1; --n)
        choices.add ("+" + juce::String (n) + " : " + getKeyNameText (engine, base + n));

    choices.add ("0 : " + getKeyNameText (engine, base));

    for (int n = 1; n <= range; ++n)
        choices.add ("-" + juce::String (n) + " : " + getKeyNameText (engine, base - n));

    return choices;
}

} // namespace quorvalen::engine
