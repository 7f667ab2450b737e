#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/clips/ContainerClip.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ClipPluginFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        ClipPluginFixture()
        {
            engine->getPluginManager().createBuiltInType<TestPlugin>();
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        AudioTrack& track()
        {
            auto* t = getTracksOfType<AudioTrack> (*edit, true).getFirst();
            REQUIRE (t != nullptr);
            return *t;
        }

        AudioClipBase& addClip (const juce::Identifier& tag, juce::Array<juce::ValueTree> plugins = {})
        {
            juce::ValueTree v (tag);
            v.setProperty (IDs::start, 0.0, nullptr);
            v.setProperty (IDs::length, 2.0, nullptr);

            for (auto& p : plugins)
                v.appendChild (p, nullptr);

            track().state.appendChild (v, &edit->getUndoManager());

            for (auto* c : track().getClips())
                if (c->state == v)
                    if (auto* audio = dynamic_cast<AudioClipBase*> (c))
                        return *audio;

            FAIL ("no audio clip for the node");
            throw std::runtime_error ("unreachable");
        }

        Plugin::Ptr newPlugin (const juce::String& name = {}, const juce::Identifier& flag = {})
        {
            auto v = makeTestPluginState (name);

            if (flag.isValid())
                v.setProperty (flag, true, nullptr);

            auto p = edit->getPluginCache().getPluginFor (v);
            REQUIRE (p != nullptr);
            return p;
        }

        static juce::StringArray namesOf (Clip& c)
        {
            juce::StringArray names;

            for (auto* p : c.getAllPlugins())
                names.add (p->getName());

            return names;
        }
    };
}

TEST_CASE ("Clip plug-ins: a clip builds its list from its node and owns its plug-ins")
{
    ClipPluginFixture f;
    auto& clip = f.addClip (IDs::AUDIOCLIP, { makeTestPluginState ("First"), makeTestPluginState ("Second") });

    REQUIRE (clip.getPluginList() == &clip.pluginList);
    CHECK (clip.pluginList.ownerClip == &clip);
    CHECK (ClipPluginFixture::namesOf (clip) == juce::StringArray ("First", "Second"));

    for (auto* p : clip.getAllPlugins())
    {
        CHECK (p->getOwnerClip() == &clip);
        CHECK (p->getOwnerList() == &clip.pluginList);
        CHECK (p->getOwnerTrack() == nullptr);
    }

    // Re-parenting makes the clip the list's only owner.
    clip.setParent (&f.track());
    CHECK (clip.pluginList.ownerTrack == nullptr);
    CHECK (clip.pluginList.ownerClip == &clip);
}

TEST_CASE ("Clip plug-ins: adding reports what really happened")
{
    ClipPluginFixture f;
    SelectionManager sm (*f.engine);

    for (auto tag : { IDs::AUDIOCLIP, IDs::CONTAINERCLIP })
    {
        CAPTURE (tag.toString());
        auto& clip = f.addClip (tag);

        auto p = f.newPlugin ("P");
        CHECK (clip.addClipPlugin (p.get(), &sm));
        CHECK (clip.getAllPlugins() == juce::Array<Plugin*> { p.get() });
        CHECK (sm.isSelected (p.get()));

        CHECK_FALSE (clip.addClipPlugin (nullptr, &sm));

        auto notOnClips = f.newPlugin ("N", "notOnClips");
        CHECK (clip.getPluginAddError (notOnClips.get()) == "Can't add this kind of plugin to a clip!");
        CHECK_FALSE (clip.addClipPlugin (notOnClips.get(), nullptr));
        CHECK (clip.pluginList.size() == 1);
    }
}

TEST_CASE ("Clip plug-ins: the clip limit and a list that inserts nothing")
{
    ClipPluginFixture f;

    SUBCASE ("a clip loaded with five plug-ins refuses a sixth")
    {
        juce::Array<juce::ValueTree> five;

        for (int i = 0; i < 5; ++i)
            five.add (makeTestPluginState (juce::String (i)));

        auto& clip = f.addClip (IDs::AUDIOCLIP, five);
        REQUIRE (clip.pluginList.size() == 5);

        auto sixth = f.newPlugin ("6");
        CHECK (clip.getPluginAddError (sixth.get()) == "Can't add any more plugins to this clip!");
        CHECK_FALSE (clip.addClipPlugin (sixth.get(), nullptr));
        CHECK (clip.pluginList.size() == 5);
    }

    SUBCASE ("the list's own limit refuses a fifth: adding reports failure")
    {
        auto& clip = f.addClip (IDs::AUDIOCLIP);
        clip.setParent (&f.track());

        for (int i = 0; i < 4; ++i)
            REQUIRE (clip.addClipPlugin (f.newPlugin().get(), nullptr));

        // The clip's own limit would allow a fifth, but the list refuses it.
        auto fifth = f.newPlugin();
        CHECK (clip.getPluginAddError (fifth.get()).isEmpty());
        CHECK_FALSE (clip.addClipPlugin (fifth.get(), nullptr));
        CHECK (clip.pluginList.size() == 4);
        CHECK_FALSE (fifth->state.getParent().isValid());
    }
}

TEST_CASE ("Clip plug-ins: moving a plug-in between clips, mirror updates and flushing")
{
    ClipPluginFixture f;
    auto& a = f.addClip (IDs::AUDIOCLIP);
    auto& b = f.addClip (IDs::AUDIOCLIP);

    auto p = f.newPlugin ("Moved");
    auto q = f.newPlugin ("Stays");
    REQUIRE (a.addClipPlugin (p.get(), nullptr));
    REQUIRE (a.addClipPlugin (q.get(), nullptr));

    CHECK (b.addClipPlugin (p.get(), nullptr));
    CHECK (ClipPluginFixture::namesOf (a) == juce::StringArray ("Stays"));
    CHECK (ClipPluginFixture::namesOf (b) == juce::StringArray ("Moved"));
    CHECK (p->getOwnerClip() == &b);

    auto master = f.newPlugin ("Master");
    b.sendMirrorUpdateToAllPlugins (*master);
    CHECK (dynamic_cast<TestPlugin*> (p.get())->mastersSeen == juce::Array<Plugin*> { master.get() });
    CHECK (dynamic_cast<TestPlugin*> (q.get())->mastersSeen.isEmpty());

    p->windowState->lastWindowBounds = { 5, 6, 100, 100 };
    b.flushStateToValueTree();
    CHECK ((int) p->state[IDs::windowX] == 5);
    CHECK ((int) p->state[IDs::windowY] == 6);
    CHECK_FALSE (q->state.hasProperty (IDs::windowX));

    // Undo of the move returns the plug-in to its first clip.
    f.edit->getUndoManager().beginNewTransaction();
    REQUIRE (b.addClipPlugin (q.get(), nullptr));
    CHECK (ClipPluginFixture::namesOf (a).isEmpty());
    CHECK (ClipPluginFixture::namesOf (b) == juce::StringArray ("Moved", "Stays"));
    f.edit->getUndoManager().undo();
    CHECK (ClipPluginFixture::namesOf (a) == juce::StringArray ("Stays"));
    CHECK (ClipPluginFixture::namesOf (b) == juce::StringArray ("Moved"));
}

TEST_CASE ("Clip plug-ins: a plug-in's change reaches the clip and master plug-ins once, a moment later")
{
    ClipPluginFixture f;
    auto& clip = f.addClip (IDs::AUDIOCLIP);

    auto inClip = f.newPlugin ("Echo");
    REQUIRE (clip.addClipPlugin (inClip.get(), nullptr));
    auto inMaster = f.edit->getMasterPluginList().insertPlugin (makeTestPluginState ("Echo"), -1);
    REQUIRE (inMaster != nullptr);

    auto source = f.newPlugin ("Echo");
    source->setEnabled (false);
    source->setFrozen (true);

    auto* clipPlugin = dynamic_cast<TestPlugin*> (inClip.get());
    auto* masterPlugin = dynamic_cast<TestPlugin*> (inMaster.get());

    CHECK (pumpUntil ([&] { return ! clipPlugin->mastersSeen.isEmpty() && ! masterPlugin->mastersSeen.isEmpty(); }));
    CHECK (clipPlugin->mastersSeen == juce::Array<Plugin*> { source.get() });
    CHECK (masterPlugin->mastersSeen == juce::Array<Plugin*> { source.get() });
}

TEST_CASE ("Clip plug-ins: a plug-in knows while it serves as a clip effect")
{
    ClipPluginFixture f;
    auto p = f.newPlugin();
    CHECK_FALSE (p->isClipEffect.load());

    juce::ValueTree effect (IDs::EFFECT);
    effect.appendChild (p->state, nullptr);
    CHECK (p->isClipEffect.load());

    effect.removeChild (p->state, nullptr);
    CHECK_FALSE (p->isClipEffect.load());

    auto v = makeTestPluginState();
    effect.appendChild (v, nullptr);
    auto q = f.edit->getPluginCache().getPluginFor (v);
    REQUIRE (q != nullptr);
    CHECK (q->isClipEffect.load());
}
