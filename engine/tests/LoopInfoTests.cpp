#include "engine/audio_files/LoopInfo.h"
#include "core/tests/support/TempFolder.h"
#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/RexAudioFormat.h"
#include "engine/model/export/RootNoteNames.h"
#include "engine/tests/support/AudioFileTestSupport.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;
using quorvalen::engine::test::AudioFileFixture;

namespace
{
    // A format that only carries a name: readMetadata decides the file's kind by it.
    struct NamedFormat  : juce::AudioFormat
    {
        explicit NamedFormat (const juce::String& name) : juce::AudioFormat (name, juce::StringArray (".x")) {}
        juce::Array<int> getPossibleSampleRates() override { return {}; }
        juce::Array<int> getPossibleBitDepths() override   { return {}; }
        bool canDoStereo() override                        { return true; }
        bool canDoMono() override                          { return true; }
        juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool) override { return nullptr; }
        juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                  const juce::StringPairArray&, int) override { return nullptr; }
    };

    // A reader that only carries a rate, a length and metadata.
    struct MetadataReader  : juce::AudioFormatReader
    {
        MetadataReader (double rate, juce::int64 length, const juce::StringPairArray& meta)
            : juce::AudioFormatReader (nullptr, "test")
        {
            sampleRate = rate;
            lengthInSamples = length;
            numChannels = 1;
            metadataValues = meta;
        }

        bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
    };

    juce::StringPairArray meta (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        juce::StringPairArray m;
        for (auto& [k, v] : values)
            m.set (k, v);
        return m;
    }

    LoopInfo read (Engine& engine, const char* formatName, double rate, juce::int64 length, const juce::StringPairArray& m,
                   const juce::String& fileName = "/loops/file.wav")
    {
        NamedFormat format (formatName);
        MetadataReader reader (rate, length, m);
        return LoopInfo (engine, &reader, &format, fileName.isEmpty() ? juce::File() : juce::File (fileName));
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: defaults, loopability and properties")
{
    LoopInfo li (*engine);
    CHECK (li.getNumBeats() == 0.0);
    CHECK (li.getDenominator() == 0);
    CHECK (li.getNumerator() == 0);
    CHECK_FALSE (li.isOneShot());
    CHECK (li.getBpm() == 0.0);
    CHECK (li.getRootNote() == -1);
    CHECK (li.getInMarker() == 0);
    CHECK (li.getOutMarker() == -1);
    CHECK_FALSE (li.isLoopable());

    struct Case { bool oneShot; double beats; int num; int den; bool loopable; };

    for (auto c : { Case { false, 8, 4, 4, true }, Case { true, 8, 4, 4, false }, Case { false, 0, 4, 4, false },
                    Case { false, 8, 0, 4, false }, Case { false, 8, 4, 0, false } })
    {
        li.setOneShot (c.oneShot);
        li.setNumBeats (c.beats);
        li.setNumerator (c.num);
        li.setDenominator (c.den);
        CHECK (li.isLoopable() == c.loopable);
    }

    li.setInMarker ((juce::int64) 1 << 40);
    CHECK (li.getInMarker() == (juce::int64) 1 << 40);

    // A tree without the attributes reads the empty value, not the default.
    LoopInfo empty (*engine, juce::File ("/nonexistent/x.wav"));
    CHECK (empty.getRootNote() == 0);
    CHECK (empty.getOutMarker() == 0);
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: beats per second and changing the tempo")
{
    auto fileInfo = [this] (double rate, juce::int64 length)
    {
        AudioFileInfo info (*engine);
        info.sampleRate = rate;
        info.lengthInSamples = length;
        return info;
    };

    LoopInfo li (*engine);
    li.setNumBeats (8);

    struct Case { double rate; juce::int64 length; juce::int64 in; juce::int64 out; double expected; };

    for (auto c : { Case { 0, 44100 * 4, 0, -1, 2.0 }, Case { 44100, 44100 * 4, 0, -1, 2.0 },
                    Case { 44100, 44100 * 2, 0, -1, 4.0 }, Case { 44100, 0, 0, -1, 2.0 },
                    Case { 44100, 44100 * 4, 44100 * 4, -1, 2.0 }, Case { 44100, 44100 * 8, 0, 44100 * 2, 4.0 },
                    Case { 44100, 44100 * 2, 0, 44100 * 10, 4.0 }, Case { 44100, 44100 * 4, 44100 * 5, -1, 2.0 } })
    {
        CAPTURE (c.length);
        CAPTURE (c.in);
        CAPTURE (c.out);
        li.setInMarker (c.in);
        li.setOutMarker (c.out);
        CHECK (li.getBeatsPerSecond (fileInfo (c.rate, c.length)) == doctest::Approx (c.expected));
    }

    li.setInMarker (0);
    li.setOutMarker (-1);

    struct BpmCase { double beats; double seconds; double newBpm; double expectedBeats; };

    for (auto c : { BpmCase { 8, 4, 29.9, 8 }, BpmCase { 8, 4, 1000.1, 8 }, BpmCase { 8, 4, 120, 8 },
                    BpmCase { 8, 4, 60, 4 }, BpmCase { 4, 2, 30, 1 }, BpmCase { 1.5, 4, 30, 2 },
                    BpmCase { 1, 1, 30, 1 } /* would scale to 0.5: never below 1 */ })
    {
        CAPTURE (c.beats);
        CAPTURE (c.newBpm);
        li.setNumBeats (c.beats);
        li.setBpm (c.newBpm, fileInfo (44100, (juce::int64) (44100 * c.seconds)));
        CHECK (li.getNumBeats() == doctest::Approx (c.expectedBeats));
    }

    LoopInfo zero (*engine);
    zero.setBpm (120, fileInfo (44100, 44100 * 3));        // 0 beats: tempo x length in minutes
    CHECK (zero.getNumBeats() == doctest::Approx (6.0));
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: loop points and tags")
{
    LoopInfo li (*engine);
    CHECK (li.getNumLoopPoints() == 0);
    CHECK (li.getNumTags() == 0);

    li.addLoopPoint (100, 0);
    li.addLoopPoint ((juce::int64) 1 << 35, 1);
    CHECK (li.getNumLoopPoints() == 2);
    CHECK (li.getLoopPoint (1).position == (juce::int64) 1 << 35);
    CHECK (li.getLoopPoint (1).type == 1);
    CHECK (li.getLoopPoint (5).position == 0);
    CHECK (li.getLoopPoint (-1).type == 0);

    li.changeLoopPoint (0, 200, 1);
    li.changeLoopPoint (7, 300, 1);
    CHECK (li.getLoopPoint (0).position == 200);

    li.deleteLoopPoint (0);
    CHECK (li.state.getChildWithName ("LOOPPOINTS").isValid());
    li.deleteLoopPoint (0);
    CHECK_FALSE (li.state.getChildWithName ("LOOPPOINTS").isValid());
    li.deleteLoopPoint (0);

    li.addTag ("Bass");
    li.addTag ("Dark");
    CHECK (li.getNumTags() == 2);
    CHECK (li.getTag (1) == "Dark");
    CHECK (li.getTag (2).isEmpty());
    li.clearTags();
    CHECK (li.getNumTags() == 0);
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: copies never share changes, and an edit's child is replaced in one undo step")
{
    LoopInfo a (*engine);
    a.setNumBeats (4);

    LoopInfo b (a);
    b.setNumBeats (8);
    CHECK (a.getNumBeats() == 4.0);

    // A free-standing loop info whose tree is held elsewhere detaches before changing.
    juce::ValueTree held = a.state;
    a.setNumBeats (16);
    CHECK ((double) held["numBeats"] == 4.0);
    CHECK (a.getNumBeats() == 16.0);

    juce::UndoManager um;
    juce::ValueTree clip ("AUDIOCLIP");
    juce::ValueTree child ("LOOPINFO");
    child.setProperty ("numBeats", 3.0, nullptr);
    clip.appendChild (child, nullptr);

    LoopInfo overEdit (*engine, child, &um);
    um.beginNewTransaction();
    overEdit.setNumBeats (4);

    const auto current = clip.getChildWithName ("LOOPINFO");
    CHECK ((double) current["numBeats"] == 4.0);
    CHECK (current != child);                    // a fresh node at the same index
    CHECK ((double) child["numBeats"] == 3.0);   // the old holder keeps the old values
    CHECK (clip.getNumChildren() == 1);

    REQUIRE (um.undo());
    CHECK ((double) clip.getChildWithName ("LOOPINFO")["numBeats"] == 3.0);
    CHECK (clip.getNumChildren() == 1);

    // Assignment into a tree with a parent changes it in place.
    LoopInfo source (*engine);
    source.setNumBeats (12);
    source.addTag ("x");
    LoopInfo target (*engine, clip.getChildWithName ("LOOPINFO"), &um);
    target = source;
    CHECK ((double) clip.getChildWithName ("LOOPINFO")["numBeats"] == 12.0);
    CHECK (clip.getChildWithName ("LOOPINFO").getChildWithName ("TAGS").getNumChildren() == 1);
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: root note from key names")
{
    struct Case { const char* name; int note; };

    for (auto c : { Case { "C", 60 }, Case { "C#", 61 }, Case { "Db", 61 }, Case { "C# / Db", 61 }, Case { "F#", 66 },
                    Case { "Bb", 70 }, Case { "B", 71 }, Case { "H", 60 }, Case { "bb", 60 }, Case { "", 60 },
                    Case { "Cb", 60 } })
    {
        CAPTURE (c.name);
        CHECK (LoopInfo::rootNoteFromKeyName (*engine, c.name) == c.note);
    }

    struct NamesCase { int note; juce::StringArray names; };

    for (const auto& c : { NamesCase { 61, { "C#", "Db", "C# / Db" } }, NamesCase { 60, { "C" } }, NamesCase { 127, { "G" } },
                           NamesCase { 70, { "A#", "Bb", "A# / Bb" } }, NamesCase { 0, { "C" } },
                           NamesCase { 128, {} }, NamesCase { -1, {} } })
    {
        CAPTURE (c.note);
        CHECK (getRootNoteNames (c.note) == c.names);
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: the kind of file comes from the engine's own format instances")
{
    auto& formats = engine->getAudioFileFormatManager();
    const auto appleData = meta ({ { "apple root set", "1" }, { "apple root note", "62" }, { "apple beats", "4" } });

    // The registry's own instance decides the kind, whatever other formats are around.
    REQUIRE (formats.getAiffFormat() != nullptr);
    MetadataReader reader (44100, 44100 * 2, appleData);
    LoopInfo fromRegistry (*engine, &reader, formats.getAiffFormat(), juce::File());
    CHECK (fromRegistry.getRootNote() == 62);
    CHECK (fromRegistry.getNumBeats() == 4.0);

    // A format of another name is "any other": the AIFF keys mean nothing to it.
    auto other = read (*engine, "Sound Designer file", 44100, 44100 * 2, appleData, "");
    CHECK (other.getRootNote() == -1);
    CHECK (other.getNumBeats() == 0.0);

    // The REX instance reads REX keys; the WAV instance does not.
    REQUIRE (formats.getRexFormat() != nullptr);
    const auto rexData = meta ({ { "rex tempo", "120" }, { "rex numerator", "4" }, { "rex denominator", "4" } });
    MetadataReader rexReader (44100, 44100, rexData);
    CHECK (LoopInfo (*engine, &rexReader, formats.getRexFormat(), juce::File()).getBpm() == 120.0);
    CHECK (LoopInfo (*engine, &rexReader, formats.getWavFormat(), juce::File()).getBpm() == 0.0);
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: REX and AIFF metadata")
{
    SUBCASE ("REX")
    {
        auto li = read (*engine, RexAudioFormat::rexFormatName, 44100, 44100,
                        meta ({ { "rex tempo", "120" }, { "rex beat points", "0;;11025; 22050" },
                                { "rex numerator", "3" }, { "rex denominator", "4" } }), "/l/Loop 90bpm.rx2");
        CHECK (li.getBpm() == 120.0);
        CHECK (li.getNumBeats() == doctest::Approx (2.0));
        CHECK (li.getNumerator() == 3);
        CHECK (li.getDenominator() == 4);
        REQUIRE (li.getNumLoopPoints() == 3);
        CHECK (li.getLoopPoint (0).position == 0);
        CHECK (li.getLoopPoint (1).position == 11025);
        CHECK (li.getLoopPoint (2).position == 22050);
        CHECK (li.getLoopPoint (2).type == 0);
    }

    SUBCASE ("AIFF")
    {
        auto li = read (*engine, "AIFF file", 44100, 44100 * 2,
                        meta ({ { "apple root set", "0" }, { "apple root note", "62" }, { "apple one shot", "1" },
                                { "apple beats", "4" }, { "apple numerator", "4" }, { "apple denominator", "4" },
                                { "apple tag", "Bass;Dark; " }, { "apple key", "F" } }));
        CHECK (li.getRootNote() == -1);
        CHECK (li.isOneShot());
        CHECK (li.getNumBeats() == 4.0);
        CHECK (li.getBpm() == doctest::Approx (120.0));
        REQUIRE (li.getNumTags() == 3);
        CHECK (li.getTag (0) == "Bass");
        CHECK (li.getTag (1) == "Dark");
        CHECK (li.getTag (2) == "F");
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: WAV metadata: own key, ACID and sampler data")
{
    SUBCASE ("the own key wins over ACID data")
    {
        LoopInfo stored (*engine);
        stored.setNumBeats (7);
        stored.setRootNote (65);
        stored.addLoopPoint (5, 0);

        auto li = read (*engine, "WAV file", 44100, 44100 * 4,
                        meta ({ { LoopInfo::metadataKey, stored.state.toXmlString().toRawUTF8() },
                                { "acid beats", "16" }, { "acid numerator", "4" } }));
        CHECK (li.getNumBeats() == 7.0);
        CHECK (li.getNumerator() == 0);
        CHECK (li.getRootNote() == 65);
        CHECK (li.getNumLoopPoints() == 1);
    }

    SUBCASE ("ACID data")
    {
        auto li = read (*engine, "WAV file", 44100, 44100 * 4,
                        meta ({ { "acid root set", "1" }, { "acid root note", "64" }, { "acid beats", "8" },
                                { "acid one shot", "0" }, { "acid numerator", "4" }, { "acid denominator", "4" },
                                { "MidiUnityNote", "70" } }));
        CHECK (li.getRootNote() == 64);
        CHECK (li.getNumBeats() == 8.0);
        CHECK (li.getBpm() == doctest::Approx (120.0));
        CHECK (li.getNumerator() == 4);
        CHECK (li.isLoopable());
    }

    SUBCASE ("no ACID data: the sampler's unity note, then the name guess")
    {
        auto li = read (*engine, "WAV file", 44100, 44100 * 8, meta ({ { "MidiUnityNote", "70" } }), "/l/Drum_Loop_120bpm.wav");
        CHECK (li.getRootNote() == 70);
        CHECK (li.getBpm() == doctest::Approx (120.0));
        CHECK (li.getNumBeats() == doctest::Approx (16.0));
    }

    SUBCASE ("foreign or damaged loop-info text is not taken")
    {
        struct Case { const char* xml; };

        for (auto c : { Case { "<SOMETHING numBeats=\"9\"/>" }, Case { "<LOOPINFO numBeats=\"9\" evil=\"1\"><CLIP/></LOOPINFO>" },
                        Case { "not xml at all" } })
        {
            CAPTURE (c.xml);
            auto li = read (*engine, "WAV file", 44100, 44100, meta ({ { LoopInfo::metadataKey, c.xml } }), "");
            CHECK_FALSE (li.state.hasProperty ("evil"));
            CHECK_FALSE (li.state.getChildWithName ("CLIP").isValid());
            CHECK (li.getNumBeats() == (juce::String (c.xml).startsWith ("<LOOPINFO") ? 9.0 : 0.0));
            CHECK (li.getRootNote() == -1);   // defaults still added
        }
    }

    SUBCASE ("a zero length or rate gives no tempo, and no non-finite one")
    {
        for (auto [rate, length] : { std::pair<double, juce::int64> { 44100, 0 }, { 0, 44100 } })
        {
            auto li = read (*engine, "WAV file", rate, length, meta ({ { "acid beats", "8" } }), "/l/Loop_120bpm.wav");
            CHECK (std::isfinite (li.getBpm()));
            CHECK (li.getBpm() == 0.0);
            CHECK (std::isfinite (li.getNumBeats()));
        }
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: system codec and other formats")
{
    SUBCASE ("time and key signatures")
    {
        struct Case { const char* key; int root; const char* tag; };

        for (auto c : { Case { "F#m", 66, "minor" }, Case { "Bb", 70, "major" }, Case { "H", 60, "major" }, Case { "Am", 69, "minor" } })
        {
            CAPTURE (c.key);
            auto li = read (*engine, "CoreAudio supported file", 44100, 44100 * 4,
                            meta ({ { "time signature", "6/8" }, { "key signature", c.key }, { "tempo", "90" } }));
            CHECK (li.getNumerator() == 6);
            CHECK (li.getDenominator() == 8);
            CHECK (li.getRootNote() == c.root);
            REQUIRE (li.getNumTags() == 1);
            CHECK (li.getTag (0) == c.tag);
            CHECK (li.getBpm() == 90.0);
            CHECK (li.getNumBeats() == doctest::Approx (6.0));
        }
    }

    SUBCASE ("beat count when there is no tempo")
    {
        auto li = read (*engine, "CoreAudio supported file", 44100, 44100 * 4, meta ({ { "beat count", "8" }, { "time signature", "7" } }));
        CHECK (li.getNumBeats() == 8.0);
        CHECK (li.getBpm() == doctest::Approx (120.0));
        CHECK (li.getNumerator() == 7);
        CHECK (li.getDenominator() == 0);
    }

    SUBCASE ("other formats")
    {
        auto withAcid = read (*engine, "Ogg-Vorbis file", 44100, 44100 * 2, meta ({ { "acid beats", "4" }, { "MidiUnityNote", "50" } }));
        CHECK (withAcid.getNumBeats() == 4.0);
        CHECK (withAcid.getRootNote() == -1);     // no unity-note fallback here

        auto unity = read (*engine, "FLAC file", 44100, 44100, meta ({ { "MidiUnityNote", "50" } }), "");
        CHECK (unity.getRootNote() == 50);
    }

    SUBCASE ("no reader or format: nothing is read, not even defaults")
    {
        NamedFormat format ("WAV file");
        LoopInfo li (*engine, nullptr, &format, juce::File ("/l/a.wav"));
        CHECK (li.state.getNumProperties() == 0);
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: tempo and key guessed from file names")
{
    struct Case
    {
        const char* file;
        double seconds;
        const char* cueLabel;
        double bpm;
        double beats;
        int root;
    };

    for (auto c : { Case { "Drum_Loop_120bpm", 8.0, nullptr, 120, 16, -1 },
                    Case { "Loop 0090 Am", 117600 / 44100.0, nullptr, 90, 4, 57 },
                    Case { "Pad_250", 9.6, nullptr, 0, 0, -1 },
                    Case { "Pad_250", 9.6, "Tempo: 250", 250, 40, -1 },
                    Case { "Kick 120", 1.3, nullptr, 0, 0, -1 },
                    Case { "Riff-F#-128", 7.5, nullptr, 128, 16, -1 },
                    Case { "bass_c#min_100_BPM", 9.6, nullptr, 100, 16, 61 },
                    Case { "Groove_095_Ebmaj", 10.105263157894736, nullptr, 95, 16, 63 },
                    Case { "Loop_120_0120", 8.0, nullptr, 120, 16, -1 },
                    Case { "Loop_0", 8.0, nullptr, 0, 0, -1 } })
    {
        CAPTURE (c.file);
        CAPTURE (c.seconds);
        juce::StringPairArray m;
        if (c.cueLabel != nullptr)
            m.set ("CueLabel0Text", c.cueLabel);

        const auto length = (juce::int64) std::llround (c.seconds * 44100.0);
        auto li = read (*engine, "WAV file", 44100, length, m, juce::String ("/loops/") + c.file + ".wav");

        CHECK (li.getBpm() == doctest::Approx (c.bpm).epsilon (0.001));
        CHECK (li.getNumBeats() == doctest::Approx (c.beats).epsilon (0.001));
        CHECK (li.getRootNote() == c.root);

        if (c.bpm > 0)
        {
            CHECK (li.getNumerator() == 4);
            CHECK (li.getDenominator() == 4);
            CHECK_FALSE (li.isOneShot());
        }
    }
}

TEST_CASE_FIXTURE (AudioFileFixture, "LoopInfo: reading a real WAV file through the formats")
{
    const auto dir = quorvalen::test::uniqueTempFolder ("loopinfo");
    dir.createDirectory();
    const auto file = dir.getChildFile ("Beat_100bpm.wav");

    {
        juce::WavAudioFormat wav;
        LoopInfo stored (*engine);
        stored.setNumBeats (4);
        stored.setNumerator (4);
        stored.setDenominator (4);
        juce::StringPairArray m;
        m.set (LoopInfo::metadataKey, stored.state.toXmlString());
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, m, 0));
        REQUIRE (w != nullptr);
        juce::AudioBuffer<float> silence (1, 105840);   // 2.4 s: 4 beats at 100 bpm
        silence.clear();
        w->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }

    LoopInfo li (*engine, file);

    dir.deleteRecursively();

    // The WAV writer keeps only the metadata keys it knows, so the tempo comes from
    // the file name.
    CHECK (li.getBpm() == doctest::Approx (100.0));
    CHECK (li.getNumBeats() == doctest::Approx (4.0));
    CHECK (li.getNumerator() == 4);
}
