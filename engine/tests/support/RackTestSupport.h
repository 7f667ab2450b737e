#pragma once

#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/RackInstance.h"
#include "engine/plugins/internal/RackTypeList.h"

#include <doctest/doctest.h>

namespace quorvalen::engine::test
{

/** A test plug-in whose channel counts come from its node ("numIns", "numOuts";
    two of each by default). */
class ChannelTestPlugin : public TestPlugin
{
public:
    static inline const char* xmlTypeName = "channelTestPlugin";

    using TestPlugin::TestPlugin;

    juce::String getPluginType() override   { return xmlTypeName; }

    void getChannelNames (juce::StringArray* ins, juce::StringArray* outs) override
    {
        if (ins != nullptr)
            for (int i = 0; i < (int) state.getProperty ("numIns", 2); ++i)
                ins->add ("in " + juce::String (i + 1));

        if (outs != nullptr)
            for (int i = 0; i < (int) state.getProperty ("numOuts", 2); ++i)
                outs->add ("out " + juce::String (i + 1));
    }
};

/** A new edit with the test plug-ins registered and helpers for racks. */
struct RackFixture : public EngineWithRecordedMessages
{
    RackFixture()
    {
        engine->getPluginManager().createBuiltInType<TestPlugin>();
        engine->getPluginManager().createBuiltInType<ChannelTestPlugin>();
        edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        REQUIRE (edit != nullptr);
    }

    RackTypeList& racks()                   { return edit->getRackList(); }
    juce::UndoManager& undo()               { return edit->getUndoManager(); }

    /** A new plug-in (held by the fixture) with the given channel counts. */
    Plugin::Ptr makePlugin (const juce::String& name, int numIns = 2, int numOuts = 2)
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, ChannelTestPlugin::xmlTypeName, nullptr);
        v.setProperty ("name", name, nullptr);
        v.setProperty ("numIns", numIns, nullptr);
        v.setProperty ("numOuts", numOuts, nullptr);
        auto p = edit->getPluginCache().createNewPluginFromState (v);
        REQUIRE (p != nullptr);
        held.add (p);
        return p;
    }

    /** A rack instance of the rack inserted into a track's list at an index. */
    RackInstance::Ptr addInstance (Track& track, const RackType& rack, int index = -1)
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, RackInstance::xmlTypeName, nullptr);
        v.setProperty (IDs::rackType, rack.itemID.toVar(), nullptr);
        auto p = track.pluginList.insertPlugin (v, index);
        auto* instance = dynamic_cast<RackInstance*> (p.get());
        REQUIRE (instance != nullptr);
        return instance;
    }

    AudioTrack& audioTrack (int index = 0)
    {
        while (getAudioTracks (*edit).size() <= index)
            edit->ensureNumberOfAudioTracks (index + 1);

        return *getAudioTracks (*edit)[index];
    }

    std::unique_ptr<Edit> edit;
    Plugin::Array held;
};

} // namespace quorvalen::engine::test
