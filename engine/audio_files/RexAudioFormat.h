#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace quorvalen::engine
{

/** Records exchanged with the REX shared library; every field is a 32-bit int. */
struct RexLoopInfo
{
    juce::int32 channels = 0;
    juce::int32 sampleRate = 0;
    juce::int32 sliceCount = 0;
    juce::int32 tempo = 0;              // beats per minute x 1000
    juce::int32 originalTempo = 0;      // not used
    juce::int32 ppqLength = 0;          // loop length in pulses, 15360 per quarter note
    juce::int32 timeSignatureNumerator = 0;
    juce::int32 timeSignatureDenominator = 0;
    juce::int32 bitDepth = 0;
};

struct RexSliceInfo
{
    juce::int32 ppqPosition = 0;        // 15360 pulses per quarter note
    juce::int32 sampleLength = 0;       // frames
};

static_assert (sizeof (RexLoopInfo) == 36 && sizeof (RexSliceInfo) == 8);

/** The entry points of the REX shared library that the reader uses. Each returns a
    result code, 1 meaning success, unless noted. The library is closed and loaded at
    run time; where it is absent the table is empty and REX files cannot be read.
    Tests put a table of their own in its place. */
struct RexEntryPoints
{
    using Handle = void*;

    std::function<int()> initializeDLL;
    std::function<void()> uninitializeDLL;                                   // result ignored
    std::function<int (Handle*, const char* bytes, juce::int32 size, void*, void*)> create;
    std::function<void (Handle*)> deleteHandle;                              // result ignored
    std::function<int (Handle, juce::int32 infoSize, RexLoopInfo*)> getInfo;
    std::function<int (Handle, juce::int32 index, juce::int32 infoSize, RexSliceInfo*)> getSliceInfo;
    std::function<int (Handle, juce::int32 sampleRate)> setOutputSampleRate;
    std::function<int (Handle, juce::int32 index, juce::int32 frames, float* const* channelsThenNull)> renderSlice;

    bool isComplete() const;
};

//==============================================================================
/** The process-wide connection to the REX library: initialised on first use, shut
    down when the process ends. Every call into the library is made under its lock,
    so two loops are never decoded at once. */
class RexSystem
{
public:
    ~RexSystem();

    /** The one system, created (and the library initialised) on first use. */
    static RexSystem& get();

    /** Replaces the library's entry points, for a platform that loads the library
        itself or for tests. The current system (if any) is shut down; the next get()
        initialises the new table. Not for use while REX files are being read. */
    static void useEntryPoints (std::shared_ptr<const RexEntryPoints>);

    /** Logs the text of a failing result code. Returns true for success (1). */
    static bool checkRexError (int code);

    /** The text logged for a result code. */
    static juce::String getErrorText (int code);

    juce::CriticalSection lock;
    bool initialised = false;
    std::shared_ptr<const RexEntryPoints> api;

private:
    explicit RexSystem (std::shared_ptr<const RexEntryPoints>);
};

//==============================================================================
/** Reads REX2 loops (".rx2", ".rex", ".rcy") through the REX library: the slices
    are assembled into one in-memory loop at the loop's own tempo and sample rate.
    Read-only. */
class RexAudioFormat  : public juce::AudioFormat
{
public:
    RexAudioFormat();
    ~RexAudioFormat() override;

    static constexpr const char* rexFormatName = "REX2 file";

    juce::Array<int> getPossibleSampleRates() override    { return {}; }
    juce::Array<int> getPossibleBitDepths() override       { return {}; }
    bool canDoStereo() override                            { return true; }
    bool canDoMono() override                              { return true; }
    bool isCompressed() override                           { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override   { return nullptr; }
    using juce::AudioFormat::createWriterFor;
};

/** A decoded REX loop; reads are plain copies from memory. */
class RexAudioFormatReader  : public juce::AudioFormatReader
{
public:
    explicit RexAudioFormatReader (juce::InputStream*);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool isValid() const noexcept      { return valid; }

    static constexpr double pulsesPerQuarterNote = 15360.0;

private:
    bool decode (const juce::MemoryBlock& fileData);

    bool valid = false;
    juce::AudioBuffer<float> loop;
};

} // namespace quorvalen::engine
