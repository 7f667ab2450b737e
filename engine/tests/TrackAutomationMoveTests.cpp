#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackAutomationSection.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A plug-in with two parameters, "gain" and "pan", named by its node. */
    class TwoParamPlugin : public Plugin
    {
    public:
        static inline const char* xmlTypeName = "twoParamTest";

        explicit TwoParamPlugin (PluginCreationInfo info) : Plugin (info)
        {
            gain = addParam ("gain", "Gain", { 0.0f, 1.0f });
            pan = addParam ("pan", "Pan", { 0.0f, 1.0f });
        }

        ~TwoParamPlugin() override
        {
            notifyListenersOfDeletion();
            deleteAutomatableParameters();
        }

        juce::String getSelectableDescription() override   { return getName(); }
        juce::String getName() const override              { return state.getProperty ("name", "Two").toString(); }
        juce::String getPluginType() override              { return xmlTypeName; }
        void initialise (const PluginInitialisationInfo&) override {}
        void deinitialise() override {}
        void applyToBuffer (const PluginRenderContext&) override {}

        AutomatableParameter::Ptr gain, pan;
    };

    juce::ValueTree pluginNode (int id, const juce::String& name)
    {
        return juce::ValueTree (IDs::PLUGIN, { { IDs::type, TwoParamPlugin::xmlTypeName },
                                               { IDs::id, id },
                                               { "name", name } });
    }

    juce::ValueTree trackNode (int id, juce::Array<juce::ValueTree> plugins)
    {
        juce::ValueTree v (IDs::TRACK, { { IDs::id, id } });

        for (auto& p : plugins)
            v.appendChild (p, nullptr);

        return v;
    }

    using Points = std::vector<std::pair<double, float>>;

    struct MoveFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        /** Track 1 holds plug-in "A"; track 2 holds "B" then "A"; track 3 holds "B" only. */
        MoveFixture()
        {
            engine->getPluginManager().createBuiltInType<TwoParamPlugin>();

            juce::ValueTree e (IDs::EDIT);
            e.appendChild (trackNode (1001, { pluginNode (2001, "A") }), nullptr);
            e.appendChild (trackNode (1002, { pluginNode (2002, "B"), pluginNode (2003, "A") }), nullptr);
            e.appendChild (trackNode (1003, { pluginNode (2004, "B") }), nullptr);
            edit = createEditFromState (*engine, e, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        AudioTrack& track (int index)
        {
            auto* t = getTracksOfType<AudioTrack> (*edit, true)[index];
            REQUIRE (t != nullptr);
            return *t;
        }

        TwoParamPlugin& plugin (int trackIndex, int pluginIndex)
        {
            auto* p = dynamic_cast<TwoParamPlugin*> (track (trackIndex).getAllPlugins()[pluginIndex].get());
            REQUIRE (p != nullptr);
            return *p;
        }

        void setPoints (AutomatableParameter& p, const Points& points)
        {
            auto& c = p.getCurve();
            c.removePointsInRegion (TimeRange (TimePosition(), TimePosition::fromSeconds (1.0e6)), nullptr);

            for (auto& [t, v] : points)
                c.addPoint (TimePosition::fromSeconds (t), v, 0.0f, nullptr);
        }

        static Points pointsOf (AutomatableParameter& p)
        {
            Points result;
            auto& c = p.getCurve();

            for (int i = 0; i < c.getNumPoints(); ++i)
                result.emplace_back (c.getPointTime (i).inSeconds(), c.getPointValue (i));

            return result;
        }

        TrackAutomationSection section (double start, double end, Track& src, Track& dst)
        {
            return { TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)), &src, &dst };
        }
    };

    void checkPoints (const Points& actual, const Points& expected)
    {
        CAPTURE (actual.size());
        REQUIRE (actual.size() == expected.size());

        for (size_t i = 0; i < actual.size(); ++i)
        {
            CAPTURE (i);
            CHECK (actual[i].first == doctest::Approx (expected[i].first).epsilon (1.0e-9));
            CHECK (actual[i].second == doctest::Approx (expected[i].second));
        }
    }
}

TEST_CASE_FIXTURE (MoveFixture, "Moving automation: items of a track and the shape of moved and copied regions")
{
    SUBCASE ("the automatable items of a track are its plug-ins in chain order")
    {
        auto items = track (1).getAllAutomatableEditItems();
        REQUIRE (items.size() == 2);
        CHECK (items[0] == &plugin (1, 0));
        CHECK (items[1] == &plugin (1, 1));
    }

    auto& t1 = track (0);
    auto& gain = *plugin (0, 0).gain;

    SUBCASE ("moving within a track shifts the region and leaves the old one flat at the lower edge")
    {
        // A ramp up to 1 over 2..4 s, back down to 0.2 at 6 s.
        setPoints (gain, { { 0.0, 0.2f }, { 2.0, 0.2f }, { 3.0, 0.8f }, { 4.0, 1.0f }, { 6.0, 0.2f } });
        moveAutomation ({ section (2.0, 4.0, t1, t1) }, TimeDuration::fromSeconds (6.0), false);

        const auto pts = pointsOf (gain);
        auto& c = gain.getCurve();

        // The old region steps from its start value and stays at the lower edge value.
        CHECK (c.getValueAt (TimePosition::fromSeconds (1.0), 0.5f) == doctest::Approx (0.2f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (3.0), 0.5f) == doctest::Approx (0.2f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (3.9), 0.5f) == doctest::Approx (0.2f));

        // The moved ramp: 0.8 at 9 s, jump back to the old line at 10 s.
        CHECK (c.getValueAt (TimePosition::fromSeconds (9.0), 0.5f) == doctest::Approx (0.8f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (8.5), 0.5f) == doctest::Approx (0.5f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (11.0), 0.5f) == doctest::Approx (0.2f));

        // Points stay sorted.
        for (size_t i = 1; i < pts.size(); ++i)
            CHECK (pts[i - 1].first <= pts[i].first);

        edit->getUndoManager().undo();
        checkPoints (pointsOf (gain), { { 0.0, 0.2f }, { 2.0, 0.2f }, { 3.0, 0.8f }, { 4.0, 1.0f }, { 6.0, 0.2f } });
    }

    SUBCASE ("copying leaves the source region as it was")
    {
        setPoints (gain, { { 1.0, 0.0f }, { 3.0, 1.0f } });
        moveAutomation ({ section (0.0, 4.0, t1, t1) }, TimeDuration::fromSeconds (10.0), true);

        auto& c = gain.getCurve();
        CHECK (c.getValueAt (TimePosition::fromSeconds (2.0), 0.5f) == doctest::Approx (0.5f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (12.0), 0.5f) == doctest::Approx (0.5f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (11.0), 0.5f) == doctest::Approx (0.0f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (13.5), 0.5f) == doctest::Approx (1.0f));
    }

    SUBCASE ("a negative offset moves the region earlier, points at its edges included")
    {
        setPoints (gain, { { 4.0, 0.3f }, { 5.0, 0.9f }, { 6.0, 0.6f } });
        moveAutomation ({ section (4.0, 6.0, t1, t1) }, TimeDuration::fromSeconds (-3.0), false);

        auto& c = gain.getCurve();
        CHECK (c.getValueAt (TimePosition::fromSeconds (1.5), 0.5f) == doctest::Approx (0.6f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (2.0), 0.5f) == doctest::Approx (0.9f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (2.5), 0.5f) == doctest::Approx (0.75f));

        bool hasPointAt1 = false, hasPointAt3 = false;

        for (auto& [t, v] : pointsOf (gain))
        {
            hasPointAt1 = hasPointAt1 || (std::abs (t - 1.0) < 1.0e-6 && std::abs (v - 0.3f) < 1.0e-6);
            hasPointAt3 = hasPointAt3 || (std::abs (t - 3.0) < 1.0e-6 && std::abs (v - 0.6f) < 1.0e-6);
        }

        CHECK (hasPointAt1);
        CHECK (hasPointAt3);
    }

    SUBCASE ("an empty list and parameters without points change nothing")
    {
        edit->getUndoManager().clearUndoHistory();
        moveAutomation ({}, TimeDuration::fromSeconds (1.0), false);
        moveAutomation ({ section (0.0, 10.0, t1, t1) }, TimeDuration::fromSeconds (1.0), false);
        CHECK (gain.getCurve().getNumPoints() == 0);
        CHECK (plugin (0, 0).pan->getCurve().getNumPoints() == 0);
        CHECK (! edit->getUndoManager().canUndo());
    }
}

TEST_CASE_FIXTURE (MoveFixture, "Moving automation: the source region after a move to another track")
{
    auto& gain = *plugin (0, 0).gain;

    // Edge values 0.8 before and 0.2 after the region [2, 4]: the region drops to the
    // lower value at its start and meets the higher one with a vertical step.
    setPoints (gain, { { 0.0, 0.8f }, { 2.0, 0.8f }, { 3.0, 0.5f }, { 4.0, 0.2f }, { 8.0, 0.2f } });
    moveAutomation ({ section (2.0, 4.0, track (0), track (2)) }, TimeDuration(), false);

    auto& c = gain.getCurve();
    CHECK (c.getValueAt (TimePosition::fromSeconds (1.0), 0.5f) == doctest::Approx (0.8f));
    CHECK (c.getValueAt (TimePosition::fromSeconds (2.5), 0.5f) == doctest::Approx (0.2f));
    CHECK (c.getValueAt (TimePosition::fromSeconds (3.5), 0.5f) == doctest::Approx (0.2f));

    // Equal edge values join directly.
    setPoints (gain, { { 0.0, 0.4f }, { 3.0, 0.9f }, { 6.0, 0.4f } });
    moveAutomation ({ section (2.0, 4.0, track (0), track (2)) }, TimeDuration(), false);
    const auto pts = pointsOf (gain);
    CHECK (c.getValueAt (TimePosition::fromSeconds (3.0), 0.5f) == doctest::Approx (c.getValueAt (TimePosition::fromSeconds (2.0), 0.5f)));
    CHECK (pts.size() <= 5);
}

TEST_CASE_FIXTURE (MoveFixture, "Moving automation: matching plug-ins on other tracks, merging and the shown lane")
{
    auto& srcTrack = track (0);
    auto& srcPlugin = plugin (0, 0);

    SUBCASE ("a parameter goes to the first plug-in of the same name, at the same index")
    {
        setPoints (*srcPlugin.pan, { { 1.0, 0.1f }, { 2.0, 0.9f } });
        srcTrack.currentAutoParamPluginID = srcPlugin.itemID;
        srcTrack.currentAutoParamTag = juce::String ("pan");

        moveAutomation ({ section (0.0, 3.0, srcTrack, track (1)) }, TimeDuration::fromSeconds (5.0), false);

        // Track 2: "B" is skipped, "A" receives pan; nothing lands on gain or on "B".
        auto& destA = plugin (1, 1);
        CHECK (destA.pan->getCurve().getValueAt (TimePosition::fromSeconds (7.0), 0.5f) == doctest::Approx (0.9f));
        CHECK (destA.pan->getCurve().getValueAt (TimePosition::fromSeconds (6.0), 0.5f) == doctest::Approx (0.1f));
        CHECK (destA.gain->getCurve().getNumPoints() == 0);
        CHECK (plugin (1, 0).pan->getCurve().getNumPoints() == 0);

        // The destination now shows the counterpart of the shown parameter.
        CHECK (track (1).currentAutoParamPluginID.get() == destA.itemID);
        CHECK (track (1).currentAutoParamTag.get() == "pan");

        // The source region is cleared.
        CHECK (srcPlugin.pan->getCurve().getValueAt (TimePosition::fromSeconds (1.5), 0.5f)
                == doctest::Approx (srcPlugin.pan->getCurve().getValueAt (TimePosition::fromSeconds (0.5), 0.5f)));
    }

    SUBCASE ("without a matching plug-in nothing is written, but a move still clears the source")
    {
        setPoints (*srcPlugin.gain, { { 1.0, 0.0f }, { 2.0, 1.0f }, { 5.0, 1.0f } });
        track (2).currentAutoParamTag = juce::String ("keep");

        moveAutomation ({ section (0.5, 2.5, srcTrack, track (2)) }, TimeDuration(), false);

        CHECK (plugin (2, 0).gain->getCurve().getNumPoints() == 0);
        CHECK (plugin (2, 0).pan->getCurve().getNumPoints() == 0);
        CHECK (srcPlugin.gain->getCurve().getValueAt (TimePosition::fromSeconds (2.0), 0.5f) == doctest::Approx (0.0f));
        CHECK (track (2).currentAutoParamTag.get() == "keep");
    }

    SUBCASE ("sections of the same tracks that meet act as one region; other destinations stay apart")
    {
        setPoints (*srcPlugin.gain, { { 0.0, 0.0f }, { 1.5, 1.0f }, { 2.5, 0.5f }, { 4.0, 0.0f } });

        // [1, 2] and [2.00005, 3] meet within the tolerance: one region [1, 3] copied by +10 s.
        moveAutomation ({ section (1.0, 2.0, srcTrack, srcTrack), section (2.00005, 3.0, srcTrack, srcTrack) },
                        TimeDuration::fromSeconds (10.0), true);

        auto& c = srcPlugin.gain->getCurve();
        CHECK (c.getValueAt (TimePosition::fromSeconds (11.5), 0.5f) == doctest::Approx (1.0f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (12.5), 0.5f) == doctest::Approx (0.5f));

        // Had the two been handled apart, the second would have stepped back to the old
        // line at 12 s; merged, the line is continuous there.
        CHECK (c.getValueAt (TimePosition::fromSeconds (12.0), 0.5f) == doctest::Approx (0.75f));

        // Overlapping ranges to two destinations: each gets its own copy.
        setPoints (*srcPlugin.gain, { { 0.0, 0.3f }, { 4.0, 0.7f } });
        moveAutomation ({ section (0.0, 4.0, srcTrack, track (1)), section (1.0, 3.0, srcTrack, srcTrack) },
                        TimeDuration::fromSeconds (20.0), true);

        CHECK (plugin (1, 1).gain->getCurve().getValueAt (TimePosition::fromSeconds (22.0), 0.5f) == doctest::Approx (0.5f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (22.0), 0.5f) == doctest::Approx (0.5f));
        CHECK (c.getValueAt (TimePosition::fromSeconds (20.5), 0.5f) == doctest::Approx (0.7f));
    }
}
