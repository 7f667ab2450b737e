#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/EditClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/UIBehaviour.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct AlertRecorder : public UIBehaviour
    {
        void showWarningAlert (const juce::String& title, const juce::String& message) override
        {
            alerts.add (title + ": " + message);
        }

        juce::StringArray alerts;
    };

    /** A project holding a source edit (10 s at 120 bpm, two tracks, one edit clip
        playing a nested edit) and an open edit at 60 bpm with one audio track. */
    struct EditClipFixture
    {
        ScopedTempFolder temp;
        AlertRecorder* ui = new AlertRecorder();
        std::unique_ptr<Engine> engine = std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder),
                                                                   std::unique_ptr<UIBehaviour> (ui),
                                                                   std::make_unique<HeadlessEngineBehaviour>());
        Project::Ptr project = new Project (*engine, 0x1a2b, temp.folder.getChildFile ("songs/songs.qvproject"));
        ProjectItem::Ptr nestedItem, sourceItem;
        std::unique_ptr<Edit> edit;

        EditClipFixture()
        {
            (void) project->getProjectFolder().createDirectory();
            engine->getProjectManager().addOpenProject (project);

            nestedItem = addEditItem ("nested.qvledit", "Nested", R"(<EDIT lastSignificantChange="10"><TRACK id="31"/></EDIT>)");
            sourceItem = addEditItem ("source.qvledit", "Source",
                                      "<EDIT lastSignificantChange=\"200\"><TEMPOSEQUENCE><TEMPO bpm=\"120\"/>"
                                      "<TIMESIG numerator=\"3\" denominator=\"4\"/></TEMPOSEQUENCE>"
                                      "<PITCHSEQUENCE><PITCH pitch=\"62\"/></PITCHSEQUENCE>"
                                      "<TRACK id=\"11\"><EDITCLIP source=\"" + nestedItem->getID().toString() + "\"/></TRACK>"
                                      "<TRACK id=\"12\"/></EDIT>");

            juce::ValueTree state (IDs::EDIT);
            state.setProperty (IDs::projectID, ProjectItemID (0x1a2b, 0x777).toString(), nullptr);
            edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            edit->ensureNumberOfAudioTracks (1);
            edit->getTempoSequence().getTempo (0)->bpm = 60.0;
        }

        ~EditClipFixture()
        {
            edit.reset();
            engine->getProjectManager().removeOpenProject (project.get());
        }

        ProjectItem::Ptr addEditItem (const char* fileName, const char* name, const juce::String& content, double length = 10.0)
        {
            auto f = project->getProjectFolder().getChildFile (fileName);
            REQUIRE (f.replaceWithText (content));
            auto item = project->createNewItem (f, "edit", name, {}, 0, false);
            REQUIRE (item != nullptr);
            item->setLength (length);
            return item;
        }

        AudioTrack& track()     { return *getAudioTracks (*edit).getFirst(); }

        juce::ValueTree makeNode (const juce::String& source, double start = 0.0, double length = 10.0)
        {
            juce::ValueTree v (IDs::EDITCLIP);
            v.setProperty (IDs::name, "Drums", nullptr);
            v.setProperty (IDs::start, start, nullptr);
            v.setProperty (IDs::length, length, nullptr);

            if (source.isNotEmpty())
                v.setProperty (IDs::source, source, nullptr);

            return v;
        }

        EditClip* add (const juce::ValueTree& v)
        {
            track().state.appendChild (v, nullptr);

            for (auto* c : track().getClips())
                if (c->state == v)
                    return dynamic_cast<EditClip*> (c);

            return nullptr;
        }

        EditClip& addClip (const juce::String& source, double start = 0.0, double length = 10.0)
        {
            auto* c = add (makeNode (source, start, length));
            REQUIRE (c != nullptr);
            // Let the deferred source refresh run.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return *c;
        }
    };
}

TEST_CASE_FIXTURE (EditClipFixture, "Edit clip: follows its source edit and the edits nested below it")
{
    auto& clip = addClip (sourceItem->getID().toString());

    CHECK (clip.getSelectableDescription() == "Edit Clip - \"Drums\"");
    CHECK_FALSE (clip.isMidi());
    REQUIRE (clip.getEditSnapshot() != nullptr);
    CHECK (clip.getEditSnapshot()->itemID == sourceItem->getID());
    CHECK (clip.getSourceDuration().inSeconds() == 10.0);
    CHECK (clip.getUnrenderedFile() == sourceItem->getSourceFile());
    CHECK (clip.needsRenderedSource());

    // The source edit and the nested one, each listened to once.
    REQUIRE (clip.getReferencedEdits().size() == 2);
    CHECK (clip.getReferencedEdits().contains (EditSnapshot::getEditSnapshot (*engine, nestedItem->getID()).get()));

    // The first setting of the source selects all the source edit's tracks.
    CHECK (EditItemID::listToString (clip.getRenderOptions().getTrackIDs()) == "11,12");
    CHECK (clip.state[IDs::renderTracks].toString() == "11, 12");
    CHECK (clip.state[IDs::renderType].toString() == "0");
    CHECK (clip.getClipStatusMessage() == "");

    // The hash is the snapshots' change stamps and the render settings.
    const auto expected = (juce::int64) (0x200 ^ 0x10) ^ (juce::int64) clip.getRenderOptions().getHash();
    CHECK (clip.getContentHash() == expected);

    // The clip now points at the render file of that hash in the edit's temporary folder.
    CHECK (clip.getCurrentSourceFile().getFileName() == "render_" + juce::String (expected) + ".wav");
    CHECK (clip.isUsingFile (AudioFile (*engine, clip.getCurrentSourceFile())));
    CHECK_FALSE (clip.isUsingFile (AudioFile (*engine, temp.folder.getChildFile ("other.wav"))));

    // Reversal toggles bits into the hash on the next recomputation.
    clip.isReversed = true;
    clip.generateHash();
    CHECK (clip.getContentHash() == (expected ^ 768));
    clip.isReversed = false;
    clip.generateHash();
    CHECK (clip.getContentHash() == expected);

    // A snapshot whose edit was saved with a new change stamp changes the hash.
    auto nested = EditSnapshot::getEditSnapshot (*engine, nestedItem->getID());
    nested->lastModifiedTime = 0x30;
    nested->listeners.call ([&] (EditSnapshot::Listener& l) { l.editChanged (*nested); });
    CHECK (clip.getContentHash() == (expected ^ 0x10 ^ 0x30));

    // Switching rendering off.
    clip.state.setProperty (IDs::renderEnabled, false, nullptr);
    CHECK_FALSE (clip.needsRenderedSource());
    CHECK (clip.getClipStatusMessage() == "Rendering disabled");
    clip.getRenderOptions().setTrackIDs ({});
    CHECK_FALSE (clip.state.hasProperty (IDs::renderTracks));
    CHECK (clip.getClipStatusMessage() == "No tracks selected to render");

    // Removing the clip stops it listening.
    auto source = clip.getEditSnapshot();
    track().state.removeChild (clip.state, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    CHECK (source->listeners.isEmpty());
}

TEST_CASE_FIXTURE (EditClipFixture, "Edit clip: sources that are missing or not edits")
{
    struct Case { juce::String source; const char* status; };
    const Case cases[] = {
        { {}, "No source set" },
        { "zz", "No source set" },
        { ProjectItemID (0x1a2b, 0x4444).toString(), "No tracks selected to render" },   // unknown item
    };

    for (auto& c : cases)
    {
        CAPTURE (c.source);
        auto& clip = addClip (c.source);

        CHECK (clip.getClipStatusMessage() == c.status);
        CHECK (clip.getSourceDuration().inSeconds() == 0.0);
        CHECK_FALSE (clip.needsRenderedSource());
        CHECK (clip.getCurrentSourceFile() == juce::File());

        // Without a snapshot the clip describes a 5 s render at its render settings.
        const auto info = clip.getWaveInfo();
        CHECK (info.sampleRate == 44100.0);
        CHECK (info.lengthInSamples == 5 * 44100);
        CHECK (info.numChannels == 2);
        CHECK (info.bitsPerSample == 32);
    }

    CHECK (ui->alerts.isEmpty());
}

TEST_CASE_FIXTURE (EditClipFixture, "Edit clip: the edit file itself is no audio file")
{
    // Before its first render the clip's current file is the referenced edit's file.
    struct Probe : public EditClip
    {
        using EditClip::EditClip;
        void setCurrentFile (const juce::File& f)   { sourceFile = f; }
    };

    Clip::Ptr holder = new Probe (makeNode ({}), edit->createNewItemID(), track(), {});
    auto& probe = static_cast<Probe&> (*holder);

    for (auto* name : { "a.qvledit", "b.quorvalenedit", "c.QVLEDIT" })
    {
        CAPTURE (name);
        probe.setCurrentFile (temp.folder.getChildFile (name));
        CHECK (probe.getAudioFile().getHash() == 0);
        CHECK (probe.getAudioFile().getFile() == juce::File());
    }

    const auto wav = temp.folder.getChildFile ("render_1.wav");
    probe.setCurrentFile (wav);
    CHECK (probe.getAudioFile().getFile() == wav);
    CHECK (probe.getAudioFile().getHash() != 0);
}

TEST_CASE_FIXTURE (EditClipFixture, "Edit clip: creation refuses edits that cannot play here")
{
    SUBCASE ("a source edit that contains this edit through a nested edit clip")
    {
        auto outer = addEditItem ("outer.qvledit", "Outer",
                                  "<EDIT><TRACK id=\"1\"><EDITCLIP source=\"" + edit->getProjectItemID().toString()
                                    + "\"/></TRACK></EDIT>");
        CHECK (add (makeNode (outer->getID().toString())) == nullptr);
        CHECK (ui->alerts == juce::StringArray ("Can't Import Edit: You can't add an Edit which contains this Edit as a clip to itself"));
    }

    SUBCASE ("the edit itself")
    {
        auto self = addEditItem ("self.qvledit", "Self", "<EDIT/>");
        edit->setProjectItemID (self->getID());
        CHECK (add (makeNode (self->getID().toString())) == nullptr);
        CHECK (ui->alerts.size() == 1);
    }

    SUBCASE ("a source file that is no edit")
    {
        auto broken = addEditItem ("broken.qvledit", "Broken", "not an edit");
        CHECK (add (makeNode (broken->getID().toString())) == nullptr);
        CHECK (ui->alerts == juce::StringArray ("Can't Import Edit: Unable to load Edit from source file"));
    }

    SUBCASE ("an item without length is not checked")
    {
        auto empty = addEditItem ("empty.qvledit", "Empty", "not an edit", 0.0);
        CHECK (add (makeNode (empty->getID().toString())) != nullptr);
        CHECK (ui->alerts.isEmpty());
    }
}

TEST_CASE_FIXTURE (EditClipFixture, "Edit clip: loop info and length follow the source edit's tempo")
{
    // A source set after the clip was made stretches the clip: 10 s at 120 bpm
    // played in an edit at 60 bpm lasts 20 s.
    auto& clip = addClip ({}, 2.0, 10.0);
    CHECK_FALSE (clip.autoTempo.get());
    clip.state.setProperty (IDs::source, sourceItem->getID().toString(), nullptr);

    CHECK (clip.getPosition().getStart().inSeconds() == doctest::Approx (2.0));
    CHECK (clip.getPosition().getLength().inSeconds() == doctest::Approx (20.0));
    CHECK (clip.autoTempo.get());

    auto& loop = clip.getLoopInfo();
    CHECK (loop.getNumBeats() == doctest::Approx (20.0));
    CHECK (loop.getNumerator() == 3);
    CHECK (loop.getDenominator() == 4);
    CHECK (loop.getRootNote() == 62);

    struct Case { const char* what; double sourceTempo, destTempo, sourceLength, expectedLength; };
    const Case cases[] = {
        { "source too fast", 400.0, 60.0, 10.0, 7.0 },
        { "stretched", 30.0, 60.0, 10.0, 5.0 },
        { "capped at 48 hours", 120.0, 60.0, 100000.0, 172800.0 - 2.0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.what);
        clip.setPosition ({ TimeRange (TimePosition::fromSeconds (2.0), TimePosition::fromSeconds (9.0)), {} });
        clip.getEditSnapshot()->tempo = c.sourceTempo;
        clip.getEditSnapshot()->length = c.sourceLength;
        edit->getTempoSequence().getTempo (0)->bpm = c.destTempo;
        clip.updateLoopInfoFromSource (true);
        CHECK (clip.getPosition().getLength().inSeconds() == doctest::Approx (c.expectedLength));
    }
}

TEST_CASE_FIXTURE (EditClipFixture, "Render options: track list and hash")
{
    juce::ValueTree state ("RENDER");
    RenderOptions options (*engine, state, nullptr);
    CHECK (options.sampleRate.get() == 44100.0);
    const auto initial = options.getHash();

    options.setTrackIDs ({ EditItemID::fromRawID (5), EditItemID::fromRawID (9) });
    CHECK (state[IDs::renderTracks].toString() == "5, 9");
    CHECK (options.getTrackIDs().size() == 2);
    CHECK (options.getHash() == (initial ^ 5 ^ 9));

    // Selected tracks and clips share one bit of the hash.
    options.setSelected (true);
    options.updateHash();
    CHECK (options.getHash() == (initial ^ 5 ^ 9));
    options.selectedClips = false;
    options.updateHash();
    CHECK (options.getHash() == (initial ^ 5 ^ 9 ^ (1 << 12)));

    options.setTrackIDs ({});
    CHECK_FALSE (state.hasProperty (IDs::renderTracks));
    CHECK (options.getTrackIDs().isEmpty());
}
