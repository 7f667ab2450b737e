#pragma once

#include "engine/playback/AudioFifo.h"
#include "engine/timestretch/TimeStretcher.h"

namespace RubberBand { class RubberBandStretcher; }

namespace quorvalen::engine
{

/** The stretching engine behind every TimeStretcher mode that has one.

    Rubber Band runs in its streaming form; the mode picks its engine and window
    (the Pro qualities use the finer engine, the Efficient, Mobile and Monophonic
    qualities the faster engine with settings to match). Real-time users get the
    larger minimum factor and the faster pitch path; offline users (renders) the
    smaller minimum factor and the higher-quality pitch path.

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

private:
    void feedStartPadding();
    void feed (const float* const* channels, int numFrames, bool limitToExpected);
    void drainEngine (bool limitToExpected);
    int deliver (float* const* outChannels);

    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    const TimeStretcher::Mode mode;
    const TimeStretcher::ElastiqueProOptions options;
    const int samplesPerBlock, numChannels;
    const float minimumFactor;
    int maxFramesNeeded = 0;

    AudioFifo outputFifo { 1, 32 };
    juce::AudioBuffer<float> retrieveScratch, silence;

    float stretchRatio = 1.0f, pitchFactor = 1.0f;
    bool isFirstBlock = true, finished = false;
    int framesToDiscard = 0;
    double expectedOutput = 0.0;    // output frames the input so far calls for
    juce::int64 framesProduced = 0; // frames put into the FIFO since the last reset
    int tailSilenceFed = 0;         // silence fed by flush() to push out the tail
};

} // namespace quorvalen::engine
