#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileUtils.h"
#include "engine/tests/support/AudioFileTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    using Range = AudioFileUtils::SampleRange;

    // A stereo file of 20000 frames, silent except where the function says otherwise.
    juce::File writeSparse (const juce::File& f, int bits, std::function<float (int, juce::int64)> value, juce::int64 frames = 20000)
    {
        REQUIRE (writeWav (f, 2, frames, 44100.0, bits, value));
        return f;
    }

    juce::MemoryBlock fileBytes (const juce::File& f)
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        return mb;
    }
}

TEST_CASE ("AudioFileUtils: finding and trimming silence")
{
    AudioFileFixture f;
    auto& engine = *f.engine;

    struct Case { const char* name; int bits; float level; juce::int64 loudFrame; Range expected; };

    const Case single[] = {
        { "float below the doubled threshold", 32, 0.0005f, 100, {} },
        { "float above it",                    32, 0.0007f, 100, { 100, 101 } },
        { "16-bit below it",                   16, 0.0005f, 100, {} },
        { "16-bit above it",                   16, 0.0007f, 100, { 100, 101 } },
        { "only frame 0 is loud",              16, 0.5f,    0,   { 0, 1 } },
    };

    for (auto& c : single)
    {
        CAPTURE (c.name);
        auto file = writeSparse (f.temp.folder.getChildFile (juce::String (c.name) + ".wav"), c.bits, [&] (int, juce::int64 i)
        {
            return i == c.loudFrame ? c.level : 0.0f;
        });

        CHECK (AudioFileUtils::findNonSilentRange (engine, file, -70.0f) == c.expected);
    }

    // Channels disagree: channel 1 turns loud at 1000, channel 0 at 500; the last loud frame is 9999.
    auto spread = writeSparse (f.temp.folder.getChildFile ("spread.wav"), 16, [] (int c, juce::int64 i)
    {
        if (c == 0 && i >= 500 && i < 9000)    return 0.25f;
        if (c == 1 && i >= 1000 && i <= 9999)  return -0.25f;
        return 0.0f;
    }, 40000);

    CHECK (AudioFileUtils::findNonSilentRange (engine, spread, -70.0f) == Range (500, 10000));
    CHECK (AudioFileUtils::findNonSilentRange (engine, f.temp.folder.getChildFile ("missing.wav"), -70.0f).isEmpty());

    SUBCASE ("trimming into a new file keeps the loud frames")
    {
        auto dest = f.temp.folder.getChildFile ("trimmed.wav");
        CHECK (AudioFileUtils::trimSilence (engine, spread, dest, -70.0f) == Range (500, 10000));
        const auto trimmed = readDirectly (dest);
        const auto original = readDirectly (spread);
        REQUIRE (trimmed.getNumSamples() == 9500);
        CHECK (trimmed.getSample (1, 9499) == original.getSample (1, 9999));
        CHECK (trimmed.getSample (0, 0) == original.getSample (0, 500));
    }

    SUBCASE ("trimming in place replaces the file; a silent file is left alone")
    {
        CHECK (AudioFileUtils::trimSilence (engine, spread, -70.0f) == Range (500, 10000));
        CHECK (readDirectly (spread).getNumSamples() == 9500);

        auto silent = writeSparse (f.temp.folder.getChildFile ("silent.wav"), 16, [] (int, juce::int64) { return 0.0f; });
        const auto before = fileBytes (silent);
        CHECK (AudioFileUtils::trimSilence (engine, silent, -70.0f).isEmpty());
        CHECK (fileBytes (silent) == before);
        for (auto& child : f.temp.folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            CHECK_FALSE (child.getFileName().contains ("_temp"));   // no temporary file left behind
    }
}

TEST_CASE ("AudioFileUtils: copying sections")
{
    AudioFileFixture f;
    auto& engine = *f.engine;
    auto source = f.temp.folder.getChildFile ("source.wav");
    REQUIRE (writeSineWav (source, 2.0));
    const auto original = readDirectly (source);

    struct Case { double start, end; juce::int64 expected; };

    for (auto c : { Case { 1.0, 1.0, -1 }, Case { 2.0, 1.0, -1 }, Case { 0.5, 1.5, 44100 } })
        CHECK (AudioFileUtils::copySection (engine, source, f.temp.folder.getChildFile ("part.wav"), { c.start, c.end }) == c.expected);

    const auto part = readDirectly (f.temp.folder.getChildFile ("part.wav"));
    REQUIRE (part.getNumSamples() == 44100);
    CHECK (part.getSample (0, 0) == original.getSample (0, 22050));
    CHECK (part.getSample (1, 44099) == original.getSample (1, 66149));

    // A whole-file copy to the same extension is a byte copy; to another format it is re-encoded.
    auto reader = AudioFileUtils::createReaderFor (engine, source);
    auto copy = f.temp.folder.getChildFile ("copy.wav");
    CHECK (AudioFileUtils::copySection (engine, reader, source, copy, { 0, 88200 }) == 88200);
    CHECK (reader == nullptr);
    CHECK (fileBytes (copy) == fileBytes (source));

    reader = AudioFileUtils::createReaderFor (engine, source);
    auto flac = f.temp.folder.getChildFile ("copy.flac");
    CHECK (AudioFileUtils::copySection (engine, reader, source, flac, { 0, 88200 }) == 88200);
    CHECK (readDirectly (flac).getNumSamples() == 88200);
    CHECK (readDirectly (flac).getSample (0, 1000) == original.getSample (0, 1000));

    reader = AudioFileUtils::createReaderFor (engine, source);
    CHECK (AudioFileUtils::copySection (engine, reader, source, f.temp.folder.getChildFile ("x.unknown"), { 0, 10 }) == -1);
}

TEST_CASE ("AudioFileUtils: reversing")
{
    AudioFileFixture f;
    auto& engine = *f.engine;
    std::atomic<float> progress { 0.0f };

    auto source = writeSparse (f.temp.folder.getChildFile ("ramp.wav"), 16, [] (int c, juce::int64 i)
    {
        return (float) ((c == 0 ? 1 : -1) * (double) (i % 30000) / 32768.0);
    }, 100000);

    const auto original = readDirectly (source);

    SUBCASE ("frame n of the copy is frame 99999 - n of the source")
    {
        auto dest = f.temp.folder.getChildFile ("reversed.wav");
        REQUIRE (AudioFileUtils::reverse (engine, source, dest, progress, nullptr, true));
        CHECK (progress.load() == 1.0f);

        const auto reversed = readDirectly (dest);
        REQUIRE (reversed.getNumSamples() == 100000);

        int mismatches = 0;

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 100000; ++n)
                mismatches += reversed.getSample (c, n) != original.getSample (c, 99999 - n) ? 1 : 0;

        CHECK (mismatches == 0);
    }

    SUBCASE ("a compressed source is decoded first, or reversed directly")
    {
        auto flac = f.temp.folder.getChildFile ("ramp.flac");
        auto r = AudioFileUtils::createReaderFor (engine, source);
        REQUIRE (AudioFileUtils::copySection (engine, r, source, flac, { 0, 100000 }) == 100000);

        for (bool intermediate : { true, false })
        {
            auto dest = f.temp.folder.getChildFile ("fromflac.wav");
            REQUIRE (AudioFileUtils::reverse (engine, flac, dest, progress, nullptr, intermediate));
            const auto reversed = readDirectly (dest);
            REQUIRE (reversed.getNumSamples() == 100000);
            CHECK (reversed.getSample (0, 0) == original.getSample (0, 99999));
            CHECK (reversed.getSample (1, 65000) == original.getSample (1, 34999));
        }
    }

    SUBCASE ("an 8-bit source is written with 16 bits")
    {
        auto eight = writeSparse (f.temp.folder.getChildFile ("eight.wav"), 8, [] (int, juce::int64 i) { return i == 0 ? 0.5f : 0.0f; }, 100);
        auto dest = f.temp.folder.getChildFile ("eight_rev.wav");
        REQUIRE (AudioFileUtils::reverse (engine, eight, dest, progress, nullptr, true));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::FileInputStream (dest), true));
        REQUIRE (r != nullptr);
        CHECK (r->bitsPerSample == 16);
        CHECK (readDirectly (dest).getSample (0, 99) == readDirectly (eight).getSample (0, 0));
    }

    SUBCASE ("a job asked to stop ends the reverse after the current block")
    {
        struct StoppedJob : juce::ThreadPoolJob
        {
            StoppedJob() : juce::ThreadPoolJob ("stopped") { signalJobShouldExit(); }
            JobStatus runJob() override { return jobHasFinished; }
        } job;

        progress = 0.0f;
        CHECK_FALSE (AudioFileUtils::reverse (engine, source, f.temp.folder.getChildFile ("stopped.wav"), progress, &job, true));
        CHECK (progress.load() == doctest::Approx (65536.0 / 100000.0));
    }

    CHECK_FALSE (AudioFileUtils::reverse (engine, f.temp.folder.getChildFile ("missing.wav"),
                                          f.temp.folder.getChildFile ("none.wav"), progress, nullptr, true));
}

TEST_CASE ("AudioFileUtils: decoding to WAV")
{
    AudioFileFixture f;
    auto& engine = *f.engine;
    auto source = writeSparse (f.temp.folder.getChildFile ("short.wav"), 16, [] (int, juce::int64 i) { return (float) (i % 100) / 200.0f; }, 2500);

    juce::Array<float> reported;
    juce::MemoryOutputStream out;
    CHECK (AudioFileUtils::writeAsWav (engine, source, out, 0, {}, 1000, {}, [&] (float p) { reported.add (p); }));
    CHECK (reported == juce::Array<float> { 0.4f, 0.8f, 1.0f });

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::MemoryInputStream (out.getMemoryBlock(), true), true));
    REQUIRE (r != nullptr);
    CHECK (r->lengthInSamples == 2500);

    int calls = 0;
    juce::MemoryOutputStream refused;
    CHECK_FALSE (AudioFileUtils::writeAsWav (engine, source, refused, 0, {}, 1000, [&] { return ++calls < 2; }, {}));
    CHECK (refused.getDataSize() == 0);

    juce::MemoryOutputStream whole;
    CHECK (AudioFileUtils::writeAsWav (engine, source, whole, 0, {}, -1, {}, {}));
    CHECK (whole.getDataSize() == out.getDataSize());
}

TEST_CASE ("AudioFileUtils: Broadcast-WAV time references")
{
    AudioFileFixture f;

    juce::StringPairArray metadata;
    metadata.set ("keep", "me");
    metadata.set (juce::WavAudioFormat::bwavTimeReference, "1");
    AudioFileUtils::addBwavTimeReference (metadata, 123456789012);
    CHECK (metadata["keep"] == "me");
    CHECK (metadata[juce::WavAudioFormat::bwavTimeReference] == "123456789012");
    CHECK (metadata[juce::WavAudioFormat::bwavOriginator] == "quorvalen");

    auto file = f.temp.folder.getChildFile ("bwav.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 44100.0, 1, 16, metadata, 0));
        juce::AudioBuffer<float> block (1, 100);
        block.clear();
        writer->writeFromAudioSampleBuffer (block, 0, 100);
    }

    auto timeReferenceOf = [] (const juce::File& wavFile)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::FileInputStream (wavFile), true));
        return r != nullptr ? r->metadataValues[juce::WavAudioFormat::bwavTimeReference] : juce::String();
    };

    const auto sizeBefore = file.getSize();
    AudioFileUtils::setBwavTimeReference (file, (juce::int64) 0x123456789);
    CHECK (timeReferenceOf (file) == juce::String ((juce::int64) 0x123456789));
    CHECK (file.getSize() == sizeBefore);

    // A bext chunk too short to hold a time reference is not written into.
    auto truncated = f.temp.folder.getChildFile ("short_bext.wav");
    {
        juce::MemoryOutputStream m;
        m.write ("RIFF", 4); m.writeInt (4 + 8 + 16); m.write ("WAVE", 4);
        m.write ("bext", 4); m.writeInt (16);
        for (int i = 0; i < 16; ++i) m.writeByte (0);
        REQUIRE (truncated.replaceWithData (m.getData(), m.getDataSize()));
    }

    const auto bytesBefore = fileBytes (truncated);
    AudioFileUtils::setBwavTimeReference (truncated, 42);
    CHECK (fileBytes (truncated) == bytesBefore);

    auto text = f.temp.folder.getChildFile ("notes.wav");
    REQUIRE (text.replaceWithText ("bext not a wav file"));
    AudioFileUtils::setBwavTimeReference (text, 42);
    CHECK (text.loadFileAsString() == "bext not a wav file");
}
