#include "engine/timestretch/TimeStretcher.h"

#include "engine/playback/AudioFifo.h"
#include "engine/timestretch/RubberBandTimeStretcher.h"

#include <cmath>

namespace quorvalen::engine
{

//==============================================================================
TimeStretcher::ElastiqueProOptions::ElastiqueProOptions (const juce::String& text)
{
    if (! text.startsWith ("1/"))
        return;

    const auto pieces = juce::StringArray::fromTokens (text, "/", {});

    if (pieces.size() != 5)
        return;

    stereoMidSide    = pieces[1].getIntValue() != 0;
    syncTimeAndPitch = pieces[2].getIntValue() != 0;
    preserveFormants = pieces[3].getIntValue() != 0;
    formantOrder     = pieces[4].getIntValue();
}

juce::String TimeStretcher::ElastiqueProOptions::toString() const
{
    return juce::String::formatted ("1/%d/%d/%d/%d",
                                    stereoMidSide ? 1 : 0,
                                    syncTimeAndPitch ? 1 : 0,
                                    preserveFormants ? 1 : 0,
                                    formantOrder);
}

//==============================================================================
namespace
{
    struct ModeName
    {
        TimeStretcher::Mode mode;
        const char* family;
        const char* quality;
    };

    // In the order names are matched and offered.
    constexpr ModeName offeredModes[] =
    {
        { TimeStretcher::elastiquePro,              "Elastique (",        "Pro" },
        { TimeStretcher::elastiqueEfficient,        "Elastique (",        "Efficient" },
        { TimeStretcher::elastiqueMobile,           "Elastique (",        "Mobile" },
        { TimeStretcher::elastiqueMonophonic,       "Elastique (",        "Monophonic" },
        { TimeStretcher::elastiqueDirectPro,        "Elastique Direct (", "Pro" },
        { TimeStretcher::elastiqueDirectEfficient,  "Elastique Direct (", "Efficient" },
        { TimeStretcher::elastiqueDirectMobile,     "Elastique Direct (", "Mobile" },
    };

    constexpr ModeName storedOnlyModes[] =
    {
        { TimeStretcher::soundTouchNormal,      "SoundTouch (", "Normal" },
        { TimeStretcher::soundTouchBetter,      "SoundTouch (", "Better" },
        { TimeStretcher::rubberBandMelodic,     "RubberBand (", "Melodic" },
        { TimeStretcher::rubberBandPercussive,  "RubberBand (", "Percussive" },
    };

    juce::String composeName (const ModeName& m)
    {
        return juce::String (m.family) + m.quality + ")";
    }

    const char* const melodyneName = "Melodyne";
}

juce::String TimeStretcher::getNameForMode (Mode mode)
{
    if (mode == melodyne)
        return melodyneName;

    for (auto& m : offeredModes)
        if (m.mode == mode)
            return composeName (m);

    for (auto& m : storedOnlyModes)
        if (m.mode == mode)
            return composeName (m);

    return {};
}

TimeStretcher::Mode TimeStretcher::getModeFromName (const juce::String& name)
{
    for (auto& m : offeredModes)
        if (composeName (m) == name)
            return m.mode;

    if (name == melodyneName)
        return melodyne;

    return disabled;
}

TimeStretcher::Mode TimeStretcher::getModeFromName (Engine&, const juce::String& name)
{
    return getModeFromName (name);
}

juce::StringArray TimeStretcher::getPossibleModes (bool excludeMelodyne, bool melodynePluginAvailable)
{
    juce::StringArray names;

    for (auto& m : offeredModes)
        names.add (composeName (m));

    if (! excludeMelodyne && melodynePluginAvailable)
        names.add (melodyneName);

    return names;
}

bool TimeStretcher::modeHasImplementation (Mode mode)
{
    switch (mode)
    {
        case soundTouchNormal:
        case soundTouchBetter:
        case elastiquePro:
        case elastiqueEfficient:
        case elastiqueMobile:
        case elastiqueMonophonic:
        case rubberBandMelodic:
        case rubberBandPercussive:
        case elastiqueDirectPro:
        case elastiqueDirectEfficient:
        case elastiqueDirectMobile:
            return true;

        case disabled:
        case melodyne:
        default:
            return false;
    }
}

float TimeStretcher::semitonesToPitchFactor (float semitones)
{
    if (semitones == 0.0f)
        return 1.0f;

    const auto factor = (float) std::pow (1.0594630943592953, (double) semitones);
    return juce::jlimit (0.25f, 4.0f, factor);
}

//==============================================================================
TimeStretcher::TimeStretcher() = default;
TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::initialise (double sourceSampleRate, int blockSize, int numChannels,
                                Mode mode, ElastiqueProOptions options, bool realtime)
{
    samplesPerBlock = blockSize;
    stretcher.reset();

    if (modeHasImplementation (mode))
        stretcher = std::make_unique<RubberBandTimeStretcher> (sourceSampleRate, blockSize, numChannels,
                                                               mode, options, realtime);

    if (stretcher != nullptr && ! stretcher->isOk())
        stretcher.reset();

    if (stretcher != nullptr)
    {
        fifoInputScratch.setSize (numChannels, stretcher->getMaxFramesNeeded());
        fifoOutputScratch.setSize (numChannels, samplesPerBlock);
    }
}

void TimeStretcher::reset()
{
    if (stretcher != nullptr)
        stretcher->reset();
}

bool TimeStretcher::setSpeedAndPitch (float stretchRatio, float semitones)
{
    return stretcher != nullptr && stretcher->setSpeedAndPitch (stretchRatio, semitones);
}

int TimeStretcher::getFramesNeeded()
{
    return stretcher != nullptr ? stretcher->getFramesNeeded() : 0;
}

int TimeStretcher::getMaxFramesNeeded() const
{
    return stretcher != nullptr ? stretcher->getMaxFramesNeeded() : 0;
}

int TimeStretcher::processData (const float* const* inChannels, int numInputFrames, float* const* outChannels)
{
    return stretcher != nullptr ? stretcher->processData (inChannels, numInputFrames, outChannels) : 0;
}

int TimeStretcher::processData (AudioFifo& inFifo, int numInputFrames, AudioFifo& outFifo)
{
    if (stretcher == nullptr)
        return 0;

    numInputFrames = juce::jlimit (0, fifoInputScratch.getNumSamples(), numInputFrames);

    if (! inFifo.read (fifoInputScratch, 0, numInputFrames))
        numInputFrames = 0;

    const auto numOut = stretcher->processData (fifoInputScratch.getArrayOfReadPointers(), numInputFrames,
                                                fifoOutputScratch.getArrayOfWritePointers());

    if (numOut <= 0 || ! outFifo.write (fifoOutputScratch, 0, numOut))
        return 0;

    return numOut;
}

int TimeStretcher::flush (float* const* outChannels)
{
    return stretcher != nullptr ? stretcher->flush (outChannels) : 0;
}

} // namespace quorvalen::engine
