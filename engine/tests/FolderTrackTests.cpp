#include <doctest/doctest.h>

#include "engine/tests/support/FolderTrackTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/PluginManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree node (const juce::Identifier& type, int id, const juce::String& name = {})
    {
        juce::ValueTree v (type);
        v.setProperty (IDs::id, id, nullptr);

        if (name.isNotEmpty())
            v.setProperty (IDs::name, name, nullptr);

        return v;
    }

    juce::ValueTree routedTo (juce::ValueTree track, const juce::String& destination)
    {
        juce::ValueTree outputs (IDs::OUTPUTDEVICES), device (IDs::DEVICE);
        device.setProperty (IDs::name, destination, nullptr);
        outputs.appendChild (device, nullptr);
        track.appendChild (outputs, nullptr);
        return track;
    }

    juce::ValueTree plugin (const juce::String& type)
    {
        return juce::ValueTree (IDs::PLUGIN, { { IDs::type, type } });
    }
}

//==============================================================================
TEST_CASE ("Mute and solo combine through folders, routes and solo-isolate")
{
    // Outer (folder 10) holds Inner (folder 11) holding T1; T2 sits in Outer; T3
    // and T4 are at the top level, T4 routed into T3; T5 is a plain top-level track.
    FolderFixture f;
    juce::ValueTree state (IDs::EDIT);
    auto outer = node (IDs::FOLDERTRACK, 10, "Outer");
    auto inner = node (IDs::FOLDERTRACK, 11, "Inner");
    inner.appendChild (node (IDs::TRACK, 1, "T1"), nullptr);
    outer.appendChild (inner, nullptr);
    outer.appendChild (routedTo (node (IDs::TRACK, 2, "T2"), "track 3"), nullptr);
    state.appendChild (outer, nullptr);
    state.appendChild (node (IDs::TRACK, 3, "T3"), nullptr);
    state.appendChild (routedTo (node (IDs::TRACK, 4, "T4"), "track 3"), nullptr);
    state.appendChild (node (IDs::TRACK, 5, "T5"), nullptr);
    f.load (state);

    auto& t1 = f.audio (1);
    auto& t2 = f.audio (2);
    auto& t3 = f.audio (3);
    auto& t4 = f.audio (4);
    auto& t5 = f.audio (5);
    auto& outerF = f.folder (10);
    auto& innerF = f.folder (11);
    REQUIRE (t4.getOutput().getDestinationTrack() == &t3);

    SUBCASE ("mute")
    {
        outerF.setMute (true);
        CHECK (t1.isMuted (true));
        CHECK_FALSE (t1.isMuted (false));
        CHECK (innerF.isMuted (true));
        CHECK_FALSE (innerF.isMuted (false));

        // Inside an unmuted folder the folder decides, not the muted destination.
        outerF.setMute (false);
        t3.setMute (true);
        CHECK_FALSE (t2.isMuted (true));
        // Outside any folder the muted destination mutes the track.
        CHECK (t4.isMuted (true));
        CHECK_FALSE (t5.isMuted (true));

        f.edit->updateMuteSoloStatuses();
        CHECK_FALSE (t3.audible.load());
        CHECK_FALSE (t4.audible.load());
        CHECK (t5.audible.load());
        CHECK (t1.audible.load());
    }

    SUBCASE ("solo and audibility")
    {
        struct Case
        {
            const char* name;
            std::function<void()> setUp;
            std::vector<std::pair<Track*, bool>> audible;
        };

        const Case cases[] =
        {
            { "soloed outer folder", [&] { outerF.setSolo (true); },
              { { &t1, true }, { &t2, true }, { &t3, true }, { &t5, false } } },  // T2 feeds T3
            { "soloed track inside nested folders", [&] { t1.setSolo (true); },
              { { &t1, true }, { &innerF, true }, { &outerF, true }, { &t2, false }, { &t5, false } } },
            { "soloed track feeding a muted track", [&] { t4.setSolo (true); t3.setMute (true); },
              { { &t4, false }, { &t3, true }, { &t5, false } } },
            { "solo-isolated track while another is soloed", [&] { t5.setSolo (true); t4.setSoloIsolate (true); },
              { { &t5, true }, { &t4, true }, { &t1, false }, { &t3, false } } },
            { "solo-isolated folder", [&] { t5.setSolo (true); outerF.setSoloIsolate (true); },
              { { &t1, true }, { &t2, true }, { &t3, false } } },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.name);

            for (auto* t : getAllTracks (*f.edit))
            {
                t->setMute (false);
                t->setSolo (false);
                t->setSoloIsolate (false);
            }

            c.setUp();
            f.edit->updateMuteSoloStatuses();

            for (auto& [t, expected] : c.audible)
            {
                CAPTURE (t->getName());
                CHECK (t->audible.load() == expected);
            }
        }
    }

    SUBCASE ("own switch versus indirect")
    {
        t1.setSolo (true);
        CHECK_FALSE (outerF.isSolo (false));
        CHECK (outerF.isSolo (true));
        CHECK (innerF.isSolo (true));

        t1.setSolo (false);
        outerF.setSolo (true);
        CHECK (t1.isSolo (true));
        CHECK_FALSE (t1.isSolo (false));
        CHECK (t1.getMuteSoloIndicators() == Track::soloImplied);
    }

    SUBCASE ("switches are stored on the node and are not undoable")
    {
        f.edit->getUndoManager().beginNewTransaction();
        outerF.setMute (true);
        t3.setSolo (true);
        CHECK ((bool) outerF.state[IDs::mute]);
        CHECK ((bool) t3.state[IDs::solo]);
        CHECK_FALSE (f.edit->getUndoManager().canUndo());
    }
}

TEST_CASE ("Folder tracks: inside a submix, routes do not carry solo")
{
    FolderFixture f;
    juce::ValueTree state (IDs::EDIT);
    auto mix = node (IDs::FOLDERTRACK, 10, "Mix");
    mix.appendChild (plugin ("reverb"), nullptr);
    mix.appendChild (routedTo (node (IDs::TRACK, 1, "In"), "track 2"), nullptr);
    state.appendChild (mix, nullptr);
    state.appendChild (node (IDs::TRACK, 2, "Bus"), nullptr);
    f.load (state);

    auto& in = f.audio (1);
    auto& bus = f.audio (2);
    auto& folder = f.folder (10);

    REQUIRE (in.isPartOfSubmix());
    bus.setSolo (true);
    CHECK_FALSE (in.isSolo (true));
    // The submix plays out through its first audio track's output, so it follows the bus.
    CHECK (folder.getSubmixOutput() == &in.getOutput());
    CHECK (folder.isSolo (true));
    CHECK (folder.getInputTracks() == juce::Array<Track*> { &in });
}

TEST_CASE ("Folder tracks: VCA level")
{
    FolderFixture f;
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (node (IDs::FOLDERTRACK, 10, "V"), nullptr);
    f.load (state);
    auto& folder = f.folder (10);

    CHECK (folder.getVCADb ({}) == 0.0f);

    auto vca = plugin ("vca");
    folder.state.appendChild (vca, nullptr);

    // The VCA stores no position yet: the default is the 0 dB position.
    CHECK (folder.getVCADb ({}) == doctest::Approx (0.0).epsilon (0.0001));

    struct Case { float position; bool enabled; double db; };
    const Case cases[] = { { 1.0f, true, 6.0 }, { 0.5f, true, -7.8629 }, { 0.0f, true, -100.0 },
                           { 0.5f, false, 0.0 } };

    for (auto& c : cases)
    {
        CAPTURE (c.position);
        CAPTURE (c.enabled);
        vca.setProperty (IDs::volume, c.position, nullptr);
        vca.setProperty (IDs::enabled, c.enabled, nullptr);
        CHECK (folder.getVCADb ({}) == doctest::Approx (c.db).epsilon (0.0001));
    }

    folder.state.removeChild (vca, nullptr);
    CHECK (folder.getVCADb ({}) == 0.0f);
    CHECK_FALSE (folder.actsAsSubmix());
}

TEST_CASE ("Folder tracks: names, numbers and plug-in rules")
{
    FolderFixture f;
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (node (IDs::TRACK, 1), nullptr);
    auto first = node (IDs::FOLDERTRACK, 10);
    first.appendChild (plugin ("vca"), nullptr);
    first.appendChild (plugin ("text"), nullptr);
    first.appendChild (node (IDs::TRACK, 2), nullptr);
    state.appendChild (first, nullptr);
    state.appendChild (node (IDs::FOLDERTRACK, 11), nullptr);
    f.load (state);

    auto& one = f.folder (10);
    auto& two = f.folder (11);

    CHECK (one.getName() == "Folder 1");
    CHECK (two.getName() == "Folder 2");
    CHECK (f.audio (2).getName() == "Track 2");
    CHECK (one.getSelectableDescription() == "Folder - \"Folder 1\"");

    const auto make = [&f] (const char* type)
    {
        auto p = f.edit->getPluginCache().createNewPlugin (type, {});
        REQUIRE (p != nullptr);
        return p;
    };

    CHECK_FALSE (one.acceptsPlugin (*make ("vca")));
    CHECK (two.acceptsPlugin (*make ("vca")));
    CHECK_FALSE (one.acceptsPlugin (*make ("freezePoint")));
    CHECK (one.acceptsPlugin (*make ("text")));
    CHECK (f.ui->messages.isEmpty());

    CHECK (one.acceptsPlugin (*make ("4bandEq")));
    CHECK (f.ui->messages == juce::StringArray { "Converted to submix track" });
    one.state.appendChild (plugin ("reverb"), nullptr);
    CHECK (one.getName() == "Submix 1");

    struct Case { const char* stored; bool removed; };
    const Case cases[] = { { "Folder 12", true }, { "Submix 3", true }, { "Folder ", true },
                           { "Folder 12a", false }, { "Folder", false }, { "Drums", false } };

    for (auto& c : cases)
    {
        CAPTURE (c.stored);
        two.name = c.stored;
        two.updateDefaultName();
        CHECK (two.state.hasProperty (IDs::name) != c.removed);
    }
}
