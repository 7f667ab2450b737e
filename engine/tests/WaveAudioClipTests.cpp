#include <doctest/doctest.h>

#include "engine/tests/support/WaveClipTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("WaveAudioClip: an AUDIOCLIP node on an audio track becomes a wave clip playing its file")
{
    WaveClipFixture f;
    const auto file = f.sine ("a.wav", 1.5);
    auto& clip = f.addClip (file, 2.0, 1.0);

    CHECK (clip.type == TrackItem::Type::wave);
    CHECK_FALSE (clip.isMidi());
    CHECK (clip.canSearchForMissingFile());
    CHECK (clip.getCurrentSourceFile() == file);
    CHECK (clip.getUnrenderedFile() == file);
    CHECK (clip.getSourceDuration().inSeconds() == doctest::Approx (1.5));
    CHECK (clip.getSelectableDescription() == "Audio Clip - \"Bass\"");
    CHECK (clip.getTrack() == &f.track());

    CHECK (clip.isUsingFile (AudioFile (*f.engine, file)));
    CHECK_FALSE (clip.isUsingFile (AudioFile (*f.engine, f.temp.folder.getChildFile ("other.wav"))));
    CHECK_FALSE (clip.isUsingFile (AudioFile()));
}

#include "engine/model/edit/TempoSequence.h"
#include "engine/plugins/ARA/MelodyneFileReader.h"

namespace
{
    bool writeWavWithMetadata (const juce::File& f, double seconds, const juce::StringPairArray& metadata)
    {
        (void) f.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, metadata, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        juce::AudioBuffer<float> buffer (1, (int) (seconds * 44100.0));
        buffer.clear();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
}

TEST_CASE ("WaveAudioClip: a reversed clip plays a render of its reversed source")
{
    WaveClipFixture f;
    const auto file = f.temp.folder.getChildFile ("ramp.wav");
    REQUIRE (writeWav (file, 1, 44100, 44100.0, 24, [] (int, juce::int64 i) { return (float) i / 44100.0f - 0.5f; }));

    auto& clip = f.addClip (file, 0.0, 1.0, WaveClipFixture::props ({ { IDs::isReversed, true } }));
    REQUIRE (clip.needsRenderedSource());

    const auto renderFile = clip.getCurrentSourceFile();
    CHECK (renderFile.getFileName() == "render_" + juce::String (clip.getContentHash()) + ".wav");
    CHECK (renderFile.isAChildOf (f.edit->getTempDirectory (false)));
    CHECK (clip.getUnrenderedFile() == file);
    CHECK (clip.getSourceDuration().inSeconds() == doctest::Approx (1.0));   // from the unrendered file
    CHECK (clip.getSourceFileInfo().lengthInSamples == 44100);                // before the render exists

    // One job, and asking again while it runs starts no second one.
    auto job = clip.getSourceRenderJob();
    REQUIRE (job != nullptr);
    CHECK (job->getJobName() == "Reversing: Bass");
    clip.updateSourceFile();
    CHECK (clip.getSourceRenderJob() == job);
    job = nullptr;

    REQUIRE (pumpUntil ([&] { return clip.getSourceRenderJob() == nullptr; }, 10000));
    CHECK_FALSE (clip.hasLastSourceRenderFailed());
    CHECK (clip.getRenderProgressMessage().isEmpty());

    const auto reversed = readDirectly (renderFile);
    const auto forward = readDirectly (file);
    REQUIRE (reversed.getNumSamples() == forward.getNumSamples());
    CHECK (reversed.getSample (0, 0) == doctest::Approx (forward.getSample (0, forward.getNumSamples() - 1)).epsilon (0.0001));
    CHECK (reversed.getSample (0, 1000) == doctest::Approx (forward.getSample (0, forward.getNumSamples() - 1001)).epsilon (0.0001));

    // Once the render exists, updating again makes no job.
    clip.updateSourceFile();
    CHECK (clip.getSourceRenderJob() == nullptr);
}

TEST_CASE ("WaveAudioClip: content hashes")
{
    WaveClipFixture f;
    const auto a = f.sine ("a.wav", 0.5);
    const auto b = f.sine ("b.wav", 0.5);

    auto& forwardA = f.addClip (a, 0.0, 0.5);
    auto& forwardA2 = f.addClip (a, 2.0, 0.5);
    auto& forwardB = f.addClip (b, 0.0, 0.5);
    auto& reversedA = f.addClip (a, 0.0, 0.5, WaveClipFixture::props ({ { IDs::isReversed, true } }));

    CHECK (forwardA.getContentHash() == forwardA2.getContentHash());   // position plays no part
    CHECK (forwardA.getContentHash() != forwardB.getContentHash());
    CHECK (forwardA.getContentHash() != reversedA.getContentHash());
    CHECK ((forwardA.getContentHash() ^ reversedA.getContentHash()) != 768);
}

TEST_CASE ("WaveAudioClip: loop information defaults come from the edit at the clip's start")
{
    WaveClipFixture f;
    f.edit->getTempoSequence().getTimeSig (0)->setSignature (3, 4);
    auto& clip = f.addClip (f.sine ("six.wav", 6.0), 0.0, 6.0);

    auto& info = clip.getLoopInfo();
    info.setNumerator (0);
    info.setDenominator (4);
    info.setNumBeats (0.0);
    clip.setLoopInfoDefaults();

    CHECK (info.getNumerator() == 3);
    CHECK (info.getDenominator() == 4);
    CHECK (info.getNumBeats() == doctest::Approx (12.0));   // 6 s at 120 bpm

    // Values that are set are kept.
    info.setNumBeats (5.0);
    clip.setLoopInfoDefaults();
    CHECK (info.getNumBeats() == doctest::Approx (5.0));
}

TEST_CASE ("WaveAudioClip: placement from a broadcast-wave time reference")
{
    WaveClipFixture f;

    struct Case { juce::String reference; double expectedStart; };

    for (auto c : { Case { "441000", 10.5 },     // ten seconds of samples, plus the 0.5 s offset
                    Case { "88200", 2.5 },
                    Case { "-441000", 0.0 } })   // held at the start of the edit
    {
        CAPTURE (c.reference);
        juce::StringPairArray metadata;
        metadata.set ("bwav time reference", c.reference);
        const auto file = f.temp.folder.getChildFile ("bwav" + juce::String (c.expectedStart) + ".wav");
        REQUIRE (writeWavWithMetadata (file, 0.2, metadata));

        auto& clip = f.addClip (file, 3.0, 2.0, WaveClipFixture::props ({ { IDs::offset, 0.5 } }));
        CHECK (clip.hasBWAVTimeReference());
        clip.setPositionFromBWAVTimeReference();

        const auto pos = clip.getPosition();
        CHECK (pos.getStart().inSeconds() == doctest::Approx (c.expectedStart));
        CHECK (pos.getLength().inSeconds() == doctest::Approx (2.0));
        CHECK (pos.getOffset().inSeconds() == doctest::Approx (0.5));
    }

    SUBCASE ("a file without a reference leaves the clip where it is")
    {
        auto& clip = f.addClip (f.sine ("plain.wav", 0.2), 3.0, 2.0);
        CHECK_FALSE (clip.hasBWAVTimeReference());
        clip.setPositionFromBWAVTimeReference();
        CHECK (clip.getPosition().getStart().inSeconds() == doctest::Approx (3.0));
    }
}

TEST_CASE ("WaveAudioClip: referenced items and following a replaced item")
{
    WaveClipFixture f;
    const auto id = ProjectItemID (1234, 56);

    auto& clip = f.addClip ({}, 10.0, 2.0, WaveClipFixture::props ({ { IDs::offset, 1.5 }, { IDs::speed, 2.0 } }));
    clip.state.setProperty (IDs::source, id.toString(), nullptr);

    auto items = clip.getReferencedItems();
    REQUIRE (items.size() == 1);
    CHECK (items[0].itemID == id);
    CHECK (items[0].firstTimeUsed == doctest::Approx (3.0));
    CHECK (items[0].lengthUsed == doctest::Approx (4.0));

    struct Case { double offset, newStart, expectedOffset; };

    for (auto c : { Case { 3.0, 4.0, 1.0 }, Case { 1.0, 4.0, 0.0 } })
    {
        CAPTURE (c.offset);
        clip.state.setProperty (IDs::source, id.toString(), nullptr);
        clip.setOffset (TimeDuration::fromSeconds (c.offset));
        const auto newID = ProjectItemID (1234, 99);

        clip.reassignReferencedItem (clip.getReferencedItems().getFirst(), newID, c.newStart);
        CHECK (clip.getPosition().getOffset().inSeconds() == doctest::Approx (c.expectedOffset));
        CHECK (clip.getPosition().getStart().inSeconds() == doctest::Approx (10.0));
        CHECK (clip.sourceText.get() == newID.toString());
    }

    SUBCASE ("an item the clip does not use changes nothing")
    {
        clip.state.setProperty (IDs::source, id.toString(), nullptr);
        clip.setOffset (TimeDuration::fromSeconds (3.0));
        clip.reassignReferencedItem ({ ProjectItemID (1, 2), 3.0, 4.0 }, ProjectItemID (1234, 99), 4.0);
        CHECK (clip.getPosition().getOffset().inSeconds() == doctest::Approx (3.0));
        CHECK (clip.sourceText.get() == id.toString());
    }
}

namespace
{
    struct FakePlayer : public ARAClipPlayer
    {
        void updateContent() override                           { ++updates; }
        bool isAnalysing() override                             { return false; }
        std::vector<ARAAnalysedNote> getAnalysedNotes() override { return notes; }

        int updates = 0;
        std::vector<ARAAnalysedNote> notes;
    };

    struct FakeHost : public ARAHost
    {
        juce::Array<juce::PluginDescription> findMelodynePlugins() override  { return {}; }

        std::unique_ptr<ARAClipPlayer> createPlayer (Edit&, AudioClipBase&) override
        {
            ++created;

            if (! givePlayer)
                return {};

            auto p = std::make_unique<FakePlayer>();
            p->notes = { { 60, 0.5, 1.0, 0.5 }, { 64, 2.0, 0.25, 1.0 } };
            return p;
        }

        bool givePlayer = true;
        int created = 0;
    };
}

TEST_CASE ("WaveAudioClip: analysis readers in the Melodyne mode")
{
    WaveClipFixture f;
    ScopedLogCapture log;
    const auto file = f.sine ("a.wav", 0.5);

    SUBCASE ("a clip in another mode gets no reader and reports nothing")
    {
        auto& clip = f.addClip (file, 0.0, 0.5);
        CHECK_FALSE (clip.ensureMelodyneReader (false));
        CHECK (clip.getMelodyneFileReader() == nullptr);
        CHECK (f.ui->messages.isEmpty());
    }

    SUBCASE ("without an analysis plug-in the user is told once per call, unless quiet")
    {
        auto& clip = f.addClip (file, 0.0, 0.5, WaveClipFixture::props ({ { IDs::elastiqueMode, 5 } }));

        CHECK_FALSE (clip.ensureMelodyneReader (true));
        CHECK (f.ui->messages.isEmpty());
        const auto reader = clip.getMelodyneFileReader();
        REQUIRE (reader != nullptr);

        CHECK_FALSE (clip.ensureMelodyneReader (false));
        CHECK (clip.getMelodyneFileReader() == reader);   // no second reader
        REQUIRE (f.ui->messages.size() == 1);
        CHECK (f.ui->messages[0] == "This audio clip is setup with Melodyne's time-stretching, but there aren't any "
                                    "ARA-compatible plugins available!\n\nIf you know you have ARA-compatible plugins "
                                    "installed, they must be scanned and part of the list of known plugins!");
        CHECK (log.getLines().contains ("*** ERROR: No ARA-compatible plugins were found!"));
    }

    SUBCASE ("a host with a player gives a usable reader whose notes become paired MIDI")
    {
        FakeHost host;
        ScopedARAHost scoped (host);
        auto& clip = f.addClip (file, 0.0, 0.5, WaveClipFixture::props ({ { IDs::elastiqueMode, 5 } }));

        CHECK (clip.ensureMelodyneReader (false));
        CHECK (clip.ensureMelodyneReader (false));
        CHECK (host.created == 1);
        CHECK (f.ui->messages.isEmpty());

        auto* player = dynamic_cast<FakePlayer*> (clip.getMelodyneFileReader()->getARAPlayer());
        REQUIRE (player != nullptr);
        clip.changed();
        CHECK (player->updates > 0);

        auto sequence = clip.getMelodyneFileReader()->getAnalysedMIDISequence();
        REQUIRE (sequence.getNumEvents() == 4);
        auto* first = sequence.getEventPointer (0);
        CHECK (first->message.isNoteOn());
        CHECK (first->message.getNoteNumber() == 64);
        CHECK (first->message.getVelocity() == 127);   // volumes above 1 are held
        CHECK (first->noteOffObject != nullptr);
        CHECK (first->noteOffObject->message.getTimeStamp() == doctest::Approx (1.25));
        auto* second = sequence.getEventPointer (1);
        CHECK (second->message.getNoteNumber() == 60);
        CHECK (second->message.getVelocity() == 64);   // 0.5 x 127 rounded

        // The notes replace the audio clip's range on its track with a MIDI clip.
        clip.setName ("Vocal");
        auto* track = clip.getTrack();
        REQUIRE (track != nullptr);
        clip.createMidiClipFromARANotes();

        auto* owner = dynamic_cast<ClipOwner*> (track);
        REQUIRE (owner != nullptr);
        REQUIRE (owner->getClips().size() == 1);
        auto* midi = owner->getClips().getFirst();
        CHECK (midi->type == TrackItem::Type::midi);
        CHECK (midi->getName() == "Vocal");
        CHECK (midi->getPosition().getLength().inSeconds() == doctest::Approx (0.5));

        const auto notes = midi->state.getChildWithName (IDs::SEQUENCE);
        REQUIRE (notes.getNumChildren() == 2);
        CHECK ((int) notes.getChild (0)[IDs::p] == 64);
        CHECK ((double) notes.getChild (0)[IDs::b] == doctest::Approx (0.5));   // 0.25 s at 120 bpm
        CHECK ((double) notes.getChild (0)[IDs::l] == doctest::Approx (2.0));   // 1 s
    }

    SUBCASE ("a reader without a player finds no notes and says so")
    {
        FakeHost host;
        host.givePlayer = false;
        ScopedARAHost scoped (host);
        auto& clip = f.addClip (file, 0.0, 0.5, WaveClipFixture::props ({ { IDs::elastiqueMode, 5 } }));

        clip.ensureMelodyneReader (true);
        clip.createMidiClipFromARANotes();
        CHECK (f.ui->messages.contains ("No MIDI notes were found by the plugin!"));
        CHECK (dynamic_cast<ClipOwner*> (clip.getTrack())->getClips().size() == 1);
    }
}

//==============================================================================
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/clips/WarpTimeRenderJob.h"

TEST_CASE ("WaveAudioClip: warp markers")
{
    WaveClipFixture f;
    auto& clip = f.addClip (f.sine ("two.wav", 2.0), 0.0, 2.0);

    auto warp = clip.getWarpTimeManager();
    REQUIRE (warp != nullptr);
    CHECK (clip.getWarpTimeManager() == warp);
    CHECK (f.engine->getWarpTimeManagerRegistry().getObjects().contains (warp.get()));

    SUBCASE ("a new list pins the start and the end of the source")
    {
        REQUIRE (warp->getMarkers().size() == 2);
        CHECK (warp->getMarkers()[0]->warpTime.get() == 0.0);
        CHECK (warp->getMarkers()[1]->sourceTime.get() == doctest::Approx (2.0));
        CHECK (warp->getWarpEndMarkerTime() == doctest::Approx (2.0));
        CHECK (clip.state.getChildWithName (IDs::WARPTIME).getChildWithName (IDs::WARPMARKERS).getNumChildren() == 2);
    }

    SUBCASE ("ranges are cut at the markers and end at the last one")
    {
        warp->resetMarkers();
        warp->moveMarker (1, 3.0);
        CHECK (warp->insertMarker (0.5, 1.0) == 1);

        auto pieces = [&] (double s, double e)
        {
            juce::StringArray text;

            for (auto r : warp->getMarkersInRange (quorvalen::core::TimeRange (TimePosition::fromSeconds (s), TimePosition::fromSeconds (e))))
                text.add (juce::String (r.getStart().inSeconds()) + "-" + juce::String (r.getEnd().inSeconds()));

            return text.joinIntoString (" ");
        };

        CHECK (pieces (0.5, 2.5) == "0.5-1 1-2.5");
        CHECK (pieces (0.5, 5.0) == "0.5-1 1-3");
        CHECK (pieces (4.0, 5.0) == "");
    }

    SUBCASE ("warp times map linearly between markers; moves keep stretches inside 0.1 ... 20")
    {
        warp->insertMarker (1.0, 1.5);
        CHECK (warp->warpTime (0.75) == doctest::Approx (0.5));
        CHECK (warp->warpTime (1.75) == doctest::Approx (1.5));

        CHECK (warp->moveMarker (1, 0.01) == doctest::Approx (0.10001));   // would squeeze the first piece to 0.01
        CHECK (warp->moveMarker (1, 1.99999) == doctest::Approx (2.0 - 0.10001));
        CHECK (warp->moveMarker (7, 1.0) == 1.0);                           // no such marker
    }
}

TEST_CASE ("WaveAudioClip: segment lists from warp markers")
{
    WaveClipFixture f;
    auto& clip = f.addClip (f.sine ("two.wav", 2.0), 0.0, 2.0);
    auto warp = clip.getWarpTimeManager();
    warp->insertMarker (1.0, 1.5);   // the first second plays over 1.5 s, the second over 0.5 s

    auto list = AudioSegmentList::create (clip);
    REQUIRE (list != nullptr);
    REQUIRE (list->segments.size() == 2);
    CHECK (list->crossfadeLength == doctest::Approx (0.01));

    const auto& a = list->segments.getReference (0);
    const auto& b = list->segments.getReference (1);
    CHECK (a.start == 0.0);
    CHECK (a.length == doctest::Approx (1.51));
    CHECK (a.startSample == 0);
    CHECK (a.lengthInSamples == 44394);
    CHECK (a.speedRatio == doctest::Approx (2.0 / 3.0));
    CHECK (a.fadeOut);
    CHECK (b.start == doctest::Approx (1.5));
    CHECK (b.length == doctest::Approx (0.5));
    CHECK (b.startSample == 44100);
    CHECK (b.lengthInSamples == 44100);
    CHECK (b.speedRatio == doctest::Approx (2.0));
    CHECK (b.fadeIn);
    CHECK (b.followedBySilence);
}

TEST_CASE ("WaveAudioClip: warped clips render their source through the markers")
{
    WaveClipFixture f;
    const auto file = f.sine ("two.wav", 2.0);

    SUBCASE ("the hash follows the order of the markers")
    {
        auto setMarkers = [] (Clip& c, std::initializer_list<std::pair<double, double>> points)
        {
            juce::ValueTree warpState (IDs::WARPTIME), markers (IDs::WARPMARKERS);
            warpState.appendChild (markers, nullptr);

            for (auto [s, w] : points)
            {
                juce::ValueTree m (IDs::WARPMARKER);
                m.setProperty (IDs::sourceTime, s, nullptr);
                m.setProperty (IDs::warpTime, w, nullptr);
                markers.appendChild (m, nullptr);
            }

            c.state.appendChild (warpState, nullptr);
        };

        auto& a = f.addClip (file, 0.0, 2.0, WaveClipFixture::props ({ { IDs::warpTime, true }, { IDs::proxyAllowed, 0 } }));
        auto& b = f.addClip (file, 0.0, 2.0, WaveClipFixture::props ({ { IDs::warpTime, true }, { IDs::proxyAllowed, 0 } }));
        setMarkers (a, { { 0.0, 0.0 }, { 1.0, 2.0 } });
        setMarkers (b, { { 0.0, 0.0 }, { 2.0, 1.0 } });
        CHECK (a.getContentHash() != b.getContentHash());
    }

    SUBCASE ("a warped clip plays a render made by a warp job")
    {
        auto& clip = f.addClip (file, 0.0, 2.0, WaveClipFixture::props ({ { IDs::warpTime, true } }));
        REQUIRE (clip.needsRenderedSource());
        auto job = clip.getSourceRenderJob();
        REQUIRE (dynamic_cast<WarpTimeRenderJob*> (job.get()) != nullptr);
        CHECK (job->getJobName() == "Warping: Bass");
        const auto renderFile = clip.getCurrentSourceFile();
        CHECK (renderFile.getFileName().startsWith ("render_"));
        job = nullptr;

        REQUIRE (pumpUntil ([&] { return clip.getSourceRenderJob() == nullptr; }, 20000));
        CHECK_FALSE (clip.hasLastSourceRenderFailed());
        CHECK (AudioFile (*f.engine, renderFile).getSampleRate() == 44100.0);
        CHECK (AudioFile (*f.engine, renderFile).getLength().inSeconds() == doctest::Approx (2.0).epsilon (0.05));
    }

    SUBCASE ("without proxies a warped clip plays its file")
    {
        auto& clip = f.addClip (file, 0.0, 2.0, WaveClipFixture::props ({ { IDs::warpTime, true }, { IDs::proxyAllowed, 0 } }));
        CHECK_FALSE (clip.needsRenderedSource());
        CHECK (clip.getCurrentSourceFile() == file);
    }
}

TEST_CASE ("WaveAudioClip: a failed source render is recorded and not retried until the source is refreshed")
{
    WaveClipFixture f;
    const auto file = f.sine ("a.wav", 0.5);

    // A plain file where the edit's temporary folder should be: no render can be written.
    const auto tempFolder = f.edit->getTempDirectory (false);
    REQUIRE (tempFolder.getParentDirectory().createDirectory());
    REQUIRE (tempFolder.replaceWithText ("in the way"));

    auto& clip = f.addClip (file, 0.0, 0.5, WaveClipFixture::props ({ { IDs::isReversed, true } }));
    REQUIRE (clip.getSourceRenderJob() != nullptr);
    REQUIRE (pumpUntil ([&] { return clip.getSourceRenderJob() == nullptr; }, 10000));

    CHECK (clip.hasLastSourceRenderFailed());
    CHECK_FALSE (clip.getCurrentSourceFile().existsAsFile());

    // The failed render is not started again on its own ...
    clip.useRenderedSourceIfNeeded();
    CHECK (clip.getSourceRenderJob() == nullptr);

    // ... but refreshing the source clears the failure and tries once more.
    REQUIRE (tempFolder.deleteFile());
    clip.refreshSourceFile();
    CHECK_FALSE (clip.hasLastSourceRenderFailed());
    REQUIRE (pumpUntil ([&] { return clip.getSourceRenderJob() == nullptr && clip.getCurrentSourceFile().existsAsFile(); }, 10000));
    CHECK_FALSE (clip.hasLastSourceRenderFailed());
}
