#include "engine/audio_files/AudioFileManager.h"
#include "engine/tests/support/EngineTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace quorvalen::engine;

namespace
{
    // One engine, manager and 16-bit stereo test file shared by every benchmark run.
    struct CacheBenchSetup
    {
        CacheBenchSetup()
        {
            juce::MessageManager::getInstance();
            engine = test::createHeadlessEngine (temp.folder.getChildFile ("engine"));
            manager = std::make_unique<AudioFileManager> (*engine);
            file = AudioFile (*engine, temp.folder.getChildFile ("bench.wav"));

            auto stream = std::make_unique<juce::FileOutputStream> (file.getFile());
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
            juce::AudioBuffer<float> block (2, 44100);
            juce::Random random (1);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            for (int s = 0; s < 10; ++s)
                writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }

        ~CacheBenchSetup()
        {
            manager.reset();
            engine.reset();
        }

        test::ScopedTempFolder temp;
        std::unique_ptr<Engine> engine;
        std::unique_ptr<AudioFileManager> manager;
        AudioFile file;
    };

    CacheBenchSetup& getSetup()
    {
        static CacheBenchSetup setup;
        return setup;
    }

    constexpr int blockSize = 512;
    const auto stereo = juce::AudioChannelSet::stereo();
}

// Cached 512-frame reads from N readers at different positions of the same file.
static void BM_CachedRead (benchmark::State& state)
{
    auto& setup = getSetup();
    juce::ReferenceCountedArray<AudioFileCache::Reader> readers;

    for (int i = 0; i < state.range (0); ++i)
    {
        auto r = setup.manager->cache.createReader (setup.file);
        r->setLoopRange ({ 0, 441000 });
        r->setReadPosition (i * 9973);
        readers.add (r);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);

    // Make sure everything is mapped before timing.
    readers.getFirst()->readSamples (blockSize, buffer, stereo, 0, stereo, -1);

    for (auto _ : state)
    {
        for (auto* r : readers)
            r->readSamples (blockSize, buffer, stereo, 0, stereo, 0);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0) * blockSize * 2 * (int64_t) sizeof (float));
}

BENCHMARK (BM_CachedRead)->Arg (1)->Arg (32)->Arg (128);

// The same output bytes moved with a plain memcpy from an in-memory copy of the audio.
static void BM_MemcpyBaseline (benchmark::State& state)
{
    const int numReaders = (int) state.range (0);
    juce::AudioBuffer<float> source (2, 441000);
    source.clear();
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        for (int i = 0; i < numReaders; ++i)
        {
            const int start = (i * 9973) % (441000 - blockSize);

            for (int c = 0; c < 2; ++c)
                std::memcpy (buffer.getWritePointer (c), source.getReadPointer (c, start), blockSize * sizeof (float));
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * numReaders * blockSize * 2 * (int64_t) sizeof (float));
}

BENCHMARK (BM_MemcpyBaseline)->Arg (1)->Arg (32)->Arg (128);

BENCHMARK_MAIN();
