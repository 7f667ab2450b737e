#pragma once

#include "engine/playback/AudioFifo.h"
#include "engine/timestretch/StreamingResampler.h"
#include "engine/timestretch/TimeStretcher.h"

namespace RubberBand { class RubberBandStretcher; }

namespace quorvalen::engine
{

/** The stretching engine behind every TimeStretcher mode that has one.

    Rubber Band runs in its streaming form. Real-time users get the larger minimum
    factor and, in every mode, the finer engine restricted to its short window: of
    the engine settings it is the cheapest per second of audio once the ratio is
    not exactly 1. Offline users (renders) get the smaller minimum factor and the
    engine and window that the mode names.

    Pitch shifts are made outside the engine, by resampling: the engine stretches by
    ratio x pitch factor at unchanged pitch, and a band-limited resampler shortens
    the input before it (raising pitch) or lengthens the engine's output after it
    (lowering pitch), so that the engine never handles more frames than it must.
    Only formant preservation needs the engine's own pitch path.

    The engine's output is gathered in a FIFO and handed out in blocks of at most
    samplesPerBlock frames. The start of the output is aligned with the input (the
    engine's start delay is fed as silence and trimmed), and flush() ends the output
    at the length the input and the ratios in force call for, so a stream of N
    frames at ratio r comes out as about N x r frames.

    Everything is sized in the constructor; processing allocates nothing.
*/
class RubberBandTimeStretcher  : public TimeStretcher::Stretcher
{
public:
    RubberBandTimeStretcher (double sampleRate, int samplesPerBlock, int numChannels,
                             TimeStretcher::Mode, TimeStretcher::ElastiqueProOptions, bool realtime);
    ~RubberBandTimeStretcher() override;

    bool isOk() const override;
    void reset() override;
    bool setSpeedAndPitch (float stretchRatio, float semitones) override;
    int getFramesNeeded() override;
    int getMaxFramesNeeded() const override       { return maxFramesNeeded; }
    int processData (const float* const* inChannels, int numInputFrames, float* const* outChannels) override;
    int flush (float* const* outChannels) override;

    /** The Rubber Band option flags used for a mode. */
    static int getOptionsForMode (TimeStretcher::Mode, const TimeStretcher::ElastiqueProOptions&, bool realtime);

    /** True for the qualities in which synchronisation, formants and M/S apply. */
    static bool isProQuality (TimeStretcher::Mode) noexcept;

    /** True when pitch shifts are made by resampling around the engine. */
    static bool resamplesPitch (TimeStretcher::Mode, const TimeStretcher::ElastiqueProOptions&) noexcept;

private:
    void feedStartPadding();
    void feed (const float* const* channels, int numFrames, bool limitToExpected);
    void feedEngine (const float* const* channels, int numFrames, bool limitToExpected);
    int retrieveLimitForFreeSpace (int freeSpace) const noexcept;
    void drainEngine (bool limitToExpected);
    int deliver (float* const* outChannels);

    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    const TimeStretcher::Mode mode;
    const TimeStretcher::ElastiqueProOptions options;
    const int samplesPerBlock, numChannels;
    const float minimumFactor;
    const bool resamplePitch;
    int maxFramesNeeded = 0;

    AudioFifo outputFifo { 1, 32 };
    juce::AudioBuffer<float> retrieveScratch, silence;

    // Pitch by resampling: before the engine when raising, after it when lowering.
    StreamingResampler inputResampler, outputResampler;
    juce::AudioBuffer<float> inputResampled, outputResampled;

    float stretchRatio = 1.0f, pitchFactor = 1.0f;
    bool isFirstBlock = true, finished = false;
    int framesToDiscard = 0;
    double expectedOutput = 0.0;    // output frames the input so far calls for
    juce::int64 framesProduced = 0; // frames put into the FIFO since the last reset
    int tailSilenceFed = 0;         // silence fed by flush() to push out the tail
    int tailSilenceLimit = 0;       // the most silence flush() will feed
};

} // namespace quorvalen::engine
