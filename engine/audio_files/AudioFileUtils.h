#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <functional>

namespace quorvalen::engine
{

class Engine;

/** Stateless operations on whole audio files: finding the non-silent part, copying and
    trimming sections, writing reversed copies, decoding to WAV and Broadcast-WAV time
    references. Each reports only through its result. */
struct AudioFileUtils
{
    using SampleRange = juce::Range<juce::int64>;

    /** The frames whose magnitude exceeds twice the linear level of maxZeroLevelDb, from
        the first loud frame to one past the last; empty when silent or unreadable. */
    static SampleRange findNonSilentRange (Engine&, const juce::File&, float maxZeroLevelDb);

    /** Copies a range of the reader into destFile; the frames written or -1. A whole-file
        copy to the same extension copies the bytes (and releases the reader). */
    static juce::int64 copySection (Engine&, std::unique_ptr<juce::AudioFormatReader>& reader,
                                    const juce::File& sourceFile, const juce::File& destFile, SampleRange);

    /** As above for a range in seconds; an empty or reversed range gives -1. */
    static juce::int64 copySection (Engine&, const juce::File& sourceFile, const juce::File& destFile,
                                    juce::Range<double> timeRange);

    /** Writes the non-silent part of sourceFile to destFile; the range kept, or empty. */
    static SampleRange trimSilence (Engine&, const juce::File& sourceFile, const juce::File& destFile, float maxZeroLevelDb);

    /** Trims the file in place through a temporary file; empty when it was left unchanged. */
    static SampleRange trimSilence (Engine&, const juce::File&, float maxZeroLevelDb);

    /** Writes a reversed WAV copy; compressed sources may be decoded to a temporary WAV first. */
    static bool reverse (Engine&, const juce::File& sourceFile, const juce::File& destFile,
                         std::atomic<float>& progress, juce::ThreadPoolJob* job, bool canCreateWavIntermediate);

    /** Decodes any readable file into WAV data appended to destStream (nothing on failure). */
    static bool writeAsWav (Engine&, const juce::File& sourceFile, juce::OutputStream& destStream,
                            int qualityOptionIndex, const juce::StringPairArray& metadata, juce::int64 blockSize,
                            const std::function<bool()>& shouldContinue, const std::function<void (float)>& onProgress);

    /** Puts a fresh set of Broadcast-WAV keys with the given time reference into the metadata. */
    static void addBwavTimeReference (juce::StringPairArray& metadata, juce::int64 timeReference);

    /** Patches the time reference of the bext chunk of an existing WAV file. */
    static void setBwavTimeReference (const juce::File&, juce::int64 timeReference);

    /** Opens a reader through the first read format that claims the file and opens it. */
    static std::unique_ptr<juce::AudioFormatReader> createReaderFor (Engine&, const juce::File&);
};

} // namespace quorvalen::engine
