#include <doctest/doctest.h>

#include "engine/plugins/internal/FreezePointPlugin.h"
#include "engine/plugins/internal/TextPlugin.h"
#include "engine/plugins/internal/VCAPlugin.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A test plug-in that counts the track-property notifications and flushes it
        gets and owns one parameter, "gain", from construction. */
    struct CountingPlugin : public TestPlugin
    {
        explicit CountingPlugin (PluginCreationInfo info) : TestPlugin (info)
        {
            addParam ("gain", "Gain", { 0.0f, 1.0f });
        }

        ~CountingPlugin() override  { notifyListenersOfDeletion(); }

        void trackPropertiesChanged() override       { ++numTrackPropertyChanges; }
        void flushPluginStateToValueTree() override  { ++numFlushes; TestPlugin::flushPluginStateToValueTree(); }

        int numTrackPropertyChanges = 0, numFlushes = 0;
    };

    /** The counting plug-in registered under a chosen type name. */
    template <const char* const& typeName>
    struct TypedPlugin : public CountingPlugin
    {
        static inline const char* xmlTypeName = typeName;
        using CountingPlugin::CountingPlugin;
        juce::String getPluginType() override   { return xmlTypeName; }
    };

    inline const char* const gainTypeName = "gainTest";
    inline const char* const volumeTypeName = "volume";

    using GainPlugin = TypedPlugin<gainTypeName>;

    /** A plug-in that also owns macros. */
    struct MacroPlugin : public GainPlugin,
                         public MacroParameterElement
    {
        static inline const char* xmlTypeName = "macroTest";

        explicit MacroPlugin (PluginCreationInfo info)
            : GainPlugin (info), MacroParameterElement (info.edit, info.state) {}

        ~MacroPlugin() override  { notifyListenersOfDeletion(); }

        juce::String getPluginType() override   { return xmlTypeName; }
    };

    juce::ValueTree pluginState (const char* type, const juce::String& name = {})
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, type, nullptr);

        if (name.isNotEmpty())
            v.setProperty (IDs::name, name, nullptr);

        return v;
    }

    struct TrackPluginFixture : public EngineWithRecordedMessages
    {
        TrackPluginFixture()
        {
            auto& pm = engine->getPluginManager();
            pm.createBuiltInType<GainPlugin>();
            pm.createBuiltInType<MacroPlugin>();
        }

        std::unique_ptr<Edit> makeEdit (const juce::ValueTree& state = juce::ValueTree (IDs::EDIT))
        {
            auto edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            return edit;
        }

        static CountingPlugin& add (Track& t, const char* type = gainTypeName, const juce::String& name = {})
        {
            auto p = t.pluginList.insertPlugin (pluginState (type, name), -1);
            REQUIRE (p != nullptr);
            auto* typed = dynamic_cast<CountingPlugin*> (p.get());
            REQUIRE (typed != nullptr);
            return *typed;
        }
    };
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track plug-ins: the chain follows the node and the queries find its plug-ins")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    auto* automation = edit->insertNewAutomationTrack ({ audio->itemID, {} }, nullptr);
    REQUIRE (audio != nullptr);
    REQUIRE (automation != nullptr);

    auto& first = add (*audio, gainTypeName, "first");
    auto& second = add (*audio, gainTypeName, "second");

    const auto plugins = audio->getAllPlugins();
    REQUIRE (plugins.size() == 2);
    CHECK (plugins[0] == &first);
    CHECK (plugins[1] == &second);
    CHECK (audio->containsPlugin (&first));
    CHECK_FALSE (automation->containsPlugin (&first));
    CHECK (getTrackContainingPlugin (*edit, &second) == audio);
    CHECK (second.getOwnerTrack() == audio);
    CHECK (second.getOwnerList() == &audio->pluginList);

    // A plug-in node moved to the master track's node moves between the chains.
    auto* master = edit->getMasterTrack();
    REQUIRE (master != nullptr);
    REQUIRE (master->pluginList.insertPlugin (second.state, -1) != nullptr);
    CHECK (audio->getAllPlugins().size() == 1);
    CHECK (master->containsPlugin (&second));
    CHECK (getTrackContainingPlugin (*edit, &second) == master);

    // Kinds that keep no chain never build one from their node.
    automation->state.appendChild (pluginState (gainTypeName), nullptr);
    CHECK (automation->getAllPlugins().isEmpty());

    // Mirror updates reach the plug-ins of the tracks' own chains.
    edit->sendMirrorUpdateToAllPlugins (first);
    CHECK (first.mastersSeen.contains (&first));
    CHECK (second.mastersSeen.contains (&first));

    // Flushing asks every plug-in of the chain to write its state.
    audio->flushStateToValueTree();
    CHECK (first.numFlushes == 1);
    CHECK (second.numFlushes == 0); // now on the master track
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track plug-ins: insert plug-ins and toggling bypass skip the routing kinds")
{
    // A folder track, as only folders hold VCA plug-ins.
    auto edit = makeEdit();
    auto* track = edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (track != nullptr);

    CHECK_FALSE (track->hasInsertPlugins());

    auto vcaPlugin = track->pluginList.insertPlugin (VCAPlugin::create(), -1);
    auto textPlugin = track->pluginList.insertPlugin (TextPlugin::create(), -1);
    REQUIRE (dynamic_cast<VCAPlugin*> (vcaPlugin.get()) != nullptr);
    REQUIRE (dynamic_cast<TextPlugin*> (textPlugin.get()) != nullptr);
    auto& vca = *vcaPlugin;
    auto& text = *textPlugin;
    CHECK_FALSE (track->hasInsertPlugins());

    // Only the volume-and-pan and VCA plug-ins: nothing to toggle.
    auto volumePlugin = track->pluginList.insertPlugin (pluginState (volumeTypeName, {}), -1);
    REQUIRE (dynamic_cast<VolumeAndPanPlugin*> (volumePlugin.get()) != nullptr);
    auto& volume = *volumePlugin;
    CHECK (track->hasInsertPlugins()); // a volume plug-in is an insert
    track->toggleAllPluginsEnabled();
    CHECK (vca.isEnabled());
    CHECK (volume.isEnabled());

    // The text plug-in can be bypassed: it and the new insert take part.
    auto& insert = add (*track, gainTypeName);
    auto& fixed = add (*track, gainTypeName);
    fixed.state.setProperty ("noDisable", true, nullptr);

    track->toggleAllPluginsEnabled();  // some are enabled: all candidates off
    CHECK_FALSE (text.isEnabled());
    CHECK_FALSE (insert.isEnabled());
    CHECK (fixed.isEnabled());
    CHECK (vca.isEnabled());
    CHECK (volume.isEnabled());

    track->toggleAllPluginsEnabled();  // none enabled: all candidates on
    CHECK (text.isEnabled());
    CHECK (insert.isEnabled());

    insert.setEnabled (false);
    track->toggleAllPluginsEnabled();  // one still enabled: all off again
    CHECK_FALSE (text.isEnabled());
    CHECK_FALSE (insert.isEnabled());
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track plug-ins: each kind of track refuses what it cannot hold")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    auto* folder = edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (audio != nullptr);
    REQUIRE (folder != nullptr);

    auto freezePoint = [] { return FreezePointPlugin::create(); };

    // An audio track takes no VCA and one freeze point, which may move within it.
    CHECK (audio->pluginList.insertPlugin (VCAPlugin::create(), -1) == nullptr);
    auto first = audio->pluginList.insertPlugin (freezePoint(), -1);
    CHECK (first != nullptr);
    CHECK (audio->pluginList.insertPlugin (freezePoint(), -1) == nullptr);
    CHECK (audio->canContainPlugin (first.get()));
    CHECK (audio->canContainPlugin (nullptr));

    // The volume plug-in of a track is the last one of its chain.
    CHECK (audio->getVolumePlugin() == nullptr);
    audio->pluginList.insertPlugin (pluginState (volumeTypeName), -1);
    auto second = audio->pluginList.insertPlugin (pluginState (volumeTypeName), -1);
    CHECK (audio->getVolumePlugin() == second.get());

    // A folder takes a VCA but no freeze point.
    CHECK (folder->pluginList.insertPlugin (VCAPlugin::create(), -1) != nullptr);
    CHECK_FALSE (folder->canContainPlugin (first.get()));
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track plug-ins: switching processing off reaches the plug-ins of nested tracks")
{
    auto edit = makeEdit();
    auto* folder = edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (folder != nullptr);
    auto* inner = edit->insertNewAudioTrack ({ folder->itemID, {} }, nullptr);
    REQUIRE (inner != nullptr);
    REQUIRE (inner->getParentFolderTrack() == folder);

    auto& folderPlugin = add (*folder, gainTypeName);
    auto& innerPlugin = add (*inner, gainTypeName);
    innerPlugin.state.removeProperty (IDs::process, nullptr);

    folder->process = false;
    CHECK_FALSE (folderPlugin.isProcessingEnabled());
    CHECK_FALSE (innerPlugin.isProcessingEnabled());
    CHECK (innerPlugin.state.hasProperty (IDs::process));

    // Switching the inner track off and the folder back on: the inner plug-in stays off.
    inner->process = false;
    folder->process = true;
    CHECK (folderPlugin.isProcessingEnabled());
    CHECK_FALSE (innerPlugin.isProcessingEnabled());

    inner->process = true;
    CHECK (innerPlugin.isProcessingEnabled());
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track plug-ins: name and colour changes reach the plug-ins once per message cycle")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    REQUIRE (audio != nullptr);
    auto& p = add (*audio);
    const int before = p.numTrackPropertyChanges;

    audio->setName ("Lead");
    audio->colour = juce::Colours::red;
    audio->hidden = true;

    CHECK (pumpUntil ([&] { return p.numTrackPropertyChanges > before; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    CHECK (p.numTrackPropertyChanges == before + 1);
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track lanes: parameters are listed with macros in both orders")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    REQUIRE (audio != nullptr);

    auto& plain = add (*audio);
    auto p = audio->pluginList.insertPlugin (pluginState (MacroPlugin::xmlTypeName), -1);
    auto* withMacros = dynamic_cast<MacroPlugin*> (p.get());
    REQUIRE (withMacros != nullptr);
    auto* macro = withMacros->getMacroParameterListForWriting().createMacroParameter();
    REQUIRE (macro != nullptr);

    auto* plainGain = plain.getAutomatableParameter (0);
    auto* macroGain = withMacros->getAutomatableParameter (0);

    const juce::Array<AutomatableParameter*> listed { plainGain, macroGain, macro };
    CHECK (audio->getAllAutomatableParams() == listed);

    juce::Array<AutomatableParameter*> visited;
    audio->visitAllAutomatableParams ([&] (AutomatableParameter& param) { visited.add (&param); });
    CHECK (visited == juce::Array<AutomatableParameter*> { plainGain, macro, macroGain });
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track modifiers: the kinds that keep them list their parameters after the plug-ins")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    REQUIRE (audio != nullptr);
    auto* lane = edit->insertNewAutomationTrack ({ audio->itemID, {} }, nullptr);
    REQUIRE (lane != nullptr);

    CHECK (lane->getModifierList() == nullptr);
    REQUIRE (edit->getTempoTrack() != nullptr);
    CHECK (edit->getTempoTrack()->getModifierList() != nullptr);

    if (auto* marker = edit->getMarkerTrack())
        CHECK (marker->getModifierList() == nullptr);
    REQUIRE (edit->getMasterTrack() != nullptr);
    CHECK (edit->getMasterTrack()->getModifierList() != nullptr);
    REQUIRE (audio->getModifierList() != nullptr);
    CHECK (audio->getModifierList()->state == audio->state.getChildWithName (IDs::MODIFIERS));

    auto& plugin = add (*audio);
    auto modifier = audio->getModifierList()->insertModifier (juce::ValueTree (IDs::LFO), -1, nullptr);
    REQUIRE (modifier != nullptr);
    REQUIRE (modifier->getNumAutomatableParameters() > 0);

    juce::Array<AutomatableParameter*> expected { plugin.getAutomatableParameter (0) };

    for (auto* param : modifier->getAutomatableParameters())
        expected.add (param);

    CHECK (audio->getAllAutomatableParams() == expected);

    juce::Array<AutomatableParameter*> visited;
    audio->visitAllAutomatableParams ([&] (AutomatableParameter& param) { visited.add (&param); });
    CHECK (visited == expected);

    CHECK (getTrackContainingModifier (*edit, modifier.get()) == audio);

    // A modifier's parameter can be shown in a lane like a plug-in's.
    auto* modifierParam = modifier->getAutomatableParameter (0);
    lane->setCurrentlyShownAutoParam (modifierParam);
    CHECK (lane->getShownParameter() == modifierParam);

    // Removing the modifier's node takes it out of the list and out of the queries.
    audio->getModifierList()->state.removeChild (modifier->state, nullptr);
    CHECK (audio->getAllAutomatableParams().size() == 1);
    CHECK (getTrackContainingModifier (*edit, modifier.get()) == nullptr);
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track lanes: the shown parameter is stored, refreshed and hidden with its source")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    REQUIRE (audio != nullptr);
    auto* lane = edit->insertNewAutomationTrack ({ audio->itemID, {} }, nullptr);
    REQUIRE (lane != nullptr);

    auto& plugin = add (*audio);
    auto gain = plugin.getAutomatableParameterByID ("gain");
    REQUIRE (gain != nullptr);

    SUBCASE ("showing a parameter stores its owner and ID; the same again adds no undo step")
    {
        audio->setCurrentlyShownAutoParam (gain);
        CHECK (audio->state[IDs::currentAutoParamPluginID].toString() == plugin.itemID.toString());
        CHECK (audio->state[IDs::currentAutoParamTag].toString() == "gain");
        CHECK (audio->getShownParameter() == gain.get());

        auto& um = edit->getUndoManager();
        um.beginNewTransaction();
        audio->setCurrentlyShownAutoParam (gain);
        CHECK (um.getNumActionsInCurrentTransaction() == 0);

        audio->setCurrentlyShownAutoParam (nullptr);
        CHECK (audio->getShownParameter() == nullptr);
        CHECK_FALSE (audio->currentAutoParamPluginID.get().isValid());
        CHECK (audio->currentAutoParamTag.get().isEmpty());
    }

    SUBCASE ("a choice naming no parameter leaves the lane empty until one appears")
    {
        audio->state.setProperty (IDs::currentAutoParamTag, "missing", nullptr);
        audio->state.setProperty (IDs::currentAutoParamPluginID, plugin.itemID.toVar(), nullptr);
        CHECK (audio->getShownParameter() == nullptr);
        CHECK (audio->state[IDs::currentAutoParamTag].toString() == "missing");

        audio->state.setProperty (IDs::currentAutoParamTag, "gain", nullptr);
        CHECK (audio->getShownParameter() == gain.get());
    }

    SUBCASE ("deleting the plug-in deletes an automation track showing it and clears other lanes")
    {
        audio->setCurrentlyShownAutoParam (gain);
        lane->setCurrentlyShownAutoParam (gain);
        const auto laneID = lane->itemID;

        plugin.deleteFromParent();

        CHECK (findTrackForID (*edit, laneID) == nullptr);
        CHECK (audio->getShownParameter() == nullptr);
        CHECK_FALSE (audio->currentAutoParamPluginID.get().isValid());
        CHECK (audio->currentAutoParamTag.get().isEmpty());
    }

    SUBCASE ("an unrelated source leaves the lanes alone")
    {
        lane->setCurrentlyShownAutoParam (gain);
        audio->hideAutomatableParametersForSource (EditItemID::fromRawID (987654));
        lane->hideAutomatableParametersForSource (EditItemID::fromRawID (987654));
        CHECK (findTrackForID (*edit, lane->itemID) == lane);
        CHECK (lane->getShownParameter() == gain.get());
    }
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track lanes: a stored choice shows once its plug-in exists after loading or adding")
{
    juce::ValueTree plugin = pluginState (gainTypeName);
    plugin.setProperty (IDs::id, 500, nullptr);

    juce::ValueTree track (IDs::TRACK);
    track.setProperty (IDs::id, 400, nullptr);
    track.setProperty (IDs::currentAutoParamPluginID, 500, nullptr);
    track.setProperty (IDs::currentAutoParamTag, "gain", nullptr);
    track.appendChild (plugin, nullptr);

    SUBCASE ("loaded with the edit")
    {
        juce::ValueTree state (IDs::EDIT);
        state.appendChild (track, nullptr);
        auto edit = makeEdit (state);
        auto* t = findTrackForID (*edit, EditItemID::fromRawID (400));
        REQUIRE (t != nullptr);
        REQUIRE (t->getShownParameter() != nullptr);
        CHECK (t->getShownParameter()->paramID == "gain");
        CHECK (t->getShownParameter()->automatableEditElement.itemID == EditItemID::fromRawID (500));
    }

    SUBCASE ("added to a live edit")
    {
        auto edit = makeEdit();
        edit->state.appendChild (track, nullptr);
        auto* t = findTrackForID (*edit, EditItemID::fromRawID (400));
        REQUIRE (t != nullptr);
        REQUIRE (t->getShownParameter() != nullptr);
        CHECK (t->getShownParameter()->paramID == "gain");
    }
}

TEST_CASE_FIXTURE (TrackPluginFixture, "Track lanes: inserting space moves automation and keeps the level across the gap")
{
    auto edit = makeEdit();
    auto* audio = getAudioTracks (*edit).getFirst();
    REQUIRE (audio != nullptr);
    auto& plugin = add (*audio);
    auto gain = plugin.getAutomatableParameterByID ("gain");
    auto& curve = gain->getCurve();
    auto* um = &edit->getUndoManager();

    const auto points = [&curve]
    {
        std::vector<std::pair<double, float>> result;

        for (int i = 0; i < curve.getNumPoints(); ++i)
            result.emplace_back (curve.getPointTime (i).inSeconds(), curve.getPointValue (i));

        return result;
    };

    using Points = std::vector<std::pair<double, float>>;

    SUBCASE ("a gap inside a ramp holds the ramp's level at the insertion time")
    {
        curve.addPoint (TimePosition::fromSeconds (1.0), 0.0f, 0.0f, um);
        curve.addPoint (TimePosition::fromSeconds (5.0), 1.0f, 0.0f, um);

        audio->insertSpaceIntoTrack (TimePosition::fromSeconds (3.0), TimeDuration::fromSeconds (2.0));
        CHECK (points() == Points { { 1.0, 0.0f }, { 3.0, 0.5f }, { 5.0, 0.5f }, { 7.0, 1.0f } });
    }

    SUBCASE ("space after the last point of a flat curve changes nothing")
    {
        curve.addPoint (TimePosition::fromSeconds (1.0), 0.3f, 0.0f, um);
        audio->insertSpaceIntoTrack (TimePosition::fromSeconds (4.0), TimeDuration::fromSeconds (2.0));
        CHECK (points() == Points { { 1.0, 0.3f } });
    }

    SUBCASE ("a point at the insertion time moves with the later ones")
    {
        curve.addPoint (TimePosition::fromSeconds (2.0), 0.4f, 0.0f, um);
        curve.addPoint (TimePosition::fromSeconds (6.0), 0.4f, 0.0f, um);
        audio->insertSpaceIntoTrack (TimePosition::fromSeconds (2.0), TimeDuration::fromSeconds (1.0));
        CHECK (points() == Points { { 3.0, 0.4f }, { 7.0, 0.4f } });
    }
}
