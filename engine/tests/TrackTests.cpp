#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree makeTrackNode (const juce::Identifier& type, int id, const juce::String& name)
    {
        juce::ValueTree v (type);
        v.setProperty (IDs::id, id, nullptr);
        v.setProperty (IDs::name, name, nullptr);
        return v;
    }

    struct TrackFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);

        /** An edit holding A (audio), F (folder with B and C) and D, besides its fixed tracks. */
        std::unique_ptr<Edit> makeNestedEdit()
        {
            juce::ValueTree state (IDs::EDIT);
            state.appendChild (makeTrackNode (IDs::TRACK, 1, "A"), nullptr);
            auto folder = makeTrackNode (IDs::FOLDERTRACK, 2, "F");
            folder.appendChild (makeTrackNode (IDs::TRACK, 3, "B"), nullptr);
            folder.appendChild (makeTrackNode (IDs::TRACK, 4, "C"), nullptr);
            state.appendChild (folder, nullptr);
            state.appendChild (makeTrackNode (IDs::TRACK, 5, "D"), nullptr);

            auto edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            return edit;
        }

        static Track& track (Edit& edit, int id)
        {
            auto* t = findTrackForID (edit, EditItemID::fromRawID ((std::uint64_t) id));
            REQUIRE (t != nullptr);
            return *t;
        }

        /** The names of the user tracks (not the fixed ones) in walk order. */
        static juce::StringArray userTrackNames (const juce::Array<Track*>& tracks)
        {
            juce::StringArray names;

            for (auto* t : tracks)
                if (t->isAudioTrack() || t->isFolderTrack() || t->isAutomationTrack())
                    names.add (t->getName());

            return names;
        }
    };

    /** A track kind whose mute and solo answers a test sets directly. */
    struct ScriptedTrack : public Track
    {
        ScriptedTrack (Edit& e, const juce::ValueTree& v) : Track (e, v, false) {}
        ~ScriptedTrack() override  { notifyListenersOfDeletion(); }

        juce::String getSelectableDescription() override     { return "scripted"; }
        bool isMuted (bool indirect) const override          { return indirect ? mutedIndirectly || muted : muted; }
        bool isSolo (bool indirect) const override           { return indirect ? soloedIndirectly || soloed : soloed; }
        bool isSoloIsolate (bool indirect) const override    { return indirect ? isolatedIndirectly || isolated : isolated; }

        bool muted = false, mutedIndirectly = false;
        bool soloed = false, soloedIndirectly = false;
        bool isolated = false, isolatedIndirectly = false;
    };

    /** A track item at a fixed position. */
    struct PlacedItem : public TrackItem
    {
        PlacedItem (Edit& e, ClipPosition p) : TrackItem (e, EditItemID::fromRawID (77), Type::midi), position (p) {}
        juce::String getSelectableDescription() override  { return "item"; }
        ClipPosition getPosition() const override         { return position; }
        ClipPosition position;
    };
}

TEST_CASE_FIXTURE (TrackFixture, "Track list: walk order, indices, siblings and counts over nested tracks")
{
    auto edit = makeNestedEdit();

    CHECK (userTrackNames (getAllTracks (*edit)) == juce::StringArray ("A", "F", "B", "C", "D"));
    CHECK (userTrackNames (getTopLevelTracks (*edit)) == juce::StringArray ("A", "F", "D"));

    // The five fixed tracks come first, in type order, then the user's tracks.
    const auto all = getAllTracks (*edit);
    REQUIRE (all.size() == 10);
    CHECK (getTotalNumTracks (*edit) == 10);
    CHECK (countTrackStates (edit->state) == 10);
    CHECK (all[0]->isArrangerTrack());
    CHECK (all[1]->isChordTrack());
    CHECK (all[2]->isMarkerTrack());
    CHECK (all[3]->isTempoTrack());
    CHECK (all[4]->isMasterTrack());
    CHECK (edit->getMasterTrack() == all[4]);

    auto& a = track (*edit, 1);
    auto& f = track (*edit, 2);
    auto& b = track (*edit, 3);
    auto& c = track (*edit, 4);
    auto& d = track (*edit, 5);

    int expectedIndex = 5;

    for (auto* t : { &a, &f, &b, &c, &d })
        CHECK (t->getIndexInEditTrackList() == expectedIndex++);

    struct SiblingCase { Track* from; int delta; bool sameParent; Track* expected; };

    const SiblingCase cases[] =
    {
        { &b, +1, true,  &c },
        { &c, +1, true,  nullptr },
        { &b, -1, false, &f },
        { &d, +1, false, nullptr },
        { &f, -1, true,  &a },
        { &a, +2, true,  &d }
    };

    for (auto& sc : cases)
    {
        CAPTURE (sc.from->getName());
        CAPTURE (sc.delta);
        CHECK (sc.from->getSiblingTrack (sc.delta, sc.sameParent) == sc.expected);
    }

    CHECK (b.getParentTrack() == &f);
    CHECK (b.getParentFolderTrack() == &f);
    CHECK (b.isNestedIn (f));
    CHECK (! f.isNestedIn (f));
    CHECK (a.getParentTrack() == nullptr);
    CHECK (f.getAllSubTracks (false) == juce::Array<Track*> (&b, &c));
    CHECK (f.getAllAudioSubTracks (true).size() == 2);
    CHECK (a.getSubTrackList() == nullptr);

    SUBCASE ("a visitor that says stop ends the walk before the folder's contents")
    {
        juce::StringArray visited;
        const bool completed = edit->getTrackList()->visitAllRecursive ([&] (Track& t)
        {
            visited.add (t.getName());
            return &t != &f;
        });

        CHECK (! completed);
        CHECK (visited.contains ("F"));
        CHECK (! visited.contains ("B"));
        CHECK (! visited.contains ("D"));
    }

    SUBCASE ("an empty visitor is a programming error once there are tracks")
    {
        CHECK_THROWS_AS (edit->getTrackList()->visitAllRecursive ({}), std::bad_function_call);
    }

    SUBCASE ("IDs are found in walk order, not in the order asked")
    {
        CHECK (findTracksForIDs (*edit, { d.itemID, a.itemID }) == juce::Array<Track*> (&a, &d));
        CHECK (findTrackForState (*edit, b.state) == &b);
        CHECK (findTrackForState (*edit, b.state.createCopy()) == nullptr);
        CHECK (containsTrack (*edit, c));
    }

    SUBCASE ("insert points next to a track and at a node")
    {
        const TrackInsertPoint firstInFolder (b, true);
        CHECK (firstInFolder.parentTrackID == f.itemID);
        CHECK (firstInFolder.precedingTrackID.isInvalid());

        const TrackInsertPoint afterLast (c, false);
        CHECK (afterLast.parentTrackID == f.itemID);
        CHECK (afterLast.precedingTrackID == c.itemID);

        const TrackInsertPoint beforeD (d, true);
        CHECK (beforeD.parentTrackID.isInvalid());
        CHECK (beforeD.precedingTrackID == f.itemID);

        const TrackInsertPoint atNode (c.state);
        CHECK (atNode.parentTrackID == f.itemID);
        CHECK (atNode.precedingTrackID == b.itemID);

        juce::ValueTree parent (IDs::EDIT);
        parent.appendChild (juce::ValueTree (IDs::TRANSPORT), nullptr);
        auto lone = makeTrackNode (IDs::TRACK, 9, "lone");
        parent.appendChild (lone, nullptr);
        const TrackInsertPoint noTrackBefore (lone);
        CHECK (noTrackBefore.precedingTrackID.isInvalid());
        CHECK (noTrackBefore.parentTrackID.isInvalid());
    }
}

TEST_CASE_FIXTURE (TrackFixture, "Track list: nodes added, moved and removed keep their objects in step")
{
    auto edit = makeNestedEdit();
    auto& a = track (*edit, 1);
    auto& f = track (*edit, 2);
    auto& b = track (*edit, 3);
    auto& d = track (*edit, 5);

    SUBCASE ("an automation node under an audio track makes and removes the sub-track list")
    {
        auto automationNode = juce::ValueTree (IDs::AUTOMATIONTRACK);
        a.state.appendChild (automationNode, &edit->getUndoManager());

        REQUIRE (a.getSubTrackList() != nullptr);
        REQUIRE (a.getSubTrackList()->size() == 1);
        auto* automation = a.getSubTrackList()->getObjects().getFirst();
        CHECK (automation->isAutomationTrack());
        CHECK (automation->getParentTrack() == &a);
        CHECK (automation->getParentFolderTrack() == nullptr);
        CHECK (automation->getSiblingTrack (1, true) == nullptr);
        CHECK (automation->itemID.isValid());

        // Other track tags alone do not keep the list.
        a.state.appendChild (juce::ValueTree (IDs::MARKERTRACK), nullptr);
        a.state.removeChild (automationNode, &edit->getUndoManager());
        CHECK (a.getSubTrackList() == nullptr);
    }

    SUBCASE ("a track moved between folders while held keeps its object and marks both folders")
    {
        auto* g = edit->insertNewFolderTrack (TrackInsertPoint ({}, d.itemID), nullptr);
        REQUIRE (g != nullptr);
        auto* folderF = dynamic_cast<FolderTrack*> (&f);
        REQUIRE (folderF != nullptr);
        SelectionManager sm (edit->engine);
        folderF->generateCollectionClips (sm);
        REQUIRE_FALSE (folderF->areCollectionClipsStale());

        edit->moveTrack (&b, TrackInsertPoint (g->itemID, {}));

        CHECK (findTrackForState (*edit, b.state) == &b);
        CHECK (b.getParentFolderTrack() == g);
        CHECK (g->getAllSubTracks (false) == juce::Array<Track*> (&b));
        CHECK (folderF->areCollectionClipsStale());
        CHECK (g->areCollectionClipsStale());
        CHECK (userTrackNames (getAllTracks (*edit)) == juce::StringArray ("A", "F", "C", "D", "Folder 2", "B"));
    }

    SUBCASE ("a folder cannot be moved into itself")
    {
        const auto before = edit->state.createXml()->toString();
        edit->moveTrack (&f, TrackInsertPoint (b.itemID, {}));
        CHECK (edit->state.createXml()->toString() == before);
    }

    SUBCASE ("moving down after a later sibling, and up after an earlier one")
    {
        edit->moveTrack (&a, TrackInsertPoint ({}, d.itemID));
        CHECK (userTrackNames (getTopLevelTracks (*edit)) == juce::StringArray ("F", "D", "A"));

        edit->moveTrack (&a, TrackInsertPoint ({}, f.itemID));
        CHECK (userTrackNames (getTopLevelTracks (*edit)) == juce::StringArray ("F", "A", "D"));
    }

    SUBCASE ("a node removed after its track was released gets a new object when it returns")
    {
        juce::WeakReference<Selectable> weak (&d);
        auto node = d.state;
        edit->deleteTrack (&d);
        CHECK (weak.get() == nullptr);
        CHECK (findTrackForID (*edit, EditItemID::fromRawID (5)) == nullptr);

        edit->getUndoManager().undo();
        auto* restored = findTrackForState (*edit, node);
        REQUIRE (restored != nullptr);
        CHECK (restored->getName() == "D");
    }

    SUBCASE ("new tracks sort behind the fixed tracks once the message loop runs")
    {
        edit->insertNewAudioTrack ({}, nullptr);
        CHECK (edit->state.getChild (0).hasType (IDs::TRACK));

        REQUIRE (pumpUntil ([&] { return ! edit->state.getChild (0).hasType (IDs::TRACK); }));
        CHECK (edit->state.getChild (edit->state.indexOf (edit->getMasterTrack()->state) + 1).hasType (IDs::TRACK));
    }

    SUBCASE ("the track limit refuses further tracks")
    {
        const auto limit = engine->getEngineBehaviour().getEditLimits().maxNumTracks;

        while (getTotalNumTracks (*edit) < limit)
            REQUIRE (edit->insertNewAudioTrack ({}, nullptr) != nullptr);

        const auto children = edit->state.getNumChildren();
        CHECK (edit->insertNewAudioTrack ({}, nullptr) == nullptr);
        CHECK (edit->state.getNumChildren() == children);
    }
}

TEST_CASE ("Track list: sorting by type is stable and moves only what is out of place")
{
    juce::ValueTree parent (IDs::EDIT);
    parent.appendChild (juce::ValueTree (IDs::TRACK), nullptr);
    parent.appendChild (juce::ValueTree (IDs::MASTERTRACK), nullptr);
    parent.appendChild (juce::ValueTree (IDs::TRANSPORT), nullptr);
    parent.appendChild (juce::ValueTree (IDs::TEMPOTRACK), nullptr);
    parent.appendChild (juce::ValueTree (IDs::FOLDERTRACK), nullptr);

    juce::UndoManager um;
    sortTrackStatesByType (parent, &um);

    juce::StringArray order;

    for (const auto& c : parent)
        order.add (c.getType().toString());

    CHECK (order == juce::StringArray ("TRANSPORT", "TEMPOTRACK", "MASTERTRACK", "TRACK", "FOLDERTRACK"));

    CHECK (um.canUndo());
    um.clearUndoHistory();
    sortTrackStatesByType (parent, &um);
    CHECK (! um.canUndo());
}

TEST_CASE_FIXTURE (TrackFixture, "Track: names, tags, automation mode and image follow the node")
{
    auto edit = makeNestedEdit();
    auto& a = track (*edit, 1);
    auto& um = edit->getUndoManager();

    SUBCASE ("names are kept to 64 characters, counted as characters not bytes")
    {
        a.setName (juce::String::repeatedString ("x", 70));
        CHECK (a.getName() == juce::String::repeatedString ("x", 64));

        juce::String wide;

        for (int i = 0; i < 64; ++i)
            wide += juce::String::charToString ((juce::juce_wchar) 0x1F600);

        a.setName (wide);
        CHECK (a.getName() == wide);
        CHECK (a.getName().getNumBytesAsUTF8() == 256);

        um.beginNewTransaction();
        um.clearUndoHistory();
        a.setName (wide);
        CHECK (! um.canUndo());
    }

    SUBCASE ("tags are stored joined by bars with spaces as underscores")
    {
        a.state.setProperty (IDs::tags, "rock_n|roll", nullptr);
        CHECK (a.getTags() == juce::StringArray ("rock n", "roll"));

        a.setTags ({ "a b", "c" });
        CHECK (a.state[IDs::tags].toString() == "a_b|c");
        CHECK (a.getTags() == juce::StringArray ("a b", "c"));

        a.setTags ({});
        CHECK (a.getTags().isEmpty());
    }

    SUBCASE ("automation mode reads its four names, anything else as latch")
    {
        CHECK (a.automationMode.get() == AutomationMode::read);

        struct ModeCase { const char* text; AutomationMode expected; };

        for (auto mc : { ModeCase { "read", AutomationMode::read }, ModeCase { "touch", AutomationMode::touch },
                         ModeCase { "latch", AutomationMode::latch }, ModeCase { "write", AutomationMode::write },
                         ModeCase { "Touch", AutomationMode::latch }, ModeCase { "", AutomationMode::latch } })
        {
            CAPTURE (mc.text);
            a.state.setProperty (IDs::automationMode, mc.text, nullptr);
            CHECK (a.automationMode.get() == mc.expected);
        }

        a.automationMode = AutomationMode::write;
        CHECK (a.state[IDs::automationMode].toString() == "write");
    }

    SUBCASE ("defaults of a bare node; only audio and folder tracks keep an image")
    {
        CHECK (a.process.get());
        CHECK (! a.hidden.get());
        CHECK (a.colour.get() == juce::Colour());
        CHECK (a.state.getChildWithName (IDs::MODIFIERS).isValid());
        CHECK (! edit->getMarkerTrack()->state.getChildWithName (IDs::MODIFIERS).isValid());

        a.setImageIdOrData ("stock:guitar");
        CHECK (a.imageChanged);
        CHECK (a.state[IDs::imageIdOrData].toString() == "stock:guitar");

        auto* marker = edit->getMarkerTrack();
        marker->setImageIdOrData ("stock:guitar");
        CHECK (! marker->state.hasProperty (IDs::imageIdOrData));
    }

    SUBCASE ("a lane whose source goes is cleared; an automation track showing it is deleted")
    {
        a.currentAutoParamPluginID = EditItemID::fromRawID (42);
        a.currentAutoParamTag = "gain";
        a.hideAutomatableParametersForSource (EditItemID::fromRawID (41));
        CHECK (a.currentAutoParamTag.get() == "gain");

        a.hideAutomatableParametersForSource (EditItemID::fromRawID (42));
        CHECK (a.currentAutoParamPluginID.get().isInvalid());
        CHECK (a.currentAutoParamTag.get().isEmpty());

        auto* automation = edit->insertNewAutomationTrack (TrackInsertPoint (a.itemID, {}), nullptr);
        REQUIRE (automation != nullptr);
        automation->currentAutoParamTag = "42";
        automation->hideAutomatableParametersForSource (EditItemID::fromRawID (42));
        CHECK (a.getSubTrackList() == nullptr);
    }
}

TEST_CASE_FIXTURE (TrackFixture, "Track: mute and solo indicators and audibility")
{
    auto edit = makeNestedEdit();
    auto node = makeTrackNode (IDs::TRACK, 50, "scripted");
    Track::Ptr holder (new ScriptedTrack (*edit, node));
    auto& t = *dynamic_cast<ScriptedTrack*> (holder.get());

    SUBCASE ("muted through its folder and soloed itself")
    {
        t.mutedIndirectly = true;
        t.soloed = true;
        CHECK (t.getMuteSoloIndicators() == (Track::muteImplied | Track::soloOn));
    }

    SUBCASE ("solo-isolated while no track is soloed")
    {
        t.isolated = true;
        CHECK (! edit->areAnyTracksSolo());
        CHECK (t.getMuteSoloIndicators() == Track::soloIsolateOn);

        t.isolated = false;
        t.isolatedIndirectly = true;
        CHECK (t.getMuteSoloIndicators() == 0);
    }

    SUBCASE ("audibility")
    {
        CHECK (t.isAudibleInMix (false));
        CHECK (! t.isAudibleInMix (true));
        t.isolatedIndirectly = true;
        CHECK (t.isAudibleInMix (true));
        t.muted = true;
        CHECK (! t.isAudibleInMix (false));
        // Isolated only through an enclosing track, with nothing soloed: no solo flags.
        CHECK (t.getMuteSoloIndicators() == Track::muteOn);
    }
}

TEST_CASE ("Track items: kinds, tags and suggested names")
{
    struct TextCase { const char* text; TrackItem::Type expected; };

    for (auto tc : { TextCase { "wave", TrackItem::Type::wave }, TextCase { "Wave", TrackItem::Type::noType },
                     TextCase { "sequencer", TrackItem::Type::step }, TextCase { "barsBeatsMarker", TrackItem::Type::marker },
                     TextCase { "absoluteMarker", TrackItem::Type::marker }, TextCase { "timesig", TrackItem::Type::timeSig },
                     TextCase { "container", TrackItem::Type::container }, TextCase { "", TrackItem::Type::noType } })
    {
        CAPTURE (tc.text);
        CHECK (TrackItem::stringToType (tc.text) == tc.expected);
    }

    for (int value = 6; value <= 10; ++value)
        CHECK (TrackItem::clipTypeToXMLType ((TrackItem::Type) value).isNull());

    struct TagCase { TrackItem::Type type; const char* tag; const char* name; };

    for (auto tc : { TagCase { TrackItem::Type::wave, "AUDIOCLIP", "New Audio Clip" },
                     TagCase { TrackItem::Type::step, "STEPCLIP", "New Step Clip" },
                     TagCase { TrackItem::Type::marker, "MARKERCLIP", "New Marker" },
                     TagCase { TrackItem::Type::chord, "CHORDCLIP", "" },
                     TagCase { TrackItem::Type::arranger, "ARRANGERCLIP", "New Arranger" },
                     TagCase { TrackItem::Type::container, "CONTAINERCLIP", "New Container Clip" } })
    {
        CAPTURE (tc.tag);
        CHECK (TrackItem::clipTypeToXMLType (tc.type).toString() == tc.tag);
        CHECK (TrackItem::xmlTypeToClipType (tc.tag) == tc.type);
        CHECK (TrackItem::getSuggestedNameForNewItem (tc.type) == tc.name);
    }

    CHECK (TrackItem::xmlTypeToClipType ("TRACK") == TrackItem::Type::noType);
    CHECK (TrackItem::getSuggestedNameForNewItem (TrackItem::Type::pitch).isEmpty());
}

TEST_CASE_FIXTURE (TrackFixture, "Track items: positions in beats at a constant tempo")
{
    auto edit = makeNestedEdit();
    auto& tempo = *edit->getTempoSequence().getTempo (0);
    tempo.set (BeatPosition(), 120.0, 0.0f, false);
    edit->getTempoSequence().rebuildTempoSections();

    PlacedItem item (*edit, { TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)),
                              TimeDuration::fromSeconds (0.5) });

    CHECK (item.getStartBeat().inBeats() == doctest::Approx (2.0));
    CHECK (item.getEndBeat().inBeats() == doctest::Approx (6.0));
    CHECK (item.getBeatRange().getStart().inBeats() == doctest::Approx (2.0));
    CHECK (item.getBeatRange().getEnd().inBeats() == doctest::Approx (6.0));
    CHECK (item.getLengthInBeats().inBeats() == doctest::Approx (4.0));
    CHECK (item.getContentStartBeat().inBeats() == doctest::Approx (1.0));
    CHECK (item.getOffsetInBeats().inBeats() == doctest::Approx (1.0));
    CHECK (item.getTimeOfRelativeBeat (BeatDuration::fromBeats (2.0)).inSeconds() == doctest::Approx (2.0));
    CHECK (item.getBeatOfRelativeTime (TimeDuration::fromSeconds (0.5)).inBeats() == doctest::Approx (3.0));
}

TEST_CASE_FIXTURE (TrackFixture, "Edit: a new edit gets an audio track and the fixed tracks once")
{
    const auto file = temp.folder.getChildFile ("fixed.quorvalenedit");
    auto edit = createEmptyEdit (*engine, file);
    REQUIRE (edit != nullptr);

    CHECK (getAudioTracks (*edit).size() == 1);
    CHECK (getTotalNumTracks (*edit) == 6);
    REQUIRE (edit->getMarkerTrack() != nullptr);
    CHECK (edit->getMarkerTrack()->getName() == "Marker");
    CHECK (edit->getTempoTrack()->state[IDs::name].toString() == "Global");
    CHECK (! edit->getUndoManager().canUndo());

    for (auto* t : getAllTracks (*edit))
        CHECK (t->audible.load());

    EditFileOperations ops (*edit);
    REQUIRE (ops.save (false, true, false));

    auto loaded = loadEditFromFile (*engine, file, Edit::editing);
    REQUIRE (loaded != nullptr);
    CHECK (getTotalNumTracks (*loaded) == 6);
    CHECK (getAudioTracks (*loaded).size() == 1);
}

TEST_CASE_FIXTURE (TrackFixture, "Edit: a loaded track whose ID is already taken gets a new one")
{
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (makeTrackNode (IDs::TRACK, 7, "first"), nullptr);
    state.appendChild (makeTrackNode (IDs::TRACK, 7, "second"), nullptr);

    auto edit = createEditFromState (*engine, state, {}, Edit::editing);
    REQUIRE (edit != nullptr);

    const auto tracks = getAudioTracks (*edit);
    REQUIRE (tracks.size() == 2);
    CHECK (tracks[0]->itemID.getRawID() == 7);
    CHECK (tracks[1]->itemID != tracks[0]->itemID);
    CHECK (EditItemID::fromID (tracks[1]->state) == tracks[1]->itemID);
}

TEST_CASE_FIXTURE (TrackFixture, "Fixed tracks: fixed names and one type each")
{
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (makeTrackNode (IDs::CHORDTRACK, 40, "My Chords"), nullptr);
    state.appendChild (makeTrackNode (IDs::ARRANGERTRACK, 41, "Renamed"), nullptr);
    state.appendChild (makeTrackNode (IDs::MARKERTRACK, 42, "Renamed"), nullptr);
    auto edit = createEditFromState (*engine, state, {}, Edit::editing);
    REQUIRE (edit != nullptr);

    struct Case { Track* track; const char* name; const char* description; };
    const Case cases[] =
    {
        { edit->getArrangerTrack(), "Arranger", "Arranger" },
        { edit->getMarkerTrack(),   "Marker",   "Marker" },
        { edit->getMasterTrack(),   "Master",   "Master Track" },
        { edit->getTempoTrack(),    "Tempo",    "Global Track" },
        { edit->getChordTrack(),    "Chord",    "Chord Track" },
    };

    for (auto& c : cases)
    {
        REQUIRE (c.track != nullptr);
        CAPTURE (c.name);
        CHECK (c.track->getName() == c.name);
        CHECK (c.track->getSelectableDescription() == c.description);

        const int typeAnswers = (int) c.track->isAudioTrack() + (int) c.track->isAutomationTrack() + (int) c.track->isFolderTrack()
                                 + (int) c.track->isMarkerTrack() + (int) c.track->isTempoTrack() + (int) c.track->isChordTrack()
                                 + (int) c.track->isArrangerTrack() + (int) c.track->isMasterTrack();
        CHECK (typeAnswers == 1);
    }
}
