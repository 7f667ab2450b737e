#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"

#include <map>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Counts, per plug-in name, how often the edit told it that loading finished. */
    std::map<juce::String, int> loadCompletedCalls;

    struct LoadCountingPlugin : public TestPlugin
    {
        static inline const char* xmlTypeName = "loadCounter";
        using TestPlugin::TestPlugin;
        ~LoadCountingPlugin() override                  { notifyListenersOfDeletion(); }
        juce::String getPluginType() override           { return xmlTypeName; }
        void editLoadCompleted() override               { ++loadCompletedCalls[state[IDs::name].toString()]; }
    };
}

TEST_CASE ("Edit loading: every plug-in hears once that the edit has finished loading")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    engine->getPluginManager().createBuiltInType<LoadCountingPlugin>();
    loadCompletedCalls.clear();

    juce::ValueTree saved;

    {
        auto edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
        auto* track = getAudioTracks (*edit).getFirst();
        REQUIRE (track != nullptr);

        juce::ValueTree onTrack (IDs::PLUGIN);
        onTrack.setProperty (IDs::type, LoadCountingPlugin::xmlTypeName, nullptr);
        onTrack.setProperty (IDs::name, "track", nullptr);
        track->pluginList.insertPlugin (onTrack, 0);

        juce::ValueTree onMaster (onTrack.createCopy());
        onMaster.setProperty (IDs::name, "master", nullptr);
        edit->getMasterPluginList().insertPlugin (onMaster, 0);

        // Plug-ins added to an edit that has already loaded are not told again.
        CHECK (loadCompletedCalls.empty());
        edit->flushState();
        saved = edit->state.createCopy();
    }

    auto loaded = createEditFromState (*engine, saved, {}, Edit::editing);
    REQUIRE (loaded != nullptr);
    CHECK_FALSE (loaded->isLoading());
    CHECK (loadCompletedCalls == std::map<juce::String, int> { { "master", 1 }, { "track", 1 } });
}
