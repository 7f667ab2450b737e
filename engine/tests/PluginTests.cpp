#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct PluginFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;

        PluginFixture()
        {
            engine->getPluginManager().createBuiltInType<TestPlugin>();
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        PluginCache& cache()        { return edit->getPluginCache(); }
        PluginList& master()        { return edit->getMasterPluginList(); }

        TestPlugin& make (const juce::ValueTree& v)
        {
            auto p = cache().getPluginFor (v);
            REQUIRE (p != nullptr);
            held.add (p);
            return *dynamic_cast<TestPlugin*> (p.get());
        }

        TestPlugin& make (const juce::String& name = {})   { return make (makeTestPluginState (name)); }

        juce::StringArray namesIn (const PluginList& list) const
        {
            juce::StringArray names;

            for (auto* p : list.getPlugins())
                names.add (p->getName());

            return names;
        }

        Plugin::Array held;
    };
}

TEST_CASE ("Plugin: construction writes only the enabled default and reads the remembered window")
{
    PluginFixture f;

    auto v = makeTestPluginState();
    v.setProperty (IDs::windowX, 120, nullptr);
    auto& p = f.make (v);

    CHECK (v.getProperty (IDs::enabled).equals (true));
    CHECK (p.isEnabled());

    for (auto id : { IDs::process, IDs::frozen, IDs::masterPluginID, IDs::sidechainSourceID, IDs::quickParamName })
        CHECK_FALSE (v.hasProperty (id));

    CHECK (v.hasProperty (IDs::id));
    CHECK (p.itemID == EditItemID::fromVar (v[IDs::id]));
    CHECK (p.windowState->lastWindowBounds == juce::Rectangle<int> (120, 0, 1, 1));
    CHECK (p.processing.get());
    CHECK_FALSE (p.isFrozen());

    SUBCASE ("a stored disabled state is kept")
    {
        auto d = makeTestPluginState();
        d.setProperty (IDs::enabled, false, nullptr);
        CHECK_FALSE (f.make (d).isEnabled());
    }
}

TEST_CASE ("Plugin: flushing writes window properties only while bounds are remembered")
{
    PluginFixture f;
    auto& p = f.make();

    p.flushPluginStateToValueTree();
    CHECK_FALSE (p.state.hasProperty (IDs::windowX));
    CHECK_FALSE (p.state.hasProperty (IDs::windowLocked));

    p.windowState->lastWindowBounds = { 30, 40, 300, 200 };
    p.windowState->windowLocked = true;
    p.flushPluginStateToValueTree();
    CHECK ((int) p.state[IDs::windowX] == 30);
    CHECK ((int) p.state[IDs::windowY] == 40);
    CHECK ((bool) p.state[IDs::windowLocked]);
}

TEST_CASE ("Plugin: enabling, freezing and the processing time")
{
    PluginFixture f;

    struct Case { bool allowsDisabling; bool request; bool expected; };

    for (auto c : { Case { true, false, false }, Case { true, true, true },
                    Case { false, false, true }, Case { false, true, true } })
    {
        auto v = makeTestPluginState();
        v.setProperty ("noDisable", ! c.allowsDisabling, nullptr);
        auto& p = f.make (v);
        p.cpuUsageMs = 3.0;
        p.setEnabled (c.request);

        CAPTURE (c.allowsDisabling);
        CAPTURE (c.request);
        CHECK (p.isEnabled() == c.expected);
        CHECK ((bool) v[IDs::enabled] == c.expected);
        CHECK (p.cpuUsageMs.load() == doctest::Approx (c.expected ? 3.0 : 0.0));
    }

    auto& p = f.make();
    p.cpuUsageMs = 2.0;
    p.setFrozen (true);
    CHECK ((bool) p.state[IDs::frozen]);
    CHECK (p.cpuUsageMs.load() == 0.0);

    // Undo brings the previous enabled state back.
    f.edit->getUndoManager().beginNewTransaction();
    p.setEnabled (false);
    f.edit->getUndoManager().undo();
    CHECK (p.isEnabled());
}

TEST_CASE ("Plugin: channel names and defaults of the base")
{
    PluginFixture f;
    auto& p = f.make ("Delay");

    juce::StringArray ins, outs;
    p.getChannelNames (&ins, &outs);
    CHECK (ins == juce::StringArray ("Left", "Right"));
    CHECK (outs == juce::StringArray ("Left", "Right"));
    p.getChannelNames (nullptr, nullptr);

    CHECK (p.getNumOutputChannelsGivenInputs (7) == 2);
    CHECK (p.getTooltipText() == "Delay$genericfilter");
    CHECK (p.getVendorName() == "Quorvalen");
    CHECK (p.getIdentifierText() == "testPlugin");
    CHECK (p.acceptsAudioInput());
    CHECK_FALSE (p.producesAudioWithoutInput());
}

TEST_CASE ("Plugin: the initialisation count and the processing frame")
{
    PluginFixture f;
    auto& p = f.make();

    CHECK (p.baseClassNeedsInitialising());

    PluginInitialisationInfo info { TimePosition(), 48000.0, 256 };
    p.baseClassInitialise (info);
    p.baseClassInitialise (info);
    CHECK_FALSE (p.baseClassNeedsInitialising());
    CHECK (p.numInitialise == 1);
    CHECK (p.numInitialiseWithoutStopping == 1);
    CHECK (p.numReset == 1); // the first call changed the format from the 44100/512 defaults
    CHECK (p.cpuUsageScale == doctest::Approx (48.0 / 256.0));

    info.blockSizeSamples = 512;
    p.baseClassInitialise (info);
    CHECK (p.numInitialise == 2);
    CHECK (p.numReset == 2);
    CHECK (p.initialiseCount.load() == 3);

    p.baseClassDeinitialise();
    p.baseClassDeinitialise();
    CHECK (p.numDeinitialise == 0);
    p.baseClassDeinitialise();
    CHECK (p.numDeinitialise == 1);
    CHECK (p.cpuUsageScale == 0.0);

    // More releases than preparations never drive the count below zero.
    p.baseClassDeinitialise();
    CHECK (p.initialiseCount.load() == 0);
    CHECK (p.numDeinitialise == 1);
    CHECK (p.baseClassNeedsInitialising());

    SUBCASE ("the same format as the defaults initialises without a reset")
    {
        auto& q = f.make();
        q.baseClassInitialise ({ TimePosition(), 44100.0, 512 });
        CHECK (q.numInitialise == 1);
        CHECK (q.numReset == 0);
    }
}

TEST_CASE ("Plugin: processing time is smoothed, also when processing throws")
{
    PluginFixture f;
    auto& p = f.make();
    p.processingTimeMs = 20;

    PluginRenderContext rc;
    p.applyToBufferWithAutomation (rc);
    CHECK (p.numBlocks == 1);
    const double afterOne = p.cpuUsageMs.load();
    CHECK (afterOne >= 0.2 * 20.0 * 0.9);
    CHECK (afterOne < 20.0);

    p.throwWhileProcessing = true;
    CHECK_THROWS (p.applyToBufferWithAutomation (rc));
    CHECK (p.cpuUsageMs.load() > afterOne);
}

TEST_CASE ("Plugin: quick-control parameter")
{
    PluginFixture f;
    auto& p = f.make();
    auto gain = p.addParam ("gain", "Gain", { 0.0f, 1.0f });
    auto pan = p.addParamWithTextFunctions ("pan", "Pan", { -1.0f, 1.0f },
                                            [] (float v) { return juce::String (v, 1) + " P"; },
                                            [] (const juce::String& s) { return s.getFloatValue(); });

    CHECK (p.getQuickControlParameter() == nullptr);

    p.setQuickControlParameter (pan.get());
    CHECK (p.state[IDs::quickParamName].toString() == "pan");
    CHECK (p.getQuickControlParameter() == pan);
    CHECK (pan->valueToStringFunction (0.5f) == "0.5 P");

    p.quickParamName = "gain";
    CHECK (p.getQuickControlParameter() == gain);

    p.setQuickControlParameter (nullptr);
    CHECK_FALSE (p.state.hasProperty (IDs::quickParamName));
    CHECK (p.getQuickControlParameter() == nullptr);
    CHECK (p.quickControlParameter == nullptr);
}

TEST_CASE ("Plugin: mirroring refuses other kinds and circular or over-long chains")
{
    PluginFixture f;

    auto& a = f.make ("Echo");
    auto& b = f.make ("Echo");
    auto& other = f.make ("Chorus");

    CHECK_FALSE (a.setMasterPlugin (&other));
    CHECK_FALSE (a.masterPluginID.get().isValid());

    CHECK (a.setMasterPlugin (&b));
    CHECK (a.getMasterPlugin() == &b);
    CHECK (a.mastersSeen == juce::Array<Plugin*> { &b });

    // b mirroring a would close a loop.
    CHECK_FALSE (b.setMasterPlugin (&a));
    CHECK_FALSE (b.masterPluginID.get().isValid());

    CHECK (a.setMasterPlugin (nullptr));
    CHECK (a.getMasterPlugin() == nullptr);

    // chain[i] mirrors chain[i + 1]: 20 links from chain[0] to chain[20].
    juce::Array<TestPlugin*> chain;

    for (int i = 0; i < 21; ++i)
        chain.add (&f.make ("Echo"));

    for (int i = 0; i < 20; ++i)
        REQUIRE (chain[i]->setMasterPlugin (chain[i + 1]));

    auto& head = f.make ("Echo");
    auto& previous = f.make ("Echo");
    REQUIRE (head.setMasterPlugin (&previous));

    // One more link makes 21: refused, and the old master stays.
    CHECK_FALSE (head.setMasterPlugin (chain[0]));
    CHECK (head.getMasterPlugin() == &previous);

    // A chain of exactly 20 links is accepted.
    CHECK (head.setMasterPlugin (chain[1]));
}

TEST_CASE ("Plugin cache: one object per node, creation, failures and the purge")
{
    PluginFixture f;
    auto& manager = f.engine->getPluginManager();

    auto v = makeTestPluginState();
    auto p1 = f.cache().getPluginFor (v);
    REQUIRE (p1 != nullptr);
    CHECK (f.cache().getPluginFor (v) == p1);
    CHECK (f.cache().getPluginForID (p1->itemID) == p1);
    CHECK (f.cache().getPluginForID ({}) == nullptr);

    auto copy = f.cache().getPluginFor (v.createCopy());
    CHECK (copy != nullptr);
    CHECK (copy != p1);

    SUBCASE ("unknown types are logged, get an ID and make nothing")
    {
        for (auto type : { "unknownThing", "VST", "TestPlugin" })
        {
            ScopedLogCapture log;
            juce::ValueTree u (IDs::PLUGIN);
            u.setProperty (IDs::type, type, nullptr);

            CHECK (f.cache().getPluginFor (u) == nullptr);
            CHECK (u.hasProperty (IDs::id));
            CHECK (log.getLines().contains ("*** ERROR: Failed to create plugin: " + juce::String (type)));
        }

        CHECK (f.cache().getPluginFor (juce::ValueTree()) == nullptr);
    }

    SUBCASE ("a duplicate registration is refused and stays with the caller")
    {
        const auto before = manager.builtInTypes.size();
        std::unique_ptr<PluginManager::BuiltInType> again = std::make_unique<PluginManager::BuiltInTypeBase<TestPlugin>>();
        manager.createBuiltInType (again);
        CHECK (again != nullptr);
        CHECK (manager.builtInTypes.size() == before);
    }

    SUBCASE ("new plug-ins of a type")
    {
        int created = 0;
        f.cache().pluginCreatedCallback = [&] (const Plugin&) { ++created; };

        auto n = f.cache().createNewPlugin ("testPlugin", {});
        REQUIRE (n != nullptr);
        CHECK (n->state.getProperty (IDs::windowLocked).equals (true));
        CHECK (n->remapOnTempoChange.get());
        CHECK (created == 1);

        CHECK (f.cache().createNewPlugin ("TestPlugin", {}) == nullptr);
        CHECK (f.cache().createNewPlugin ("VST", {}) == nullptr);

        auto s = makeTestPluginState();
        auto fromState1 = f.cache().createNewPluginFromState (s);
        auto fromState2 = f.cache().createNewPluginFromState (s);
        CHECK (fromState1 == fromState2);
        CHECK (created == 3);
    }

    SUBCASE ("the purge releases what only the cache holds")
    {
        juce::WeakReference<Selectable> weakCopy (copy.get());
        copy = nullptr;
        CHECK (weakCopy != nullptr);

        f.cache().purge();
        CHECK (weakCopy == nullptr);
        CHECK (f.cache().getCachedPlugins().contains (p1.get()));

        // A plug-in that is still held stays cached.
        auto again = f.cache().getPluginFor (v);
        CHECK (again == p1);
    }
}

TEST_CASE ("Plugin list: inserting, moving, limits and refusals")
{
    PluginFixture f;
    auto& list = f.master();
    REQUIRE (list.isInitialised());
    CHECK (list.state == f.edit->state.getChildWithName (IDs::MASTERPLUGINS));

    for (auto name : { "A", "B", "C" })
        CHECK (list.insertPlugin (makeTestPluginState (name), -1) != nullptr);

    CHECK (f.namesIn (list) == juce::StringArray ("A", "B", "C"));

    // The first of [A, B, C] moved to index 2: the place is taken before the detach.
    list.insertPlugin (list[0]->state, 2);
    CHECK (f.namesIn (list) == juce::StringArray ("B", "C", "A"));

    list.insertPlugin (list[2]->state, 0);
    CHECK (f.namesIn (list) == juce::StringArray ("A", "B", "C"));

    // The master list holds four with the engine's limits; the fifth is refused silently.
    CHECK (list.insertPlugin (makeTestPluginState ("D"), 99) != nullptr);
    CHECK_FALSE (list.hasRoomForPlugin());
    CHECK (list.insertPlugin (makeTestPluginState ("E"), -1) == nullptr);
    CHECK (list.size() == 4);
    CHECK (f.ui->messages.isEmpty());

    // Every plug-in of the list finds it as its owner list.
    for (auto* p : list.getPlugins())
    {
        CHECK (p->getOwnerList() == &list);
        CHECK (p->getOwnerClip() == nullptr);
    }

    list.removeAllPlugins();
    CHECK (list.size() == 0);
    CHECK (f.edit->state.getChildWithName (IDs::MASTERPLUGINS).getNumChildren() == 0);

    SUBCASE ("a plug-in not allowed in the master list is refused with a message")
    {
        auto v = makeTestPluginState ("M");
        v.setProperty ("notInMaster", true, nullptr);
        CHECK (list.insertPlugin (v, -1) == nullptr);
        CHECK (f.ui->messages == juce::StringArray ("Can't add this kind of plugin to the master list"));
    }

    SUBCASE ("a node that makes no plug-in is refused")
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, "nothingKnown", nullptr);
        CHECK (list.insertPlugin (v, -1) == nullptr);
        CHECK (list.state.getNumChildren() == 0);
    }

    SUBCASE ("undo takes an inserted plug-in out again and the selection follows the insert")
    {
        SelectionManager sm (*f.engine);
        auto& p = f.make ("S");

        f.edit->getUndoManager().beginNewTransaction();
        list.insertPlugin (Plugin::Ptr (&p), -1, &sm);
        CHECK (list.indexOf (&p) == 0);
        CHECK (sm.isSelected (&p));

        f.edit->getUndoManager().undo();
        CHECK (list.size() == 0);
        CHECK_FALSE (sm.isSelected (&p));
    }
}

TEST_CASE ("Plugin list: adding copies from another tree and sorting by list order")
{
    PluginFixture f;
    auto& list = f.master();
    list.insertPlugin (makeTestPluginState ("X"), -1);

    juce::ValueTree source ("PLUGINS");
    source.appendChild (makeTestPluginState ("A"), nullptr);
    source.appendChild (makeTestPluginState ("B"), nullptr);

    SUBCASE ("clear first and at start")
    {
        list.addPluginsFrom (source, true, true);
        CHECK (f.namesIn (list) == juce::StringArray ("A", "B"));
        CHECK (source.getNumChildren() == 2); // copies went in, the source is untouched
    }

    SUBCASE ("at start, keeping what is there")
    {
        list.addPluginsFrom (source, false, true);
        CHECK (f.namesIn (list) == juce::StringArray ("A", "B", "X"));
    }

    SUBCASE ("appending")
    {
        list.addPluginsFrom (source, false, false);
        CHECK (f.namesIn (list) == juce::StringArray ("X", "A", "B"));

        std::vector<Plugin*> plugins { list[2], list[0], list[1] };
        sortPluginsInListOrder (plugins);
        CHECK (plugins == std::vector<Plugin*> { list[0], list[1], list[2] });
    }
}

TEST_CASE ("Plugin: removal from a rack drops the wrapper and the connections that lost an end")
{
    PluginFixture f;

    juce::ValueTree rack (IDs::RACK);
    f.edit->state.appendChild (rack, nullptr);

    for (int i = 0; i < 2; ++i)
    {
        rack.appendChild (juce::ValueTree (IDs::INPUT), nullptr);
        rack.appendChild (juce::ValueTree (IDs::OUTPUT), nullptr);
    }

    auto addInstance = [&] (const juce::String& name)
    {
        juce::ValueTree wrapper (IDs::PLUGININSTANCE);
        auto v = makeTestPluginState (name);
        wrapper.appendChild (v, nullptr);
        rack.appendChild (wrapper, nullptr);
        return &f.make (v);
    };

    auto* kept = addInstance ("Kept");
    auto* removed = addInstance ("Removed");

    auto connect = [&] (EditItemID src, int srcPin, EditItemID dst, int dstPin)
    {
        juce::ValueTree c (IDs::CONNECTION);
        c.setProperty (IDs::src, src.toVar(), nullptr);
        c.setProperty (IDs::srcPin, srcPin, nullptr);
        c.setProperty (IDs::dst, dst.toVar(), nullptr);
        c.setProperty (IDs::dstPin, dstPin, nullptr);
        rack.appendChild (c, nullptr);
        return c;
    };

    const EditItemID rackItself;
    auto inToKept      = connect (rackItself, 1, kept->itemID, 1);
    auto keptToOut     = connect (kept->itemID, 1, rackItself, 1);
    auto keptToRemoved = connect (kept->itemID, 1, removed->itemID, 1);
    auto removedToOut  = connect (removed->itemID, 1, rackItself, 0);
    auto badInputPin   = connect (rackItself, 2, kept->itemID, 2);
    auto badOutputPin  = connect (kept->itemID, 2, rackItself, -1);

    removed->removeFromParent();

    CHECK_FALSE (removed->state.getParent().isValid());
    CHECK (rack.indexOf (kept->state.getParent()) >= 0);

    CHECK (inToKept.getParent() == rack);
    CHECK (keptToOut.getParent() == rack);

    for (auto gone : { keptToRemoved, removedToOut, badInputPin, badOutputPin })
        CHECK_FALSE (gone.getParent().isValid());
}

TEST_CASE ("Plugin: deleting from the parent deselects the plug-in")
{
    PluginFixture f;
    SelectionManager sm (*f.engine);

    auto p = f.master().insertPlugin (makeTestPluginState ("D"), -1);
    REQUIRE (p != nullptr);
    sm.select (p.get());

    p->deleteFromParent();
    CHECK (f.master().size() == 0);
    CHECK_FALSE (sm.isSelected (p.get()));
    CHECK_FALSE (p->state.getParent().isValid());
    CHECK (p->getOwnerList() == &f.master()); // in no track or clip: the master list
}

namespace
{
    struct FreezePointStandIn : public TestPlugin
    {
        static inline const char* xmlTypeName = "freezePoint";
        using TestPlugin::TestPlugin;
        juce::String getPluginType() override   { return xmlTypeName; }
    };
}

TEST_CASE ("Plugin list: the limits depend on the owner")
{
    PluginFixture f;
    auto* audioTrack = getTracksOfType<AudioTrack> (*f.edit, true).getFirst();
    auto* masterTrack = f.edit->getMasterTrack();
    REQUIRE (audioTrack != nullptr);
    REQUIRE (masterTrack != nullptr);

    juce::ValueTree clipState (IDs::AUDIOCLIP);
    clipState.setProperty (IDs::length, 1.0, nullptr);
    audioTrack->state.appendChild (clipState, nullptr);
    REQUIRE (audioTrack->getClips().size() == 1);
    auto* clip = audioTrack->getClips().getFirst();

    struct Case { const char* owner; Track* track; bool clipOwned; int expectedCapacity; };

    for (auto c : { Case { "audio track", audioTrack, false, 16 },
                    Case { "master track", masterTrack, false, 4 },
                    Case { "clip, while its track co-owns the list", audioTrack, true, 5 },
                    Case { "clip alone", nullptr, true, 4 },
                    Case { "no owner", nullptr, false, 4 } })
    {
        CAPTURE (c.owner);
        juce::ValueTree holder ("HOLDER");
        PluginList list (*f.edit);
        list.ownerTrack = c.track;
        list.ownerClip = c.clipOwned ? clip : nullptr;
        list.initialise (holder);

        int inserted = 0;

        while (inserted < 20 && list.insertPlugin (makeTestPluginState(), -1) != nullptr)
            ++inserted;

        CHECK (inserted == c.expectedCapacity);
        CHECK_FALSE (list.hasRoomForPlugin());
    }

    CHECK (f.ui->messages.isEmpty());
}

TEST_CASE ("Plugin list: a folder track refuses the kinds it cannot hold, with a message")
{
    PluginFixture f;
    f.engine->getPluginManager().createBuiltInType<FreezePointStandIn>();

    auto* folder = f.edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (folder != nullptr);

    juce::ValueTree holder ("HOLDER");
    PluginList list (*f.edit);
    list.ownerTrack = folder;
    list.initialise (holder);

    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, FreezePointStandIn::xmlTypeName, nullptr);
    CHECK (list.insertPlugin (v, -1) == nullptr);
    CHECK (f.ui->messages == juce::StringArray ("Can't add this kind of plugin to a folder track"));
    CHECK (list.size() == 0);
}

TEST_CASE ("Plugin: automation follows the start time and each processed block")
{
    PluginFixture f;
    auto& p = f.make();
    auto vol = p.addParam ("vol", "Volume", { 0.0f, 1.0f });

    auto secs = [] (double s) { return TimePosition::fromSeconds (s); };
    vol->getCurve().addPoint (secs (0.0), 0.0f, 0.0f, nullptr);
    vol->getCurve().addPoint (secs (2.0), 1.0f, 0.0f, nullptr);
    REQUIRE (p.numActiveAutomationSources.load() == 1);
    CHECK (p.producesAudioWithoutInput());

    // Preparing at a start time moves the parameter there and builds its stream.
    p.baseClassInitialise ({ secs (1.0), 44100.0, 512 });
    CHECK (vol->getCurrentValue() == doctest::Approx (0.5f));

    PluginRenderContext rc;
    rc.isPlaying = true;
    rc.editTime = TimeRange (secs (1.5), secs (1.6));
    p.applyToBufferWithAutomation (rc);
    CHECK (p.numBlocks == 1);
    CHECK (vol->getCurrentValue() == doctest::Approx (0.75f));
    CHECK (p.timeOfLastProcessedBlock.load() != 0);
}
