#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quorvalen::engine
{

class AudioFifo;
class Engine;

/** The engine's front end to time-stretching and pitch-shifting.

    Names the stretch modes that edits store, converts between modes and their
    display names, carries the option set with its stored text form, and hides the
    stretching engine behind TimeStretcher::Stretcher.

    Calling order: initialise() once; setSpeedAndPitch() before the first block and
    whenever ratio or pitch change; then per block ask getFramesNeeded(), pass that
    many input frames to processData() and take the frames it returns; at the end of
    the source call flush() until it returns 0; after a jump call reset() and set
    ratio and pitch again.
*/
class TimeStretcher
{
public:
    enum Mode
    {
        disabled                    = 0,
        soundTouchNormal            = 3,
        soundTouchBetter            = 4,
        melodyne                    = 5,
        elastiquePro                = 6,
        elastiqueEfficient          = 7,
        elastiqueMobile             = 8,
        elastiqueMonophonic         = 9,
        rubberBandMelodic           = 10,
        rubberBandPercussive        = 11,
        elastiqueDirectPro          = 12,
        elastiqueDirectEfficient    = 13,
        elastiqueDirectMobile       = 14,

        defaultMode = elastiquePro
    };

    /** Engine options stored with clips and the pitch-shift plug-in as "1/%d/%d/%d/%d". */
    struct ElastiqueProOptions
    {
        ElastiqueProOptions() = default;

        /** Parses the stored text form; anything not in that form gives the defaults. */
        explicit ElastiqueProOptions (const juce::String& text);

        juce::String toString() const;

        bool operator== (const ElastiqueProOptions&) const = default;

        bool stereoMidSide = false;
        bool syncTimeAndPitch = false;
        bool preserveFormants = false;
        int formantOrder = 64;
    };

    /** A stretching engine. stretchRatio is output length / input length. */
    struct Stretcher
    {
        virtual ~Stretcher() = default;

        virtual bool isOk() const = 0;
        virtual void reset() = 0;
        virtual bool setSpeedAndPitch (float stretchRatio, float semitones) = 0;
        virtual int getFramesNeeded() = 0;
        virtual int getMaxFramesNeeded() const = 0;
        virtual int processData (const float* const* inChannels, int numInputFrames, float* const* outChannels) = 0;
        virtual int flush (float* const* outChannels) = 0;
    };

    TimeStretcher();
    ~TimeStretcher();

    //==============================================================================
    static juce::String getNameForMode (Mode);
    static Mode getModeFromName (Engine&, const juce::String& name);
    static Mode getModeFromName (const juce::String& name);

    /** The names a mode chooser offers. Melodyne is listed when not excluded and
        a usable Melodyne plug-in is known to the caller. */
    static juce::StringArray getPossibleModes (bool excludeMelodyne, bool melodynePluginAvailable);

    /** True for the modes that have a stretching engine behind them. */
    static bool modeHasImplementation (Mode);

    /** The pitch factor sent to the engine for a shift in semitones: exactly 1 for 0,
        otherwise 2^(semitones/12), clamped to 0.25 ... 4. */
    static float semitonesToPitchFactor (float semitones);

    /** The smallest stretch ratio accepted: 0.25 for real-time use, 0.1 offline. */
    static float getMinimumFactor (bool realtime) noexcept     { return realtime ? 0.25f : 0.1f; }

    //==============================================================================
    void initialise (double sourceSampleRate, int samplesPerBlock, int numChannels,
                     Mode, ElastiqueProOptions, bool realtime);

    bool isInitialised() const noexcept              { return stretcher != nullptr; }

    void reset();
    bool setSpeedAndPitch (float stretchRatio, float semitones);
    int getFramesNeeded();
    int getMaxFramesNeeded() const;
    int processData (const float* const* inChannels, int numInputFrames, float* const* outChannels);

    /** Takes numInputFrames frames from inFifo (which must hold them), stretches them
        and appends the output to outFifo. Returns the frames appended. */
    int processData (AudioFifo& inFifo, int numInputFrames, AudioFifo& outFifo);

    int flush (float* const* outChannels);

private:
    std::unique_ptr<Stretcher> stretcher;
    int samplesPerBlock = 0;

    // Scratch blocks of the FIFO form, sized once in initialise().
    juce::AudioBuffer<float> fifoInputScratch, fifoOutputScratch;

    JUCE_DECLARE_NON_COPYABLE (TimeStretcher)
};

} // namespace quorvalen::engine

namespace juce
{
/** Stored as the mode number. */
template <>
struct VariantConverter<quorvalen::engine::TimeStretcher::Mode>
{
    static quorvalen::engine::TimeStretcher::Mode fromVar (const var& v)   { return static_cast<quorvalen::engine::TimeStretcher::Mode> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::TimeStretcher::Mode m)            { return static_cast<int> (m); }
};

/** Stored as the options' text form. */
template <>
struct VariantConverter<quorvalen::engine::TimeStretcher::ElastiqueProOptions>
{
    static quorvalen::engine::TimeStretcher::ElastiqueProOptions fromVar (const var& v)    { return quorvalen::engine::TimeStretcher::ElastiqueProOptions (v.toString()); }
    static var toVar (const quorvalen::engine::TimeStretcher::ElastiqueProOptions& o)      { return o.toString(); }
};
} // namespace juce
