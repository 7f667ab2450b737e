#include <doctest/doctest.h>

#include "engine/tests/support/WaveClipTestSupport.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/clips/ProxyGeneratorJob.h"
#include "engine/utilities/TemporaryFileManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    bool writeFlac (const juce::File& f, double seconds, double sampleRate = 44100.0)
    {
        (void) f.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (f);

        if (stream->failedToOpen())
            return false;

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        const auto n = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (2, n);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * i) * (c == 0 ? 1.0f : 0.5f));

        return writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }

    juce::Array<juce::File> renderFilesIn (const juce::File& folder)
    {
        juce::Array<juce::File> result;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            if (f.getFileName().startsWith ("proxy_") || f.getFileName().startsWith ("clip_")
                 || f.getFileName().startsWith ("temp_proxy_"))
                result.add (f);

        return result;
    }

    bool isReadable (const AudioFile& f)
    {
        return f.getFile().existsAsFile() && AudioFile (f.getEngine(), f.getFile()).getSampleRate() > 0.0;
    }
}

TEST_CASE ("ProxyGeneration: which file a clip plays")
{
    WaveClipFixture f;
    const auto wav = f.sine ("a.wav", 1.0);

    SUBCASE ("a plain WAV clip plays its source and makes no proxy")
    {
        auto& clip = f.addClip (wav, 0.0, 1.0);
        CHECK (clip.getPlaybackFile() == clip.getSourceAudioFile());
        CHECK_FALSE (clip.needsStretchRendering());
        clip.scheduleProxyGenerationIfNeeded();

        pumpUntil ([] { return false; }, 800);
        CHECK (renderFilesIn (f.engine->getTemporaryFileManager().getTempDirectory()).isEmpty());
    }

    SUBCASE ("stretching settings make a clip render; the speed only counts with a stretch mode")
    {
        struct Case { double speed; int mode; float pitch; bool autoTempo; bool renders; };

        for (auto c : { Case { 1.0, 0, 0.0f, false, false },
                        Case { 2.0, 0, 0.0f, false, false },
                        Case { 1.000001, 6, 0.0f, false, false },
                        Case { 1.0001, 6, 0.0f, false, true },
                        Case { 1.0, 0, 2.0f, false, true },
                        Case { 1.0, 5, 0.0f, false, true },
                        Case { 1.0, 0, 0.0f, true, true } })
        {
            CAPTURE (c.speed); CAPTURE (c.mode); CAPTURE (c.pitch);
            auto& clip = f.addClip (wav, 0.0, 1.0, WaveClipFixture::props ({ { IDs::speed, c.speed }, { IDs::elastiqueMode, c.mode },
                                                                             { IDs::pitchChange, c.pitch }, { IDs::autoTempo, c.autoTempo } }));
            const auto playback = clip.getPlaybackFile();
            CHECK (clip.needsStretchRendering() == c.renders);
            CHECK ((playback != clip.getSourceAudioFile()) == c.renders);

            if (c.renders)
                CHECK (playback.getFile().getFileName().startsWith ("clip_0_" + juce::String (clip.itemID.getRawID()) + "_"));
        }
    }

    SUBCASE ("a clip whose proxies are not allowed plays its source whatever it stretches")
    {
        auto& clip = f.addClip (wav, 0.0, 1.0, WaveClipFixture::props ({ { IDs::pitchChange, 3.0f }, { IDs::proxyAllowed, 0 } }));
        CHECK (clip.getPlaybackFile() == clip.getSourceAudioFile());
    }

    SUBCASE ("the render name follows the clip's offset and not its colour")
    {
        auto& clip = f.addClip (wav, 0.0, 0.5, WaveClipFixture::props ({ { IDs::pitchChange, 3.0f } }));
        const auto before = clip.getPlaybackFile();
        clip.setColour (juce::Colours::red);
        CHECK (clip.getPlaybackFile() == before);
        clip.setOffset (TimeDuration::fromSeconds (0.25));
        CHECK (clip.getPlaybackFile() != before);
    }
}

TEST_CASE ("ProxyGeneration: a FLAC source gets a decoded WAV proxy with the same audio")
{
    WaveClipFixture f;
    const auto flac = f.temp.folder.getChildFile ("a.flac");
    REQUIRE (writeFlac (flac, 1.0));

    auto& clip = f.addClip (flac, 0.0, 1.0);
    const auto playback = clip.getPlaybackFile();
    REQUIRE (playback != clip.getSourceAudioFile());
    CHECK (playback.getFile().getFileName().startsWith ("proxy_"));
    CHECK (playback.getFile().isAChildOf (f.edit->getTempDirectory (false)));

    // Playback asks for the proxy when it builds the clip's node.
    clip.scheduleProxyGenerationIfNeeded();
    REQUIRE (pumpUntil ([&] { return isReadable (playback); }, 10000));
    CHECK (clip.isUsingFile (playback));

    const auto proxyAudio = readDirectly (playback.getFile());
    const auto sourceAudio = readDirectly (flac);
    REQUIRE (proxyAudio.getNumSamples() == sourceAudio.getNumSamples());
    REQUIRE (proxyAudio.getNumChannels() == 2);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sourceAudio.getNumSamples(); i += 997)
            CHECK (proxyAudio.getSample (c, i) == doctest::Approx (sourceAudio.getSample (c, i)).epsilon (0.001));

    // No temporary file is left beside it.
    CHECK (renderFilesIn (playback.getFile().getParentDirectory()).size() == 1);
}

TEST_CASE ("ProxyGeneration: a 1 s clip render holds whole blocks covering the clip")
{
    WaveClipFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 2.0), 0.0, 1.0, WaveClipFixture::props ({ { IDs::pitchChange, 2.0f } }));
    const auto playback = clip.getPlaybackFile();
    clip.scheduleProxyGenerationIfNeeded();

    REQUIRE (pumpUntil ([&] { return isReadable (playback); }, 20000));
    // floor (44100 / 1024) + 1 blocks of 1024 samples.
    CHECK (AudioFile (*f.engine, playback.getFile()).getLengthInSamples() == 44 * 1024);
}

TEST_CASE ("ProxyGeneration: changing a stretch setting deletes the proxy no clip plays any more")
{
    WaveClipFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 1.0), 0.0, 0.5, WaveClipFixture::props ({ { IDs::pitchChange, 2.0f } }));
    const auto first = clip.getPlaybackFile();
    clip.scheduleProxyGenerationIfNeeded();
    REQUIRE (pumpUntil ([&] { return isReadable (first); }, 20000));

    clip.pitchChange = 4.0f;
    clip.changed();
    const auto second = clip.getPlaybackFile();
    REQUIRE (second != first);

    REQUIRE (pumpUntil ([&] { return isReadable (second); }, 20000));
    CHECK_FALSE (first.getFile().exists());
}

namespace
{
    /** Holds its render until released, so that a second start finds it running. */
    struct HeldProxyJob : public ProxyGeneratorJob
    {
        HeldProxyJob (Engine& e, const AudioFile& proxyFile, const AudioFile& src, std::atomic<int>& count, juce::WaitableEvent& go)
            : ProxyGeneratorJob (e, proxyFile, src, nullptr), renders (count), release (go) {}

        bool render() override
        {
            ++renders;
            release.wait (10000);
            return ProxyGeneratorJob::render();
        }

        std::atomic<int>& renders;
        juce::WaitableEvent& release;
    };
}

TEST_CASE ("ProxyGeneration: starting the same proxy twice runs one job")
{
    WaveClipFixture f;
    const auto flac = f.temp.folder.getChildFile ("a.flac");
    REQUIRE (writeFlac (flac, 0.5));

    // Two clips on one compressed file share the decoded proxy.
    auto& a = f.addClip (flac, 0.0, 0.5, WaveClipFixture::props ({ { IDs::proxyAllowed, 0 } }));
    auto& b = f.addClip (flac, 1.0, 0.5, WaveClipFixture::props ({ { IDs::proxyAllowed, 0 } }));
    a.proxyAllowed = 1;
    b.proxyAllowed = 1;
    CHECK (a.getPlaybackFile() == b.getPlaybackFile());

    const auto proxy = AudioFile (*f.engine, f.temp.folder.getChildFile ("held_proxy.wav"));
    const AudioFile source (*f.engine, flac);
    std::atomic<int> renders { 0 };
    juce::WaitableEvent release;
    auto& generator = f.engine->getAudioFileManager().proxyGenerator;

    generator.beginJob (std::make_unique<HeldProxyJob> (*f.engine, proxy, source, renders, release));
    generator.beginJob (std::make_unique<HeldProxyJob> (*f.engine, proxy, source, renders, release));
    release.signal();

    REQUIRE (pumpUntil ([&] { return ! generator.isGenerating (proxy) && isReadable (proxy); }, 10000));
    CHECK (renders.load() == 1);
}

TEST_CASE ("ProxyGeneration: an unreadable source fails and leaves no proxy or temporary file")
{
    WaveClipFixture f;
    const auto bogus = f.temp.folder.getChildFile ("bogus.flac");
    REQUIRE (bogus.replaceWithText ("not audio"));
    const AudioFile proxy (*f.engine, f.temp.folder.getChildFile ("out/proxy_x.wav"));
    auto& generator = f.engine->getAudioFileManager().proxyGenerator;

    generator.beginJob (std::make_unique<ProxyGeneratorJob> (*f.engine, proxy, AudioFile (*f.engine, bogus), nullptr));
    REQUIRE (pumpUntil ([&] { return ! generator.isGenerating (proxy); }, 10000));

    CHECK_FALSE (proxy.getFile().exists());
    CHECK (renderFilesIn (f.temp.folder.getChildFile ("out")).isEmpty());
}
