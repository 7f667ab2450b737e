#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/tests/support/AudioFileTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("AudioFile: the path hash and identity")
{
    struct Case { juce::String path; juce::int64 expected; };

    const Case cases[] = {
        { "", 0 },
        { "a", 97 },
        { "ab", 97 * 101 + 98 },
        { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 0xe9 },   // the code point, not the two UTF-8 bytes
    };

    for (auto& c : cases)
        CHECK (AudioFile::hashPath (c.path) == c.expected);

    // Long paths wrap in 64 bits rather than overflowing.
    juce::uint64 h = 0;
    const juce::String longPath = juce::String::repeatedString ("/folder", 40);

    for (auto ch : longPath)
        h = h * 101u + (juce::uint64) ch;

    CHECK (AudioFile::hashPath (longPath) == (juce::int64) h);

    AudioFileFixture f;
    CHECK (f.file ("x.wav") == f.file ("x.wav"));
    CHECK (f.file ("x.wav") != f.file ("y.wav"));
    CHECK (AudioFile().isNull());
}

TEST_CASE ("AudioFile: files whose path hashes collide stay apart")
{
    AudioFileFixture f;

    // "a" + "b" ... find two different one-character-suffixed names with the same hash:
    // h("xA") = h('x')*101 + 'A'; a path differing by +1 in the first and -101 in the
    // second character gives the same hash.
    const juce::String base = f.temp.folder.getFullPathName() + "/";
    const juce::String nameA = base + juce::String::charToString ('b') + juce::String::charToString ((juce::juce_wchar) 200) + ".wav";
    const juce::String nameB = base + juce::String::charToString ('c') + juce::String::charToString ((juce::juce_wchar) 99) + ".wav";
    REQUIRE (AudioFile::hashPath (nameA) == AudioFile::hashPath (nameB));

    const AudioFile a (*f.engine, juce::File (nameA)), b (*f.engine, juce::File (nameB));
    CHECK (a != b);

    REQUIRE (writeSineWav (a.getFile(), 0.5));
    CHECK (a.getSampleRate() == 44100.0);
    CHECK (b.getSampleRate() == 0.0);   // not served from a's cached entry
}

TEST_CASE ("AudioFileInfo: descriptions")
{
    AudioFileFixture f;

    auto makeInfo = [&] (int channels, int bits, double beats, int rootNote)
    {
        AudioFileInfo info (*f.engine);
        info.sampleRate = 44100.0;
        info.lengthInSamples = 88200;
        info.numChannels = channels;
        info.bitsPerSample = bits;
        info.loopInfo.setNumBeats (beats);
        info.loopInfo.setRootNote (rootNote);
        info.loopInfo.setNumerator (0);
        return info;
    };

    const auto twoSeconds = juce::RelativeTime (2.0).getDescription();

    struct Case { int channels, bits; double beats; int root; juce::String expected; };

    const Case cases[] = {
        { 2, 16, 0.0, -1, "44.1 kHz, 16 bit stereo, " + twoSeconds },
        { 1, 16, 0.0, -1, "44.1 kHz, 16 bit mono, " + twoSeconds },
        { 3, 0,  0.0, -1, "44.1 kHz, stereo, " + twoSeconds },
        { 2, 24, 1.0, -1, "44.1 kHz, 24 bit stereo, " + twoSeconds + "\n1 beat" },
        { 2, 24, 4.0, -1, "44.1 kHz, 24 bit stereo, " + twoSeconds + "\n4 beats" },
        { 2, 24, 2.5, -1, "44.1 kHz, 24 bit stereo, " + twoSeconds + "\n2 beats" },
        { 2, 24, 0.0, 61, "44.1 kHz, 24 bit stereo, " + twoSeconds + "\nC#4" },
    };

    for (auto& c : cases)
        CHECK (makeInfo (c.channels, c.bits, c.beats, c.root).getDescription() == c.expected);

    auto info = makeInfo (2, 16, 0.0, -1);
    info.sampleRate = 22050.0;
    info.lengthInSamples = 0;
    CHECK (info.getDescription().startsWith ("22.1 kHz, "));
    CHECK (info.getDescription().endsWith (", 0"));

    info.sampleRate = 0.0;
    CHECK (info.getDescription().isEmpty());

    // A loopable file adds its tempo and time signature.
    auto loop = makeInfo (2, 16, 4.0, -1);
    loop.loopInfo.setNumerator (3);
    loop.loopInfo.setDenominator (4);
    CHECK (loop.getDescription().endsWith ("\n4 beats, 120.0 bpm, 3/4"));
}

TEST_CASE ("AudioFile: info, the manager's cache and the writer")
{
    AudioFileFixture f;
    const auto file = f.file ("sub/out.wav");

    SUBCASE ("a null file gives the default info and creates no entry")
    {
        const auto info = AudioFile (*f.engine, {}).getInfo();
        CHECK_FALSE (info.parsedOk);
        CHECK (info.engine == f.engine.get());
        CHECK_FALSE (f.manager->isKnown (AudioFile (*f.engine, {})));
    }

    SUBCASE ("a written file reports its exact length as soon as the writer is gone")
    {
        CHECK (file.getSampleRate() == 0.0);
        CHECK (file.getLength() == quorvalen::core::TimeDuration());

        {
            auto* wav = f.engine->getAudioFileFormatManager().getWavFormat();
            AudioFileWriter writer (file, wav, 2, 44100.0, 16, {}, 0);
            REQUIRE (writer.hasWriter());   // the missing folder was created

            juce::AudioBuffer<float> silence (2, 44100);
            silence.clear();
            CHECK (writer.appendBuffer (silence, 100000));   // only the buffer's samples are written
        }

        const auto info = file.getInfo();
        CHECK (info.parsedOk);
        CHECK (info.sampleRate == 44100.0);
        CHECK (info.lengthInSamples == 44100);
        CHECK (info.numChannels == 2);
        CHECK (info.bitsPerSample == 16);
        CHECK_FALSE (info.needsDecodedProxy);
        CHECK (file.getLength().inSeconds() == doctest::Approx (1.0));
    }

    SUBCASE ("writing over an existing file replaces it")
    {
        REQUIRE (writeSineWav (file.getFile(), 2.0));
        CHECK (file.getLengthInSamples() == 88200);

        {
            AudioFileWriter writer (file, f.engine->getAudioFileFormatManager().getWavFormat(), 2, 44100.0, 16, {}, 0);
            juce::AudioBuffer<float> block (2, 1000);
            block.clear();
            REQUIRE (writer.appendBuffer (block, 1000));
        }

        CHECK (file.getLengthInSamples() == 1000);
        CHECK (file.getFile().getSize() < 10000);
        CHECK (readDirectly (file.getFile()).getNumSamples() == 1000);
    }

    SUBCASE ("the file is flushed after every 288000 samples, counted across appends")
    {
        AudioFileWriter writer (file, f.engine->getAudioFileFormatManager().getWavFormat(), 2, 44100.0, 16, {}, 0);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();

        auto lengthOnDisk = [&]
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::FileInputStream (file.getFile()), true));
            return r != nullptr ? r->lengthInSamples : (juce::int64) -1;
        };

        auto appendBlocks = [&] (int count)
        {
            for (int i = 0; i < count; ++i)
                REQUIRE (writer.appendBuffer (block, 512));
        };

        appendBlocks (562);
        CHECK (lengthOnDisk() <= 0);
        appendBlocks (1);
        CHECK (lengthOnDisk() == 563 * 512);
        appendBlocks (562);
        CHECK (lengthOnDisk() == 563 * 512);
        appendBlocks (1);
        CHECK (lengthOnDisk() == 2 * 563 * 512);
    }

    SUBCASE ("a closed writer writes nothing")
    {
        AudioFileWriter writer (file, f.engine->getAudioFileFormatManager().getWavFormat(), 2, 44100.0, 16, {}, 0);
        writer.finish();
        juce::AudioBuffer<float> block (2, 10);
        CHECK_FALSE (writer.hasWriter());
        CHECK_FALSE (writer.appendBuffer (block, 10));

        AudioFileWriter noFormat (f.file ("none.wav"), nullptr, 2, 44100.0, 16, {}, 0);
        CHECK_FALSE (noFormat.hasWriter());
    }

    SUBCASE ("releasing every file keeps the cached info")
    {
        REQUIRE (writeSineWav (file.getFile(), 0.1));
        CHECK (file.getSampleRate() == 44100.0);
        f.manager->releaseAllFiles();
        CHECK (f.manager->isKnown (file));
        CHECK (file.getInfo().lengthInSamples == 4410);
    }
}

TEST_CASE ("AudioFileManager: change checks")
{
    AudioFileFixture f;
    auto a = f.file ("a.wav"), b = f.file ("b.wav"), c = f.file ("c.wav");

    SUBCASE ("an unknown file is never added by a check")
    {
        f.manager->checkFileForChanges (a);
        CHECK_FALSE (f.manager->isKnown (a));
    }

    SUBCASE ("a changed modification time re-reads the info")
    {
        REQUIRE (writeSineWav (a.getFile(), 0.5));
        CHECK (a.getLengthInSamples() == 22050);

        REQUIRE (writeSineWav (a.getFile(), 1.0));
        (void) a.getFile().setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
        CHECK (a.getLengthInSamples() == 22050);   // still the cached snapshot
        f.manager->checkFileForChanges (a);
        CHECK (a.getLengthInSamples() == 44100);
    }

    SUBCASE ("queued checks run newest first, one per callback, without duplicates")
    {
        for (auto* x : { &a, &b, &c })
        {
            REQUIRE (writeSineWav (x->getFile(), 0.1));
            CHECK (x->getLengthInSamples() == 4410);
            REQUIRE (writeSineWav (x->getFile(), 0.2));
            (void) x->getFile().setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
        }

        f.manager->checkFileForChangesAsync (a);
        f.manager->checkFileForChangesAsync (b);
        f.manager->checkFileForChangesAsync (b);
        f.manager->checkFileForChangesAsync (c);
        CHECK (f.manager->getNumPendingChecks() == 3);

        auto updated = [&]
        {
            juce::StringArray names;

            for (auto* x : { &a, &b, &c })
                if (x->getLengthInSamples() == 8820)
                    names.add (x->getFile().getFileName());

            return names.joinIntoString (",");
        };

        f.manager->handleAsyncUpdate();
        CHECK (updated() == "c.wav");
        f.manager->handleAsyncUpdate();
        CHECK (updated() == "b.wav,c.wav");
        f.manager->handleAsyncUpdate();
        CHECK (updated() == "a.wav,b.wav,c.wav");
        CHECK (f.manager->getNumPendingChecks() == 0);
    }

    SUBCASE ("deleting files")
    {
        REQUIRE (writeSineWav (a.getFile(), 0.1));
        REQUIRE (writeSineWav (b.getFile(), 0.1));
        CHECK (a.getSampleRate() > 0.0);

        CHECK (AudioFile::deleteFiles (*f.engine, {}));
        CHECK (c.deleteFile());   // a missing file counts as deleted
        CHECK (f.manager->getNumPendingChecks() == 1);

        // A non-empty folder cannot be deleted as a file; the others still go.
        auto folder = f.temp.folder.getChildFile ("folder");
        REQUIRE (folder.getChildFile ("inner").createDirectory());
        CHECK_FALSE (AudioFile::deleteFiles (*f.engine, { a.getFile(), folder, b.getFile() }));
        CHECK_FALSE (a.getFile().exists());
        CHECK_FALSE (b.getFile().exists());

        REQUIRE (pumpUntil ([&] { return f.manager->getNumPendingChecks() == 0; }));
        CHECK (a.getSampleRate() == 0.0);
    }
}

TEST_CASE ("AudioFileManager: thumbnail hash")
{
    // h ^ ((h << 16) + h + k + h / 3 + 0x9E3779B9), unsigned.
    CHECK (AudioFileManager::getThumbnailHash (0, 0) == 0x9E3779B9u);
    CHECK (AudioFileManager::getThumbnailHash (3, 1) == (3u ^ ((3u << 16) + 3u + 1u + 1u + 0x9E3779B9u)));
    CHECK (AudioFileManager::getThumbnailHash (-1, 0)
           == (~0ull ^ ((~0ull << 16) + ~0ull + (~0ull / 3) + 0x9E3779B9ull)));
}
