#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/FallbackReader.h"

namespace quorvalen::engine
{

/** The real-time read path for audio files. Keeps one entry per file, memory-maps each
    file whole on the "CacheMapper" thread, keeps the pages ahead of every play position
    resident from the "CacheRefresher" thread and drops entries nobody reads any more.
    Reads with a time-out of 0 never wait: data that is not mapped yet reads as silence
    and is reported as a miss. Files that cannot be memory-mapped are read through a
    FallbackReader. */
class AudioFileCache
{
public:
    explicit AudioFileCache (Engine&);
    ~AudioFileCache();

    static constexpr juce::int64 minCacheSizeSamples = 48000;
    static constexpr juce::int64 maxCacheSizeSamples = 2880000;
    static constexpr juce::int64 defaultCacheSizeSamples = 288000;

    class CachedFile;
    struct ReaderRegistry;

    /** The handle through which a player reads samples of one file. */
    class Reader : public juce::ReferenceCountedObject
    {
    public:
        ~Reader() override;

        using Ptr = juce::ReferenceCountedObjectPtr<Reader>;

        double getSampleRate() const;
        int getNumChannels() const;

        juce::int64 getReadPosition() const noexcept    { return readPos.load(); }

        /** With a loop, the position is wrapped into the loop (negative positions too). */
        void setReadPosition (juce::int64);

        /** Sets the loop; an empty range means no loop. Does not move the read position. */
        void setLoopRange (juce::Range<juce::int64>);

        /** Fills numSamples frames of dest from startOffsetInDestBuffer with the file's
            samples from the read position and advances it. False when some samples were
            not delivered (those are silent). A destination with no channels receives
            nothing and the position still advances. */
        bool readSamples (int numSamples, juce::AudioBuffer<float>& dest,
                          const juce::AudioChannelSet& destBufferChannels, int startOffsetInDestBuffer,
                          const juce::AudioChannelSet& sourceChannelsToUse, int timeoutMs);

        /** The raw read: writes the file's native words (32-bit integers for integer
            files, floats for float files); null pointers are skipped. */
        bool read (int* const* destChannels, int numDestChannels, int numSamples, int timeoutMs);

        /** False once the cache that made the reader has been destroyed; reads then
            deliver silence and fail. */
        bool isValid() const noexcept       { return ! invalid.load(); }

        bool isFallback() const noexcept    { return fallbackReader != nullptr; }

    private:
        friend class AudioFileCache;
        friend class CachedFile;

        Reader (AudioFileCache&, CachedFile*, std::unique_ptr<FallbackReader>, std::shared_ptr<ReaderRegistry>);

        bool readRange (int* const* destChannels, int numDestChannels, int offset, juce::int64 start, int numSamples, int timeoutMs, bool asFloat);
        bool readInternal (int* const* destChannels, int numDestChannels, int numSamples, int timeoutMs, bool asFloat);
        void addReadTime (double startMs) noexcept;
        void advanceWithoutReading (int numSamples);
        void invalidate();

        AudioFileCache* cache;
        CachedFile* file;
        std::unique_ptr<FallbackReader> fallbackReader;
        std::shared_ptr<ReaderRegistry> registry;
        std::atomic<juce::int64> readPos { 0 }, loopStart { 0 }, loopLength { 0 };
        std::atomic<bool> invalid { false };
        std::atomic<int> readsInProgress { 0 };

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

    using FallbackFactory = std::function<std::unique_ptr<FallbackReader> (juce::TimeSliceThread&, int)>;

    /** A reader of the file, or null when no format can read it. */
    Reader::Ptr createReader (const AudioFile&);

    /** A reader over a fallback reader that the factory makes (the factory must make
        one; an empty function throws std::bad_function_call). */
    Reader::Ptr createReader (const FallbackFactory&);

    void setCacheSizeSamples (juce::int64);
    juce::int64 getCacheSizeSamples() const noexcept    { return cacheSizeSamples; }

    void stopThreads();
    void releaseAllFiles();
    void releaseFile (const AudioFile&);

    /** Lets the file be mapped at the next attempt instead of after its retry delay. */
    void clearMappingFailure (const AudioFile&);

    bool isSampleMapped (const AudioFile&, juce::int64 sample) const;

    /** Called once per audio block; smooths the time spent reading files. */
    void updateReadTimePerBlock() noexcept;
    double getReadTimePerBlockMs() const noexcept   { return readTimePerBlockMs.load(); }

    /** Removes entries that nobody has read for 2 seconds and that have no outside readers. */
    void purgeOldFiles();

    int getNumCachedFiles() const;
    bool areThreadsRunning() const noexcept     { return mapperThread != nullptr; }

    /** True while any transport of the engine plays (the refresher then polls every
        10 ms instead of every 250 ms). */
    bool isAnyTransportPlaying() const noexcept;

    /** Set when a non-looping read failed to deliver all its samples; the UI clears it. */
    std::atomic<bool> cacheMissed { false };

private:
    class MapperThread;
    class RefresherThread;

    Engine& engine;
    juce::int64 cacheSizeSamples = 0;
    std::atomic<double> readTimeSinceLastBlockMs { 0.0 };
    std::atomic<double> readTimePerBlockMs { 0.0 };
    juce::OwnedArray<CachedFile> activeFiles;
    int nextFileToCheck = 0;
    juce::ReadWriteLock fileListLock;
    std::unique_ptr<MapperThread> mapperThread;
    std::unique_ptr<RefresherThread> refresherThread;
    std::shared_ptr<ReaderRegistry> registry;
    juce::TimeSliceThread backgroundReaderThread { "Preview Buffer" };

    void purgeOrphanFiles();
    void startBackgroundReaderThread();
    Reader::Ptr makeFallbackReader (std::unique_ptr<FallbackReader>);
    void mapperCycle (juce::uint32& lastPurgeTime);
    void refresherCycle();

    JUCE_DECLARE_NON_COPYABLE (AudioFileCache)
};

} // namespace quorvalen::engine
