#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/utilities/LambdaTimer.h"
#include "engine/utilities/SharedTimer.h"

namespace quorvalen::engine
{

class Engine;

/** Decodes a whole file into memory on a time-slice thread, 65536 frames per slice, and
    serves reads of the decoded part as plain copies that never wait. */
class BufferedAudioReader : public juce::AudioFormatReader,
                            public juce::TimeSliceClient
{
public:
    /** Takes the decoder, sizes the buffer for the whole file and decodes the first chunk. */
    BufferedAudioReader (std::unique_ptr<juce::AudioFormatReader> source, juce::TimeSliceThread&);
    ~BufferedAudioReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    int useTimeSlice() override;

    /** Frames decoded so far, from the start of the file. */
    juce::int64 getNumSamplesDecoded() const noexcept   { return samplesDecoded.load (std::memory_order_acquire); }
    bool isFullyDecoded() const noexcept            { return getNumSamplesDecoded() >= totalLength; }

    static constexpr int chunkSize = 65536;

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    juce::TimeSliceThread& thread;
    // One zero-filled block per channel for the whole file; 64-bit frame counts.
    std::vector<juce::HeapBlock<float>> channels;
    std::atomic<juce::int64> samplesDecoded { 0 };
    const juce::int64 totalLength;

    bool readNextChunk (juce::int64 start, juce::int64 end);
    void decodeNextChunk();
};

/** The engine's pool of shared decoded copies of compressed files, decoded on the
    "Audio file decompressing" thread; copies nobody uses any more are dropped by a purge
    every 5 seconds. */
class BufferedAudioFileManager
{
public:
    explicit BufferedAudioFileManager (Engine&);
    ~BufferedAudioFileManager();

    /** The file's shared reader, made on first request; empty when no format can read it. */
    std::shared_ptr<BufferedAudioReader> get (const juce::File&);

    /** Drops every reader that only the pool holds; stops the timer when nothing is left. */
    void purge();

    int getNumEntries() const;
    bool isPurgeTimerRunning() const    { return purgeTimer.isTimerRunning(); }

    static constexpr int purgeIntervalMs = 5000;

private:
    Engine& engine;
    juce::TimeSliceThread decodeThread { "Audio file decompressing" };
    std::map<juce::File, std::shared_ptr<BufferedAudioReader>> readers;
    mutable std::mutex readersLock;   // get may run off the message thread; the purge runs on it
    LambdaTimer purgeTimer;

    std::unique_ptr<juce::AudioFormatReader> createDecoder (const juce::File&);
};

} // namespace quorvalen::engine
