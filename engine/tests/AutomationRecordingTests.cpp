#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/PropertyStorage.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct Pt { double t; float v; };

    /** An edit (with its recorder) and one parameter on an audio track, playing at 1 s
        with automation writing on. */
    struct RecordFixture : AutomationFixture
    {
        AutomationRecordManager& recorder = *AutomationRecordManager::findFor (*edit);
        AutomationTransportState& transport = recorder.getTransportState();
        Track* track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
        std::unique_ptr<TestAutomatableItem> item;
        AutomatableParameter::Ptr param;

        RecordFixture()
        {
            REQUIRE (track != nullptr);
            juce::ValueTree pluginState ("PLUGIN");
            track->state.appendChild (pluginState, nullptr);
            item = std::make_unique<TestAutomatableItem> (*edit, pluginState, "Plugin");
            param = item->addParam ("gain");
            param->setParameter (0.2f, juce::dontSendNotification);

            setSetting (EngineSetting::glideLength, 0.0);
            setSetting (EngineSetting::simplifyAfterRecording, false);
            track->automationMode = AutomationMode::touch;

            playFrom (1.0);
        }

        ~RecordFixture()
        {
            param = nullptr;
            item.reset();
        }

        void setSetting (EngineSetting s, juce::var v)  { engine->getPropertyStorage().setProperty (s, v); }

        void playFrom (double t)
        {
            transport.setPlayHeadTime (t);
            transport.setPlaying (true);
            transport.dispatchPendingMessages();
        }

        void stop()
        {
            transport.setPlaying (false);
            transport.dispatchPendingMessages();
        }

        /** Moves the play head, then sets the parameter by hand. */
        void changeAt (double t, float v)
        {
            transport.setPlayHeadTime (t);
            param->setParameter (v, juce::sendNotification);
        }

        void flushAt (double now)
        {
            transport.setPlayHeadTime (now);
            dynamic_cast<v2::AutomationRecordManager&> (recorder.getImplementation()).flush();
        }

        std::vector<Pt> points()
        {
            std::vector<Pt> result;
            auto& c = param->getCurve();

            for (int i = 0; i < c.getNumPoints(); ++i)
                result.push_back ({ c.getPointTime (i).inSeconds(), c.getPointValue (i) });

            return result;
        }

        void checkPoints (std::vector<Pt> expected)
        {
            const auto actual = points();
            juce::String text;

            for (auto p : actual)
                text << "(" << p.t << ", " << p.v << ") ";

            CAPTURE (text);
            REQUIRE (actual.size() == expected.size());

            for (size_t i = 0; i < expected.size(); ++i)
            {
                CAPTURE (i);
                CHECK (actual[i].t == doctest::Approx (expected[i].t));
                CHECK (actual[i].v == doctest::Approx (expected[i].v));
            }
        }
    };
}

TEST_CASE ("Automation modes: names and parsing")
{
    CHECK (getAutomationModeName (0) == "read");
    CHECK (getAutomationModeName (3) == "write");
    CHECK (getAutomationModeName (4).isEmpty());
    CHECK (getAutomationModeName (-1).isEmpty());
    CHECK (getAutomationModeFromName ("latch") == AutomationMode::latch);
    CHECK_FALSE (getAutomationModeFromName ("Latch").has_value());
    CHECK_FALSE (getAutomationModeFromName ("touch ").has_value());
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: a take starts at the old value and holds the last value to the play position")
{
    changeAt (1.0, 0.8f);
    CHECK (param->isRecording());
    CHECK (recorder.isParameterRecording (*param));
    CHECK (transport.getReallocationInhibitors() == 1);

    changeAt (2.0, 0.6f);
    flushAt (2.5);
    checkPoints ({ { 1.0, 0.2f }, { 1.0, 0.8f }, { 2.0, 0.6f }, { 2.5, 0.6f } });

    // The next pass replaces the held point.
    changeAt (3.0, 0.4f);
    flushAt (3.5);
    checkPoints ({ { 1.0, 0.2f }, { 1.0, 0.8f }, { 2.0, 0.6f }, { 3.0, 0.4f }, { 3.5, 0.4f } });

    SUBCASE ("without a glide time, punching out adds no end point")
    {
        recorder.punchOut (false);
        checkPoints ({ { 1.0, 0.2f }, { 1.0, 0.8f }, { 2.0, 0.6f }, { 3.0, 0.4f }, { 3.5, 0.4f } });
    }

    SUBCASE ("a gesture's end ends a touch take")
    {
        param->parameterChangeGestureBegin();
        param->parameterChangeGestureEnd();
    }

    CHECK_FALSE (param->isRecording());
    CHECK_FALSE (recorder.isRecordingAutomation());
    CHECK (transport.getReallocationInhibitors() == 0);
    CHECK (track->automationMode.get() == AutomationMode::touch);
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: punch-out glides back and thins what was rewritten")
{
    SUBCASE ("with a glide time the take ends with a point at the last time plus the glide")
    {
        writeGlideLengthSetting (*engine, 0.5);
        CHECK (readGlideLengthSetting (*engine) == doctest::Approx (0.5));
        changeAt (1.0, 0.8f);
        flushAt (1.2);
        const auto valueThere = param->getCurve().getValueAt (secs (1.5), 0.0f);
        recorder.punchOut (false);

        bool found = false;

        for (auto p : points())
            found = found || (std::abs (p.t - 1.5) < 1.0e-9 && std::abs (p.v - valueThere) < 1.0e-6f);

        CHECK (found);
    }

    SUBCASE ("a straight ramp keeps every point without simplifying and few with it")
    {
        for (bool simplify : { false, true })
        {
            CAPTURE (simplify);
            param->getCurve().removePointsInRegion (TimeRange (secs (0.0), secs (100.0)), nullptr);
            setSetting (EngineSetting::simplifyAfterRecording, simplify);

            for (int i = 0; i <= 10; ++i)
                changeAt (1.0 + i * 0.1, 0.3f + (float) i * 0.05f);

            flushAt (2.0);
            recorder.punchOut (false);

            const auto n = points().size();
            CHECK (simplify ? n <= 5 : n == 13);
            CHECK (param->getCurve().getValueAt (secs (1.55), 0.0f) == doctest::Approx (0.575f).epsilon (0.01));
        }
    }
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: a wrap at the loop end closes the take and restarts at the loop start")
{
    auto& curve = param->getCurve();
    curve.addPoint (secs (0.0), 0.1f, 0.0f, nullptr);
    curve.addPoint (secs (10.0), 0.1f, 0.0f, nullptr);
    transport.state.setProperty (IDs::looping, true, nullptr);
    transport.state.setProperty (IDs::loopPoint1, 4.0, nullptr);
    transport.state.setProperty (IDs::loopPoint2, 1.0, nullptr);

    // The take starts from the parameter's own value, 0.2, not the curve's.
    changeAt (3.0, 0.9f);
    flushAt (3.5);
    changeAt (1.1, 0.5f);
    flushAt (1.2);

    checkPoints ({ { 0.0, 0.1f }, { 1.0, 0.9f }, { 1.1, 0.5f }, { 1.2, 0.5f },
                   { 3.0, 0.2f }, { 3.0, 0.9f }, { 4.0, 0.9f }, { 4.0, 0.1f }, { 10.0, 0.1f } });
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: modes decide when a take ends")
{
    SUBCASE ("latch records until the transport stops")
    {
        track->automationMode = AutomationMode::latch;
        param->parameterChangeGestureBegin();
        changeAt (1.5, 0.7f);
        param->parameterChangeGestureEnd();
        CHECK (recorder.isRecordingAutomation());

        stop();
        CHECK (track->automationMode.get() == AutomationMode::latch);
    }

    SUBCASE ("write records like touch, then the track turns to latch")
    {
        track->automationMode = AutomationMode::write;
        param->parameterChangeGestureBegin();
        changeAt (1.5, 0.7f);
        stop();
        CHECK (track->automationMode.get() == AutomationMode::latch);
        CHECK (track->state[IDs::automationMode].toString() == "latch");
    }

    SUBCASE ("touch without a gesture ends two seconds after the last change")
    {
        changeAt (1.5, 0.7f);
        const auto started = juce::Time::getMillisecondCounter();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        changeAt (1.6, 0.6f);
        CHECK (recorder.isRecordingAutomation());

        CHECK (pumpUntil ([&] { return ! recorder.isRecordingAutomation(); }, 6000));
        CHECK (juce::Time::getMillisecondCounter() - started >= 2900);
    }

    CHECK_FALSE (recorder.isRecordingAutomation());
    CHECK_FALSE (param->isRecording());
    CHECK (param->getCurve().getNumPoints() >= 2);
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: changes that do not record")
{
    struct Case { const char* name; std::function<void (RecordFixture&)> setUp; };

    const Case cases[] = {
        { "read-mode track",      [] (RecordFixture& f) { f.track->automationMode = AutomationMode::read; } },
        { "writing switched off", [] (RecordFixture& f) { f.recorder.setWritingAutomation (false); } },
        { "transport stopped",    [] (RecordFixture& f) { f.stop(); } },
        { "no playback context",  [] (RecordFixture& f) { f.transport.setPlayHeadTime (std::nullopt); } },
        { "user drags the head",  [] (RecordFixture& f) { f.transport.setUserDragging (true); } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        c.setUp (*this);
        param->setParameter (0.9f, juce::sendNotification);
        CHECK_FALSE (param->isRecording());
        CHECK_FALSE (recorder.isRecordingAutomation());
        CHECK (param->getCurve().getNumPoints() == 0);

        // Back to a playing, writing, touch-mode state.
        track->automationMode = AutomationMode::touch;
        recorder.setWritingAutomation (true);
        transport.setUserDragging (false);
        playFrom (1.0);
    }
}

TEST_CASE_FIXTURE (RecordFixture, "AutomationRecordManager: switches and forgotten parameters")
{
    struct CountingListener : AutomationRecordManager::Listener
    {
        void automationModeChanged() override   { ++calls; }
        int calls = 0;
    } listener;

    recorder.addListener (&listener);
    changeAt (1.0, 0.8f);
    flushAt (1.5);
    const auto numPointsAfterFlush = param->getCurve().getNumPoints();

    SUBCASE ("setting a switch to its value tells nobody; turning writing off punches out")
    {
        recorder.setReadingAutomation (true);
        CHECK (listener.calls == 0);
        recorder.setReadingAutomation (false);
        CHECK (listener.calls == 1);
        CHECK_FALSE (transport.state[IDs::automationRead]);
        CHECK (recorder.isRecordingAutomation());

        // Any write-switch request ends the takes, even one that changes nothing.
        recorder.setWritingAutomation (true);
        CHECK (listener.calls == 1);
        CHECK_FALSE (recorder.isRecordingAutomation());
        CHECK_FALSE (param->isRecording());

        recorder.setWritingAutomation (false);
        CHECK (listener.calls == 2);
        CHECK_FALSE (transport.state[IDs::automationWrite]);
    }

    SUBCASE ("a parameter deleted while recording drops its take unwritten")
    {
        changeAt (1.2, 0.3f);
        item->removeAutomatableParameter (*param);
        auto curveState = param->getCurve().state;
        param = nullptr;
        CHECK_FALSE (recorder.isRecordingAutomation());
        CHECK (transport.getReallocationInhibitors() == 0);
        CHECK (curveState.getNumChildren() == numPointsAfterFlush);
    }

    recorder.removeListener (&listener);
}
