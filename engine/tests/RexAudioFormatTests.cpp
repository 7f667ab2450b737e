#include "engine/audio_files/RexAudioFormat.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    struct FakeSlice { int ppqPosition; int length; float value; };

    // A stand-in REX library with a loop made of constant-valued slices.
    struct FakeRex
    {
        RexLoopInfo info { 2, 44100, 0, 120000, 0, 61440, 4, 4, 24 };
        std::vector<FakeSlice> slices;
        int initResult = 1, createResult = 1, failRenderAt = -1;
        int inits = 0, uninits = 0, creates = 0, deletes = 0;
        std::vector<int> renderedChannelCounts;
        juce::int32 lastOutputRate = 0;

        // The process-wide system must not outlive the table that points here.
        ~FakeRex() { RexSystem::useEntryPoints ({}); }

        std::shared_ptr<RexEntryPoints> makeTable()
        {
            auto t = std::make_shared<RexEntryPoints>();
            t->initializeDLL = [this] { ++inits; return initResult; };
            t->uninitializeDLL = [this] { ++uninits; };
            t->create = [this] (RexEntryPoints::Handle* h, const char*, juce::int32, void*, void*)
            {
                ++creates;
                if (createResult == 1)
                    *h = this;
                return createResult;
            };
            t->deleteHandle = [this] (RexEntryPoints::Handle* h) { ++deletes; *h = nullptr; };
            t->getInfo = [this] (RexEntryPoints::Handle, juce::int32 size, RexLoopInfo* out)
            {
                CHECK (size == 36);
                *out = info;
                return 1;
            };
            t->setOutputSampleRate = [this] (RexEntryPoints::Handle, juce::int32 rate) { lastOutputRate = rate; return 1; };
            t->getSliceInfo = [this] (RexEntryPoints::Handle, juce::int32 index, juce::int32 size, RexSliceInfo* out)
            {
                CHECK (size == 8);
                if (index < 0 || index >= (int) slices.size())
                    return 205;
                out->ppqPosition = slices[(size_t) index].ppqPosition;
                out->sampleLength = slices[(size_t) index].length;
                return 1;
            };
            t->renderSlice = [this] (RexEntryPoints::Handle, juce::int32 index, juce::int32 frames, float* const* chans)
            {
                if (index == failRenderAt)
                    return 106;

                int n = 0;
                while (chans[n] != nullptr)
                {
                    for (int i = 0; i < frames; ++i)
                        chans[n][i] = slices[(size_t) index].value * (float) (n + 1);
                    ++n;
                }

                renderedChannelCounts.push_back (n);
                return 1;
            };
            return t;
        }
    };

    struct LogCapture  : juce::Logger
    {
        LogCapture()  { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::StringArray lines;
    };

    std::unique_ptr<juce::AudioFormatReader> open (FakeRex& fake)
    {
        RexSystem::useEntryPoints (fake.makeTable());
        RexAudioFormat format;
        static const char bytes[] = "REX2 test data";
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::MemoryInputStream (bytes, sizeof (bytes), false), true));
    }

    float sampleAt (juce::AudioFormatReader& r, int channel, juce::int64 frame)
    {
        juce::AudioBuffer<float> b ((int) r.numChannels, 1);
        r.read (&b, 0, 1, frame, true, true);
        return b.getSample (channel, 0);
    }
}

TEST_CASE ("RexAudioFormat: slices are placed at their tempo positions and summed where they overlap")
{
    FakeRex fake;
    fake.info.sliceCount = 3;
    fake.slices = { { 0, 30000, 0.1f }, { 15360, 10000, 0.2f }, { 15360 * 3, 30000, 0.4f } };

    LogCapture log;
    auto r = open (fake);
    REQUIRE (r != nullptr);

    // 4 quarter notes at 120 bpm and 44.1 kHz.
    CHECK (r->lengthInSamples == 88200);
    CHECK (r->sampleRate == 44100.0);
    CHECK (r->numChannels == 2);
    CHECK (r->bitsPerSample == 24);
    CHECK (r->usesFloatingPointData);
    CHECK (fake.lastOutputRate == 44100);

    struct Case { juce::int64 frame; float left; };

    for (auto c : { Case { 0, 0.1f }, Case { 22049, 0.1f }, Case { 22050, 0.3f }, Case { 29999, 0.3f },
                    Case { 30000, 0.2f }, Case { 32049, 0.2f }, Case { 32050, 0.0f }, Case { 66150, 0.4f },
                    Case { 88199, 0.4f } })
    {
        CAPTURE (c.frame);
        CHECK (sampleAt (*r, 0, c.frame) == doctest::Approx (c.left));
        CHECK (sampleAt (*r, 1, c.frame) == doctest::Approx (2.0f * c.left));
    }

    const auto& meta = r->metadataValues;
    CHECK (meta["rex denominator"] == "4");
    CHECK (meta["rex numerator"] == "4");
    CHECK (meta["rex tempo"].getDoubleValue() == 120.0);
    CHECK (meta["rex beat points"] == "0;22050;66150");
    CHECK (fake.deletes == 1);
    CHECK (log.lines.isEmpty());
}

TEST_CASE ("RexAudioFormat: a loop without slices is valid and silent")
{
    FakeRex fake;
    fake.info.tempo = 90000;
    fake.info.timeSignatureNumerator = 6;
    fake.info.timeSignatureDenominator = 8;

    auto r = open (fake);
    REQUIRE (r != nullptr);
    CHECK (r->lengthInSamples == (juce::int64) (44100 * 4 / 1.5));
    CHECK (sampleAt (*r, 0, 100) == 0.0f);
    CHECK (r->metadataValues["rex numerator"] == "6");
    CHECK (r->metadataValues["rex denominator"] == "8");
    CHECK (r->metadataValues["rex tempo"].getDoubleValue() == 90.0);
    CHECK_FALSE (r->metadataValues.containsKey ("rex beat points"));
}

TEST_CASE ("RexAudioFormat: reads into more channels and past the end")
{
    FakeRex fake;
    fake.info.sliceCount = 1;
    fake.info.ppqLength = 15360;   // 22050 frames
    fake.slices = { { 0, 22050, 0.5f } };

    auto r = open (fake);
    REQUIRE (r != nullptr);

    float a[10], b[10], c[10];
    std::fill (std::begin (c), std::end (c), 7.0f);
    int* dest[] = { reinterpret_cast<int*> (a), reinterpret_cast<int*> (b), reinterpret_cast<int*> (c) };
    REQUIRE (r->readSamples (dest, 3, 0, 22045, 10));

    for (int i = 0; i < 10; ++i)
    {
        CAPTURE (i);
        CHECK (a[i] == (i < 5 ? 0.5f : 0.0f));
        CHECK (b[i] == (i < 5 ? 1.0f : 0.0f));
    }

    // The third destination channel is beyond the loop: untouched where data was
    // copied, cleared where the request ran past the end.
    CHECK (c[0] == 0.0f);
}

TEST_CASE ("RexAudioFormat: a mono loop is rendered with one buffer and a null pointer")
{
    FakeRex fake;
    fake.info.channels = 1;
    fake.info.sliceCount = 2;
    fake.slices = { { 0, 100, 0.1f }, { 15360, 100, 0.2f } };

    auto r = open (fake);
    REQUIRE (r != nullptr);
    CHECK (r->numChannels == 1);
    CHECK (fake.renderedChannelCounts == std::vector<int> { 1, 1 });
}

TEST_CASE ("RexAudioFormat: failures give no reader and one log line")
{
    struct Case
    {
        const char* name;
        std::function<void (FakeRex&)> setUp;
        const char* expectedLog;
    };

    const Case cases[] =
    {
        { "second slice fails to render", [] (FakeRex& f) { f.info.sliceCount = 2; f.slices = { { 0, 10, 0.1f }, { 100, 10, 0.1f } }; f.failRenderAt = 1; },
          "*** ERROR: REX (Code 106): File is corrupt" },
        { "unknown code on create", [] (FakeRex& f) { f.createResult = 999; }, "*** ERROR: REX (Code 999): Undefined" },
        { "slice info out of range", [] (FakeRex& f) { f.info.sliceCount = 1; }, "*** ERROR: REX (Code 205): Invalid slice" },
        { "zero tempo", [] (FakeRex& f) { f.info.tempo = 0; }, "*** ERROR: REX loop description is not usable" },
        { "zero rate", [] (FakeRex& f) { f.info.sampleRate = 0; }, "*** ERROR: REX loop description is not usable" },
        { "huge loop", [] (FakeRex& f) { f.info.ppqLength = std::numeric_limits<juce::int32>::max(); f.info.tempo = 1; },
          "*** ERROR: REX loop is too long" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        FakeRex fake;
        c.setUp (fake);

        LogCapture log;
        CHECK (open (fake) == nullptr);
        REQUIRE (log.lines.size() == 1);
        CHECK (log.lines[0] == c.expectedLog);
        CHECK (fake.deletes == (fake.createResult == 1 ? 1 : 0));
    }
}

TEST_CASE ("RexAudioFormat: a refused stream goes back to the caller when asked")
{
    FakeRex fake;
    fake.createResult = 106;
    RexSystem::useEntryPoints (fake.makeTable());

    LogCapture log;
    RexAudioFormat format;
    auto* stream = new juce::MemoryInputStream ("x", 1, false);
    CHECK (format.createReaderFor (stream, false) == nullptr);
    CHECK (stream->getTotalLength() == 1);
    delete stream;
}

TEST_CASE ("RexAudioFormat: the library is initialised once and shut down with the system")
{
    FakeRex fake;
    fake.info.sliceCount = 0;
    RexSystem::useEntryPoints (fake.makeTable());

    RexAudioFormat format;

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioFormatReader> r (format.createReaderFor (new juce::MemoryInputStream ("x", 1, false), true));
        CHECK (r != nullptr);
    }

    CHECK (fake.inits == 1);
    CHECK (fake.uninits == 0);

    RexSystem::useEntryPoints ({});
    CHECK (fake.uninits == 1);

    SUBCASE ("a failed initialisation is not retried")
    {
        FakeRex broken;
        broken.initResult = 200;
        RexSystem::useEntryPoints (broken.makeTable());

        LogCapture log;
        for (int i = 0; i < 2; ++i)
            CHECK (format.createReaderFor (new juce::MemoryInputStream ("x", 1, false), true) == nullptr);

        CHECK (broken.inits == 1);
        CHECK (broken.creates == 0);
        CHECK (log.lines == juce::StringArray { "*** ERROR: REX (Code 200): DLL Not Initialized" });
        RexSystem::useEntryPoints ({});
        CHECK (broken.uninits == 0);
    }

    SUBCASE ("without the library nothing is readable")
    {
        RexSystem::useEntryPoints ({});
        LogCapture log;
        CHECK (format.createReaderFor (new juce::MemoryInputStream ("x", 1, false), true) == nullptr);
        CHECK (log.lines == juce::StringArray { "*** ERROR: REX library not available" });
    }
}

TEST_CASE ("RexAudioFormat: format facts")
{
    RexAudioFormat format;
    CHECK (format.getFormatName() == "REX2 file");
    CHECK (format.getFileExtensions() == juce::StringArray { ".rx2", ".rex", ".rcy" });
    CHECK (format.canHandleFile (juce::File ("/x/loop.RX2")));
    CHECK (format.canHandleFile (juce::File ("/x/loop.rcy")));
    CHECK_FALSE (format.canHandleFile (juce::File ("/x/loop.wav")));
    CHECK (format.isCompressed());
    CHECK (format.getPossibleSampleRates().isEmpty());
    CHECK (format.createWriterFor (nullptr, 44100.0, 2u, 16, {}, 0) == nullptr);
    CHECK (RexSystem::getErrorText (210) == "Invalid tempo");
    CHECK (RexSystem::getErrorText (0) == "Undefined");
    CHECK (RexSystem::checkRexError (1));
}
