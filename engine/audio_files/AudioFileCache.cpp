#include "engine/audio_files/AudioFileCache.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/model/edit/ActiveEditList.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineSetting.h"

#include <cstring>
#include <mutex>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif
#include <thread>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    // A reader-writer lock whose try-read never allocates and never waits, and that
    // refuses new readers as soon as a writer is waiting, so that an unmap or a mapping
    // in progress gives the audio thread silence rather than a wait. (JUCE's
    // ReadWriteLock records its reader threads in a growing array.)
    class RealtimeReadWriteLock
    {
    public:
        bool tryEnterRead() noexcept
        {
            if (writers.load() > 0)
                return false;

            readers.fetch_add (1);

            if (writers.load() > 0)
            {
                readers.fetch_sub (1);
                return false;
            }

            return true;
        }

        void enterRead() noexcept
        {
            for (int spins = 0; ! tryEnterRead(); ++spins)
                pause (spins);
        }

        void exitRead() noexcept    { readers.fetch_sub (1); }

        void enterWrite()
        {
            writerMutex.lock();
            writers.fetch_add (1);

            for (int spins = 0; readers.load() > 0; ++spins)
                pause (spins);
        }

        void exitWrite()
        {
            writers.fetch_sub (1);
            writerMutex.unlock();
        }

    private:
        std::atomic<int> readers { 0 }, writers { 0 };
        std::mutex writerMutex;

        static void pause (int spins) noexcept
        {
            if (spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    };

    void clearChannels (int* const* dest, int numDestChannels, int offset, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        for (int i = 0; i < numDestChannels; ++i)
            if (auto* d = dest[i])
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (d + offset), numSamples);
    }

    void convertIntToFloat (float* data, int numSamples) noexcept
    {
        if (data != nullptr && numSamples > 0)
            juce::FloatVectorOperations::convertFixedToFloat (data, reinterpret_cast<const int*> (data),
                                                              1.0f / 2147483648.0f, numSamples);
    }

    void convertChannelsToFloat (int* const* dest, int numDestChannels, int offset, int numSamples) noexcept
    {
        for (int i = 0; i < numDestChannels; ++i)
            if (dest[i] != nullptr)
                convertIntToFloat (reinterpret_cast<float*> (dest[i] + offset), numSamples);
    }

    juce::uint32 readLE32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    juce::uint16 readLE16 (const juce::uint8* p) noexcept
    {
        return (juce::uint16) (p[0] | (p[1] << 8));
    }

    // A direct view of the samples of a 16-bit PCM WAV file, which float reads convert
    // in one pass (the general path converts to 32-bit integers first, then to floats).
    struct Pcm16View
    {
        std::unique_ptr<juce::MemoryMappedFile> map;
        const juce::int16* samples = nullptr;
        int numChannels = 0;
        juce::int64 numFrames = 0;

        static std::unique_ptr<Pcm16View> create (const juce::File& file, const juce::AudioFormatReader& reader)
        {
            if (juce::ByteOrder::isBigEndian() || reader.usesFloatingPointData || reader.bitsPerSample != 16
                 || reader.numChannels < 1 || reader.numChannels > 2)
                return {};

            auto view = std::make_unique<Pcm16View>();
            view->map = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, false);
            const auto* data = static_cast<const juce::uint8*> (view->map->getData());
            const auto size = (juce::int64) view->map->getSize();

            if (data == nullptr || size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
                return {};

            bool formatMatches = false;

            for (juce::int64 pos = 12; pos + 8 <= size;)
            {
                const auto* chunk = data + pos;
                const auto chunkSize = (juce::int64) readLE32 (chunk + 4);
                const auto dataStart = pos + 8;

                if (std::memcmp (chunk, "fmt ", 4) == 0 && chunkSize >= 16 && dataStart + 16 <= size)
                {
                    const auto tag = readLE16 (chunk + 8);
                    formatMatches = (tag == 1 || tag == 0xfffe)
                                     && readLE16 (chunk + 10) == reader.numChannels
                                     && readLE16 (chunk + 20) == 2 * reader.numChannels
                                     && readLE16 (chunk + 22) == 16;
                }
                else if (std::memcmp (chunk, "data", 4) == 0)
                {
                    if (! formatMatches || (dataStart & 1) != 0)
                        return {};

                    const auto available = std::min (chunkSize, size - dataStart) / (2 * (juce::int64) reader.numChannels);
                    view->numChannels = (int) reader.numChannels;
                    view->numFrames = std::min (available, reader.lengthInSamples);
                    view->samples = reinterpret_cast<const juce::int16*> (data + dataStart);
                    return view;
                }

                pos = dataStart + chunkSize + (chunkSize & 1);
            }

            return {};
        }

        // Writes floats; destination channels beyond the file's are cleared.
        void readFloats (int* const* dest, int numDestChannels, int offset, juce::int64 start, int numSamples) const noexcept
        {
            const auto* src = samples + start * numChannels;
            auto channel = [&] (int c) { return c < numDestChannels && dest[c] != nullptr ? reinterpret_cast<float*> (dest[c]) + offset : nullptr; };

            for (int c = numChannels; c < numDestChannels; ++c)
                if (auto* d = channel (c))
                    juce::FloatVectorOperations::clear (d, numSamples);

            if (numChannels == 1)
                convertMono (src, channel (0), numSamples);
            else
                convertStereo (src, channel (0), channel (1), numSamples);
        }

        static constexpr float scale = 1.0f / 32768.0f;

        static void convertMono (const juce::int16* src, float* d, int numSamples) noexcept
        {
            if (d == nullptr)
                return;

            int i = 0;
           #if JUCE_USE_SSE_INTRINSICS
            const auto factor = _mm_set1_ps (scale);

            for (; i + 8 <= numSamples; i += 8)
            {
                const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
                const auto lo = _mm_srai_epi32 (_mm_unpacklo_epi16 (v, v), 16);
                const auto hi = _mm_srai_epi32 (_mm_unpackhi_epi16 (v, v), 16);
                _mm_storeu_ps (d + i,     _mm_mul_ps (_mm_cvtepi32_ps (lo), factor));
                _mm_storeu_ps (d + i + 4, _mm_mul_ps (_mm_cvtepi32_ps (hi), factor));
            }
           #endif

            for (; i < numSamples; ++i)
                d[i] = (float) src[i] * scale;
        }

        // Interleaved left/right to two channels in one pass; either may be null.
        static void convertStereo (const juce::int16* src, float* left, float* right, int numSamples) noexcept
        {
            int i = 0;
           #if JUCE_USE_SSE_INTRINSICS
            if (left != nullptr && right != nullptr)
            {
                const auto factor = _mm_set1_ps (scale);

                auto convertFour = [&] (int n)
                {
                    const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + 2 * n));   // L0 R0 L1 R1 L2 R2 L3 R3
                    const auto lo = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpacklo_epi16 (v, v), 16));   // L0 R0 L1 R1
                    const auto hi = _mm_cvtepi32_ps (_mm_srai_epi32 (_mm_unpackhi_epi16 (v, v), 16));   // L2 R2 L3 R3
                    _mm_storeu_ps (left + n,  _mm_mul_ps (_mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)), factor));
                    _mm_storeu_ps (right + n, _mm_mul_ps (_mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)), factor));
                };

                for (; i + 16 <= numSamples; i += 16)
                {
                    convertFour (i);
                    convertFour (i + 4);
                    convertFour (i + 8);
                    convertFour (i + 12);
                }

                for (; i + 4 <= numSamples; i += 4)
                    convertFour (i);
            }
           #endif

            for (; i < numSamples; ++i)
            {
                if (left != nullptr)   left[i]  = (float) src[2 * i] * scale;
                if (right != nullptr)  right[i] = (float) src[2 * i + 1] * scale;
            }
        }

        void touch (juce::int64 frame) const noexcept
        {
            if (frame >= 0 && frame < numFrames)
            {
                [[maybe_unused]] volatile auto v = samples[frame * numChannels];
            }
        }
    };

    juce::int64 positiveModulo (juce::int64 value, juce::int64 divisor) noexcept
    {
        auto r = value % divisor;
        return r < 0 ? r + divisor : r;
    }
}

//==============================================================================
struct AudioFileCache::ReaderRegistry
{
    std::mutex lock;
    std::vector<Reader*> readers;
};

//==============================================================================
class AudioFileCache::CachedFile
{
public:
    CachedFile (AudioFileCache& c, const AudioFile& f, const AudioFileInfo& fileInfo)
        : cache (c), audioFile (f), info (fileInfo)
    {
        publishInfo (info);
        lastReadTime = juce::Time::getApproximateMillisecondCounter();
    }

    ~CachedFile()
    {
        releaseMappedReaders();
    }

    // A mapped reader, with a direct sample view when the file allows one.
    struct MappedSection
    {
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader;
        std::unique_ptr<Pcm16View> pcm16;

        juce::Range<juce::int64> getRange() const noexcept     { return reader->getMappedSection(); }
    };

    struct LockedMappedReader
    {
        LockedMappedReader() = default;
        LockedMappedReader (MappedSection* r, RealtimeReadWriteLock* l) noexcept : reader (r), lock (l) {}
        LockedMappedReader (LockedMappedReader&& other) noexcept
            : reader (std::exchange (other.reader, nullptr)), lock (std::exchange (other.lock, nullptr)) {}
        LockedMappedReader& operator= (LockedMappedReader&&) = delete;
        ~LockedMappedReader()   { if (lock != nullptr) lock->exitRead(); }

        MappedSection* reader = nullptr;
        RealtimeReadWriteLock* lock = nullptr;
    };

    MappedSection* findReaderFor (juce::int64 sample) const noexcept
    {
        for (auto* r : mappedReaders)
            if (r != nullptr && r->getRange().contains (sample))
                return r;

        return nullptr;
    }

    LockedMappedReader tryGetReaderFor (juce::int64 sample) noexcept
    {
        if (readerLock.tryEnterRead())
        {
            if (auto* r = findReaderFor (sample))
                return { r, &readerLock };

            readerLock.exitRead();
        }

        return {};
    }

    LockedMappedReader getReaderFor (juce::int64 sample, int timeoutMs)
    {
        if (timeoutMs == 0)
            return tryGetReaderFor (sample);

        if (timeoutMs < 0)
        {
            auto r = tryGetReaderFor (sample);

            if (r.reader != nullptr)
                return r;

            mapIfNeeded();
            return tryGetReaderFor (sample);
        }

        const auto startTime = juce::Time::getApproximateMillisecondCounter();

        for (;;)
        {
            auto r = tryGetReaderFor (sample);

            if (r.reader != nullptr)
                return r;

            const auto elapsed = juce::Time::getApproximateMillisecondCounter() - startTime;

            if (elapsed > (juce::uint32) timeoutMs)
                return {};

            if (elapsed >= 1)
                std::this_thread::yield();
        }
    }

    // Delivers the file's raw words, or floats when asked (converting each chunk as it is read).
    bool read (juce::int64 startSample, int* const* dest, int numDestChannels, int offset, int numSamples, int timeoutMs, bool asFloat)
    {
        bool ok = true;
        const auto fileLength = length.load();

        while (numSamples > 0)
        {
            if (startSample >= fileLength)
            {
                clearChannels (dest, numDestChannels, offset, numSamples);
                break;
            }

            auto locked = getReaderFor (startSample, timeoutMs);

            if (locked.reader == nullptr)
            {
                clearChannels (dest, numDestChannels, offset, numSamples);
                ok = false;
                break;
            }

            auto& section = *locked.reader;
            const auto n = (int) std::min ((juce::int64) numSamples, section.getRange().getEnd() - startSample);

            if (asFloat && section.pcm16 != nullptr && startSample + n <= section.pcm16->numFrames)
            {
                section.pcm16->readFloats (dest, numDestChannels, offset, startSample, n);
            }
            else
            {
                section.reader->readSamples (dest, numDestChannels, offset, startSample, n);

                if (asFloat && ! section.reader->usesFloatingPointData)
                    convertChannelsToFloat (dest, numDestChannels, offset, n);
            }

            startSample += n;
            offset += n;
            numSamples -= n;
        }

        lastReadTime = juce::Time::getApproximateMillisecondCounter();
        return ok;
    }

    bool hasMappedReader()
    {
        readerLock.enterRead();
        const bool result = ! mappedReaders.isEmpty();
        readerLock.exitRead();
        return result;
    }

    void mapIfNeeded()
    {
        if (hasMappedReader())
            return;

        const std::lock_guard<std::recursive_mutex> sl (updateLock);

        if (hasMappedReader())
            return;

        const auto now = (int) juce::Time::getApproximateMillisecondCounter();

        if (mappingFailed && now < lastFailedTime + 4000 + random.nextInt (3000))
            return;

        if (auto reader = createMappedReader())
        {
            auto section = std::make_unique<MappedSection>();
            section->pcm16 = Pcm16View::create (audioFile.getFile(), *reader);
            section->reader = std::move (reader);

            readerLock.enterWrite();
            mappedReaders.add (section.release());
            readerLock.exitWrite();
        }
        else
        {
            mappingFailed = true;
            lastFailedTime = now;
        }
    }

    std::unique_ptr<juce::MemoryMappedAudioFormatReader> createMappedReader()
    {
        auto& formats = audioFile.getEngine().getAudioFileFormatManager().getReadFormatManager();
        const auto& f = audioFile.getFile();

        for (auto* format : formats)
        {
            if (! format->canHandleFile (f))
                continue;

            if (std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader { format->createMemoryMappedReader (f) })
            {
                if (! reader->mapSectionOfFile ({ 0, std::max ((juce::int64) 0, reader->lengthInSamples) })
                     || reader->getMappedSection().isEmpty())
                    return {};

                mappingFailed = false;
                info = AudioFileInfo::fromReader (audioFile, *reader, format);
                publishInfo (info);
                return reader;
            }
        }

        return {};
    }

    void releaseMappedReaders()
    {
        readerLock.enterWrite();
        mappedReaders.clear();
        readerLock.exitWrite();
    }

    void releaseUnusedClients()
    {
        const juce::ScopedWriteLock sl (clientLock);

        for (int i = clients.size(); --i >= 0;)
            if (clients.getObjectPointerUnchecked (i)->getReferenceCount() <= 1)
                clients.remove (i);
    }

    bool hasClients() const
    {
        const juce::ScopedReadLock sl (clientLock);
        return ! clients.isEmpty();
    }

    void addClient (Reader* r)
    {
        const juce::ScopedWriteLock sl (clientLock);
        clients.add (r);
    }

    void clearMappingFailure()
    {
        const std::lock_guard<std::recursive_mutex> sl (updateLock);
        mappingFailed = false;
    }

    bool isSampleMapped (juce::int64 sample)
    {
        if (! readerLock.tryEnterRead())
            return false;

        const bool result = findReaderFor (sample) != nullptr;
        readerLock.exitRead();
        return result;
    }

    // Touches one byte every 64 frames in widening passes ahead of every play position.
    void refresh()
    {
        juce::Array<juce::int64> starts;

        {
            const juce::ScopedReadLock sl (clientLock);

            for (auto* c : clients)
            {
                if (c->getReferenceCount() < 2)
                    continue;

                const auto pos = c->readPos.load();

                if (pos < -47999)
                    continue;

                const auto ls = c->loopStart.load(), ll = c->loopLength.load();

                if (ll > 0 && pos + 48000 > ls + ll)
                    starts.addIfNotAlreadyThere (ls);

                starts.addIfNotAlreadyThere (std::max ((juce::int64) 0, pos));
            }
        }

        if (starts.isEmpty())
            return;

        static constexpr juce::int64 passes[][2] = { { 0, 128 }, { 128, 4096 }, { 4096, 12288 }, { 12288, 20480 },
                                                     { 20480, 28672 }, { 28672, 36864 }, { 36864, 45056 }, { 45056, 53248 } };

        readerLock.enterRead();

        for (auto& pass : passes)
            for (auto start : starts)
                for (auto* r : mappedReaders)
                {
                    const auto range = r->getRange().getIntersectionWith ({ start + pass[0], start + pass[1] });

                    for (auto s = range.getStart(); s < range.getEnd(); s += 64)
                    {
                        r->reader->touchSample (s);

                        if (r->pcm16 != nullptr)
                            r->pcm16->touch (s);
                    }
                }

        readerLock.exitRead();
    }

    void publishInfo (const AudioFileInfo& i) noexcept
    {
        sampleRate = i.sampleRate;
        length = i.lengthInSamples;
        numChannels = i.numChannels;
    }

    AudioFileCache& cache;
    const AudioFile audioFile;
    AudioFileInfo info;       // guarded by updateLock once the entry is shared
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<juce::int64> length { 0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<juce::uint32> lastReadTime { 0 };
    juce::OwnedArray<MappedSection> mappedReaders;
    juce::ReferenceCountedArray<Reader> clients;
    std::recursive_mutex updateLock;
    std::atomic<bool> mappingFailed { false };
    int lastFailedTime = 0;
    juce::Random random;
    juce::ReadWriteLock clientLock;
    RealtimeReadWriteLock readerLock;
};

//==============================================================================
class AudioFileCache::MapperThread : public juce::Thread
{
public:
    explicit MapperThread (AudioFileCache& c) : juce::Thread ("CacheMapper"), cache (c) {}
    ~MapperThread() override { stopThread (15000); }

    void run() override
    {
        juce::FloatVectorOperations::disableDenormalisedNumberSupport();
        juce::uint32 lastPurgeTime = 0;

        while (! threadShouldExit())
        {
            cache.mapperCycle (lastPurgeTime);

            const auto now = juce::Time::getApproximateMillisecondCounter();

            if (now > lastPurgeTime + 2000)
            {
                cache.purgeOldFiles();
                lastPurgeTime = now;
            }
            else
            {
                wait (20);
            }
        }
    }

private:
    AudioFileCache& cache;
};

class AudioFileCache::RefresherThread : public juce::Thread
{
public:
    explicit RefresherThread (AudioFileCache& c) : juce::Thread ("CacheRefresher"), cache (c) {}
    ~RefresherThread() override { stopThread (15000); }

    void run() override
    {
        juce::FloatVectorOperations::disableDenormalisedNumberSupport();

        while (! threadShouldExit())
        {
            cache.refresherCycle();
            // Files change under a playing edit more often (recording, rendering), so
            // the cache refreshes faster while any transport plays.
            wait (cache.isAnyTransportPlaying() ? 10 : 250);
        }
    }

private:
    AudioFileCache& cache;
};

//==============================================================================
bool AudioFileCache::isAnyTransportPlaying() const noexcept
{
    return engine.getActiveEdits().numTransportsPlaying.load (std::memory_order_relaxed) > 0;
}

AudioFileCache::AudioFileCache (Engine& e)
    : engine (e), registry (std::make_shared<ReaderRegistry>())
{
    QUORVALEN_CRASH_TRACER;
    const auto stored = engine.getPropertyStorage().getProperty (EngineSetting::cacheSizeSamples, defaultCacheSizeSamples);
    setCacheSizeSamples ((juce::int64) stored);
}

AudioFileCache::~AudioFileCache()
{
    QUORVALEN_CRASH_TRACER;
    stopThreads();

    {
        const juce::ScopedWriteLock sl (fileListLock);
        purgeOrphanFiles();
    }

    // Readers still held elsewhere must not reach into entries or threads that are
    // about to go: they are invalidated, and read silence from now on.
    {
        const std::lock_guard<std::mutex> sl (registry->lock);

        for (auto* r : registry->readers)
            r->invalidate();

        registry->readers.clear();
    }

    {
        const juce::ScopedWriteLock sl (fileListLock);
        activeFiles.clear (true);
    }

    backgroundReaderThread.stopThread (15000);
}

void AudioFileCache::setCacheSizeSamples (juce::int64 numSamples)
{
    QUORVALEN_CRASH_TRACER;
    numSamples = juce::jlimit (minCacheSizeSamples, maxCacheSizeSamples, numSamples);

    if (numSamples == cacheSizeSamples)
        return;

    stopThreads();
    cacheSizeSamples = numSamples;
    engine.getPropertyStorage().setProperty (EngineSetting::cacheSizeSamples, cacheSizeSamples);

    {
        const juce::ScopedWriteLock sl (fileListLock);
        purgeOrphanFiles();
        releaseAllFiles();
    }

    mapperThread = std::make_unique<MapperThread> (*this);
    mapperThread->startThread (juce::Thread::Priority::normal);
    refresherThread = std::make_unique<RefresherThread> (*this);
    refresherThread->startThread (juce::Thread::Priority::high);
}

void AudioFileCache::stopThreads()
{
    QUORVALEN_CRASH_TRACER;

    if (mapperThread != nullptr)
        mapperThread->signalThreadShouldExit();

    if (refresherThread != nullptr)
        refresherThread->signalThreadShouldExit();

    mapperThread.reset();
    refresherThread.reset();
}

void AudioFileCache::releaseAllFiles()
{
    QUORVALEN_CRASH_TRACER;
    const juce::ScopedReadLock sl (fileListLock);

    for (auto* f : activeFiles)
        f->releaseMappedReaders();
}

void AudioFileCache::releaseFile (const AudioFile& file)
{
    const juce::ScopedReadLock sl (fileListLock);

    for (auto* f : activeFiles)
        if (f->audioFile == file)
            f->releaseMappedReaders();
}

void AudioFileCache::clearMappingFailure (const AudioFile& file)
{
    const juce::ScopedReadLock sl (fileListLock);

    for (auto* f : activeFiles)
        if (f->audioFile == file)
            f->clearMappingFailure();
}

bool AudioFileCache::isSampleMapped (const AudioFile& file, juce::int64 sample) const
{
    const juce::ScopedReadLock sl (fileListLock);

    for (auto* f : activeFiles)
        if (f->audioFile == file && f->isSampleMapped (sample))
            return true;

    return false;
}

int AudioFileCache::getNumCachedFiles() const
{
    const juce::ScopedReadLock sl (fileListLock);
    return activeFiles.size();
}

void AudioFileCache::startBackgroundReaderThread()
{
    if (! backgroundReaderThread.isThreadRunning())
        backgroundReaderThread.startThread (juce::Thread::Priority::low);
}

AudioFileCache::Reader::Ptr AudioFileCache::makeFallbackReader (std::unique_ptr<FallbackReader> fallback)
{
    return Reader::Ptr (new Reader (*this, nullptr, std::move (fallback), registry));
}

AudioFileCache::Reader::Ptr AudioFileCache::createReader (const AudioFile& file)
{
    QUORVALEN_CRASH_TRACER;

    if (file.isNull())
        return {};

    // The info comes from the manager, whose lock is taken before the file list's.
    const auto info = file.getInfo();

    const juce::ScopedWriteLock sl (fileListLock);
    CachedFile* entry = nullptr;

    for (auto* f : activeFiles)
        if (f->audioFile == file)
            entry = f;

    auto& formats = engine.getAudioFileFormatManager();

    if (entry == nullptr)
    {
        for (auto* format : formats.getMemoryMappedFormatManager())
        {
            if (format->canHandleFile (file.getFile()))
            {
                entry = activeFiles.add (new CachedFile (*this, file, info));
                break;
            }
        }
    }

    if (entry == nullptr)
    {
        if (auto reader = formats.createReaderFor (file.getFile()))
        {
            startBackgroundReaderThread();
            auto buffering = std::make_unique<juce::BufferingAudioReader> (reader.release(), backgroundReaderThread, 240000);
            return makeFallbackReader (std::make_unique<BufferingAudioReaderWrapper> (std::move (buffering)));
        }

        return {};
    }

    Reader::Ptr r (new Reader (*this, entry, nullptr, registry));
    entry->addClient (r.get());
    return r;
}

AudioFileCache::Reader::Ptr AudioFileCache::createReader (const FallbackFactory& createFallback)
{
    startBackgroundReaderThread();
    auto fallback = createFallback (backgroundReaderThread, 240000);
    jassert (fallback != nullptr);

    if (fallback == nullptr)
        return {};

    return makeFallbackReader (std::move (fallback));
}

void AudioFileCache::updateReadTimePerBlock() noexcept
{
    const auto t = readTimeSinceLastBlockMs.exchange (0.0);
    const auto v = readTimePerBlockMs.load();
    readTimePerBlockMs = t > v ? t : v + (t - v) * 0.2;
}

void AudioFileCache::mapperCycle (juce::uint32&)
{
    const juce::ScopedReadLock sl (fileListLock);

    for (int i = activeFiles.size(); --i >= 0;)
    {
        if (mapperThread != nullptr && mapperThread->threadShouldExit())
            return;

        if (++nextFileToCheck >= activeFiles.size())
            nextFileToCheck = 0;

        if (auto* f = activeFiles[nextFileToCheck])
            f->mapIfNeeded();
    }
}

void AudioFileCache::refresherCycle()
{
    const juce::ScopedReadLock sl (fileListLock);

    for (auto* f : activeFiles)
        f->refresh();
}

void AudioFileCache::purgeOldFiles()
{
    QUORVALEN_CRASH_TRACER;
    const juce::ScopedWriteLock sl (fileListLock);

    for (auto* f : activeFiles)
        f->releaseUnusedClients();

    const auto oldest = juce::Time::getApproximateMillisecondCounter() - 2000u;

    for (int i = activeFiles.size(); --i >= 0;)
    {
        auto* f = activeFiles.getUnchecked (i);

        if ((juce::int32) (f->lastReadTime.load() - oldest) < 0 && ! f->hasClients())
            activeFiles.remove (i, true);
    }
}

void AudioFileCache::purgeOrphanFiles()
{
    for (auto* f : activeFiles)
        f->releaseUnusedClients();

    for (int i = activeFiles.size(); --i >= 0;)
        if (! activeFiles.getUnchecked (i)->hasClients())
            activeFiles.remove (i, true);
}

//==============================================================================
AudioFileCache::Reader::Reader (AudioFileCache& c, CachedFile* f, std::unique_ptr<FallbackReader> fallback,
                                std::shared_ptr<ReaderRegistry> reg)
    : cache (&c), file (f), fallbackReader (std::move (fallback)), registry (std::move (reg))
{
    const std::lock_guard<std::mutex> sl (registry->lock);
    registry->readers.push_back (this);
}

AudioFileCache::Reader::~Reader()
{
    const std::lock_guard<std::mutex> sl (registry->lock);
    auto& list = registry->readers;
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    fallbackReader.reset();
}

void AudioFileCache::Reader::invalidate()
{
    invalid = true;

    while (readsInProgress.load() > 0)
        std::this_thread::yield();

    fallbackReader.reset();
    file = nullptr;
    cache = nullptr;
}

double AudioFileCache::Reader::getSampleRate() const
{
    if (invalid)
        return 0.0;

    if (fallbackReader != nullptr)
        return (double) (juce::int64) fallbackReader->sampleRate;

    return file->sampleRate.load();
}

int AudioFileCache::Reader::getNumChannels() const
{
    if (invalid)
        return 0;

    if (fallbackReader != nullptr)
        return (int) fallbackReader->numChannels;

    return file->numChannels.load();
}

void AudioFileCache::Reader::setReadPosition (juce::int64 pos)
{
    const auto len = loopLength.load();

    if (len != 0)
        readPos = loopStart.load() + positiveModulo (pos, len);
    else
        readPos = pos;
}

void AudioFileCache::Reader::setLoopRange (juce::Range<juce::int64> range)
{
    loopStart = range.getStart();
    loopLength = std::max ((juce::int64) 0, range.getLength());
}

void AudioFileCache::Reader::addReadTime (double startMs) noexcept
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
    auto& total = cache->readTimeSinceLastBlockMs;
    auto current = total.load();

    while (! total.compare_exchange_weak (current, current + elapsed))
    {}
}

bool AudioFileCache::Reader::readRange (int* const* dest, int numDestChannels, int offset,
                                        juce::int64 start, int numSamples, int timeoutMs, bool asFloat)
{
    if (file != nullptr)
        return file->read (start, dest, numDestChannels, offset, numSamples, timeoutMs, asFloat);

    fallbackReader->setReadTimeout (timeoutMs);
    const bool ok = fallbackReader->readSamples (dest, numDestChannels, offset, start, numSamples);

    if (asFloat && ! fallbackReader->usesFloatingPointData)
        convertChannelsToFloat (dest, numDestChannels, offset, numSamples);

    return ok;
}

void AudioFileCache::Reader::advanceWithoutReading (int numSamples)
{
    const auto len = loopLength.load();

    if (len == 0)
        readPos += numSamples;
    else if (len >= 2)
        setReadPosition (readPos.load() + numSamples);
}

bool AudioFileCache::Reader::read (int* const* dest, int numDestChannels, int numSamples, int timeoutMs)
{
    return readInternal (dest, numDestChannels, numSamples, timeoutMs, false);
}

// Reads raw words, or floats (each chunk converted as it is read, so that a read that
// fails half-way still leaves valid floats behind).
bool AudioFileCache::Reader::readInternal (int* const* dest, int numDestChannels, int numSamples, int timeoutMs, bool asFloat)
{
    if (numSamples <= 0)
        return true;

    struct InProgress
    {
        explicit InProgress (std::atomic<int>& c) : count (c)  { count.fetch_add (1); }
        ~InProgress()                                           { count.fetch_sub (1); }
        std::atomic<int>& count;
    } inProgress (readsInProgress);

    if (invalid)
    {
        clearChannels (dest, numDestChannels, 0, numSamples);
        return false;
    }

    int offset = 0;

    if (const auto pos = readPos.load(); pos < 0)
    {
        const auto k = (int) std::min ((juce::int64) numSamples, -pos);
        clearChannels (dest, numDestChannels, 0, k);
        readPos += k;
        numSamples -= k;
        offset = k;

        if (numSamples == 0)
            return true;
    }

    struct ReadTimer
    {
        explicit ReadTimer (Reader& r) : owner (r) {}
        ~ReadTimer()    { owner.addReadTime (start); }
        Reader& owner;
        const double start = juce::Time::getMillisecondCounterHiRes();
    } timer (*this);

    const auto len = loopLength.load();

    if (len == 0)
    {
        const bool ok = readRange (dest, numDestChannels, offset, readPos.load(), numSamples, timeoutMs, asFloat);
        readPos += numSamples;

        if (! ok)
            cache->cacheMissed = true;

        return ok;
    }

    if (len < 2)
    {
        clearChannels (dest, numDestChannels, offset, numSamples);
        return true;
    }

    const auto start = loopStart.load();
    const auto end = start + len;
    auto pos = readPos.load();

    // A position left outside the loop (the loop was moved without a new position)
    // is brought back into it the same way setReadPosition does.
    if (pos < start || pos >= end)
        pos = start + positiveModulo (pos - start, len);

    bool ok = true;

    while (numSamples > 0)
    {
        const auto chunk = (int) std::min ((juce::int64) numSamples, end - pos);
        ok = readRange (dest, numDestChannels, offset, pos, chunk, timeoutMs, asFloat) && ok;
        pos += chunk;

        if (pos >= end)
            pos -= len;

        numSamples -= chunk;
        offset += chunk;
    }

    readPos = pos;
    return ok;
}

bool AudioFileCache::Reader::readSamples (int numSamples, juce::AudioBuffer<float>& dest,
                                          const juce::AudioChannelSet& destBufferChannels, int startOffsetInDestBuffer,
                                          const juce::AudioChannelSet& sourceChannelsToUse, int timeoutMs)
{
    if (numSamples <= 0)
        return true;

    const int numDestChannels = dest.getNumChannels();

    if (numDestChannels == 0)
    {
        advanceWithoutReading (numSamples);
        return true;
    }

    if (cache != nullptr && cache->engine.getEngineBehaviour().providesWaveDeviceDescriptions())
    {
        int* table[32] = {};
        const auto sourceTypes = sourceChannelsToUse.getChannelTypes();
        const auto destTypes = destBufferChannels.getChannelTypes();
        const int numToRead = std::min (32, sourceTypes.size());

        for (int d = 0; d < numDestChannels; ++d)
        {
            const auto k = d < destTypes.size() ? sourceTypes.indexOf (destTypes.getUnchecked (d)) : -1;

            if (k >= 0 && k <= 31)
            {
                table[k] = reinterpret_cast<int*> (dest.getWritePointer (d, startOffsetInDestBuffer));
            }
            else
            {
                juce::FloatVectorOperations::clear (dest.getWritePointer (d, startOffsetInDestBuffer), numSamples);
            }
        }

        return readInternal (table, numToRead, numSamples, timeoutMs, true);
    }

    // Stereo mapping: file channel 0 is left, file channel 1 is right.
    const int fileChannels = getNumChannels();
    const bool hasLeft = sourceChannelsToUse.getChannelIndexForType (juce::AudioChannelSet::left) >= 0
                          || sourceChannelsToUse.getChannelIndexForType (juce::AudioChannelSet::centre) >= 0;
    const bool hasRight = sourceChannelsToUse.getChannelIndexForType (juce::AudioChannelSet::right) >= 0;

    float* p0 = nullptr;
    float* p1 = nullptr;
    bool duplicate = false;

    auto channel = [&] (int c) { return dest.getWritePointer (c, startOffsetInDestBuffer); };

    if (numDestChannels == 1)
    {
        if (hasLeft || fileChannels <= 1)
            p0 = channel (0);
        else
            p1 = channel (0);
    }
    else if (hasLeft)
    {
        p0 = channel (0);

        if (hasRight && fileChannels >= 2)
            p1 = channel (1);
        else
            duplicate = true;
    }
    else
    {
        p1 = channel (1);
        duplicate = true;
    }

    int* pointers[2] = { reinterpret_cast<int*> (p0), reinterpret_cast<int*> (p1) };
    const bool ok = readInternal (pointers, 2, numSamples, timeoutMs, true);

    if (duplicate)
    {
        if (p0 != nullptr)
            juce::FloatVectorOperations::copy (channel (1), p0, numSamples);
        else
            juce::FloatVectorOperations::copy (channel (0), p1, numSamples);
    }

    return ok;
}

} // namespace quorvalen::engine
