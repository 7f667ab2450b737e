#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/EngineSetting.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/UIBehaviour.h"

using namespace quorvalen;
using namespace quorvalen::engine;

namespace
{
    /** Writes down every notification it gets, in order. */
    struct EventLog : public TransportControl::Listener
    {
        void playbackContextChanged() override              { events.add ("context"); }
        void autoSaveNow() override                         { events.add ("autoSave"); }
        void setAllLevelMetersActive (bool b) override      { events.add (b ? "meters on" : "meters off"); }
        void startVideo() override                          { events.add ("startVideo"); }
        void stopVideo() override                           { events.add ("stopVideo"); }
        void recordingStarted (SyncPoint, std::optional<TimeRange>) override   { events.add ("recordingStarted"); }
        void recordingStopped (SyncPoint, bool discard) override  { events.add (discard ? "recordingDiscarded" : "recordingStopped"); }

        int count (const juce::String& e) const
        {
            int n = 0;

            for (auto& s : events)
                if (s == e)
                    ++n;

            return n;
        }

        juce::StringArray events;
    };

    struct TransportFixture
    {
        TransportFixture()
        {
            edit = Edit::createEdit (Edit::Options (*env.engine, Edit::editing));
            transport = edit->getTransport();
            transport->addListener (&log);
            transport->mmcSender = [this] (const juce::MidiMessage& m) { mmc.add (m); return true; };
        }

        ~TransportFixture()
        {
            transport->removeListener (&log);
        }

        graph::PlayHead* playHead() const
        {
            if (auto* c = transport->getCurrentPlaybackContext())
                if (auto* n = c->getNodePlaybackContext())
                    return &n->playHead;

            return nullptr;
        }

        juce::Array<int> mmcCommands() const
        {
            juce::Array<int> commands;

            for (auto& m : mmc)
                if (m.getRawDataSize() == 6)
                    commands.add (m.getRawData()[4]);

            return commands;
        }

        quorvalen::engine::test::EngineWithRecordedMessages env;
        std::unique_ptr<Edit> edit;
        TransportControl* transport = nullptr;
        EventLog log;
        juce::Array<juce::MidiMessage> mmc;
    };

    double seconds (TimePosition t)    { return t.inSeconds(); }
}

TEST_CASE ("Transport: play and stop start the play head once and announce each change once")
{
    TransportFixture f;
    auto& edits = f.env.engine->getActiveEdits();

    f.transport->setPosition (TimePosition::fromSeconds (3.0));
    f.transport->play (false);
    f.transport->play (false);

    CHECK (f.transport->isPlaying());
    REQUIRE (f.playHead() != nullptr);
    CHECK (f.playHead()->isPlaying());
    CHECK (edits.numTransportsPlaying.load() == 1);
    CHECK (seconds (f.transport->getTransportState().startTime.get()) == doctest::Approx (3.0));
    CHECK (f.log.count ("startVideo") == 1);
    CHECK (f.log.count ("context") == 1);

    f.transport->stop (false, false, true);

    CHECK_FALSE (f.transport->isPlaying());
    CHECK_FALSE (f.playHead()->isPlaying());
    CHECK (edits.numTransportsPlaying.load() == 0);
    CHECK (f.mmcCommands().contains (1));

    // One "off then on" of the meters per start and per stop, nothing else.
    juce::StringArray meters;

    for (auto& e : f.log.events)
        if (e.startsWith ("meters"))
            meters.add (e);

    CHECK (meters.joinIntoString (",") == "meters off,meters on,meters off,meters on");
    CHECK (f.log.count ("stopVideo") == 1);
    CHECK (f.log.count ("autoSave") == 0);

    // With play-in-stop on, the stopped graph stays allocated for monitoring.
    CHECK (f.transport->getCurrentPlaybackContext()->isAllocated());
}

TEST_CASE ("Transport: a stop that clears devices, or play-in-stop off, frees the graph")
{
    for (auto clearDevices : { true, false })
    {
        CAPTURE (clearDevices);
        TransportFixture f;
        f.edit->playInStopEnabled = clearDevices;   // either reason alone frees it

        f.transport->play (false);
        REQUIRE (f.transport->getCurrentPlaybackContext()->isAllocated());
        f.transport->stop (false, clearDevices, false);

        CHECK_FALSE (f.transport->getCurrentPlaybackContext()->isAllocated());
        CHECK_FALSE (f.transport->getCurrentPlaybackContext()->hasPriorityHolder());
        CHECK_FALSE (f.mmcCommands().contains (1));
    }
}

TEST_CASE ("Transport: starting in loop mode moves a position outside the playable loop to its start")
{
    struct Case { double position, expected; };

    for (auto c : { Case { 19.95, 10.0 }, Case { 19.8, 19.8 }, Case { 5.0, 10.0 }, Case { 12.0, 12.0 } })
    {
        CAPTURE (c.position);
        TransportFixture f;
        f.transport->setLoopPoint1 (TimePosition::fromSeconds (20.0));
        f.transport->setLoopPoint2 (TimePosition::fromSeconds (10.0));
        f.transport->looping = true;
        f.transport->setPosition (TimePosition::fromSeconds (c.position));

        f.transport->play (false);

        CHECK (seconds (f.transport->getPosition()) == doctest::Approx (c.expected));
        CHECK (seconds (f.transport->getTransportState().startTime.get()) == doctest::Approx (10.0));
        CHECK (seconds (f.transport->getTransportState().endTime.get()) == doctest::Approx (20.0));
        REQUIRE (f.playHead() != nullptr);
        CHECK (f.playHead()->isLooping());
        CHECK (f.playHead()->getLoopRange().getStart() == 441000);
    }
}

TEST_CASE ("Transport: a loop too short to play shows the warning and leaves the play head still")
{
    TransportFixture f;
    f.transport->setLoopRange ({ TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (1.005) });
    f.transport->looping = true;

    f.transport->play (false);

    CHECK (f.transport->isPlaying());
    CHECK (f.env.ui->messages.contains ("Can't play in loop mode unless the in/out markers are further apart"));
    CHECK ((f.playHead() == nullptr || ! f.playHead()->isPlaying()));
    CHECK (f.env.engine->getActiveEdits().numTransportsPlaying.load() == 0);
}

TEST_CASE ("Transport: relocations are clamped to the count-in lead and 48 hours, or into the loop while looping")
{
    struct Case { int countInMode; double requested, expected; };

    // Count-in mode 1 is one bar: 4 beats of 4/4 at 120 bpm are 2 s, plus the 0.5 s lead.
    for (auto c : { Case { 1, -100.0, -2.5 }, Case { 1, 200000.0, 172800.0 }, Case { 0, -2.0, -0.5 }, Case { 0, 7.25, 7.25 } })
    {
        CAPTURE (c.requested);
        TransportFixture f;
        f.env.engine->getPropertyStorage().setProperty (EngineSetting::countInMode, c.countInMode);

        f.transport->setPosition (TimePosition::fromSeconds (c.requested));
        CHECK (seconds (f.transport->getPosition()) == doctest::Approx (c.expected));
    }

    TransportFixture f;
    f.transport->setLoopRange ({ TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (8.0) });
    f.transport->looping = true;
    f.transport->setPosition (TimePosition::fromSeconds (5.0));
    f.transport->play (false);

    f.transport->setPosition (TimePosition::fromSeconds (30.0));
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (8.0));
    f.transport->setPosition (TimePosition::fromSeconds (1.0));
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (4.0));

    // The relocation is posted for the audio thread.
    CHECK (f.transport->getCurrentPlaybackContext()->getNodePlaybackContext()->hasPendingPosition());
}

TEST_CASE ("Transport: machine-control messages carry the commands and the locate time")
{
    CHECK (TransportControl::getMMCFrameRate (TimecodeType::fps25) == 25);
    CHECK (TransportControl::getMMCFrameRate (TimecodeType::fps30) == 30);
    CHECK (TransportControl::getMMCFrameRate (TimecodeType::beats) == 24);

    const auto stop = TransportControl::createMMCMessage (TransportControl::MMCCommand::stop);
    const juce::uint8 stopBytes[] = { 0xf0, 0x7f, 0x00, 0x06, 0x01, 0xf7 };
    CHECK (stop.getRawDataSize() == 6);
    CHECK (std::memcmp (stop.getRawData(), stopBytes, 6) == 0);

    TransportFixture f;
    f.edit->setTimecodeFormat (TimecodeDisplayFormat (TimecodeType::fps25));
    f.mmc.clear();
    f.transport->setPosition (TimePosition::fromSeconds (3725.5));

    REQUIRE (f.mmc.size() == 1);
    const auto& m = f.mmc.getReference (0);
    const juce::uint8 expected[] = { 0xf0, 0x7f, 0x00, 0x06, 0x44, 0x06, 0x01, 1, 2, 5, 12, 0x00, 0xf7 };
    REQUIRE (m.getRawDataSize() == 13);
    CHECK (std::memcmp (m.getRawData(), expected, 13) == 0);
}

TEST_CASE ("Transport: an MMC-only start leaves the start to the timecode master")
{
    TransportFixture f;
    f.edit->midiTimecodeEnabled = true;

    f.transport->play (true);

    CHECK (f.transport->isPlaying());
    CHECK (f.mmcCommands().contains (2));
    CHECK (f.transport->getCurrentPlaybackContext() == nullptr);
}

TEST_CASE ("Transport: recording without armed inputs needs the caller's permission")
{
    TransportFixture f;

    f.transport->record (false, false);
    CHECK_FALSE (f.transport->isRecording());
    CHECK_FALSE (f.transport->isPlaying());

    f.transport->record (false, true);
    CHECK (f.transport->isPlaying());
    CHECK (f.transport->isRecording());
    CHECK (f.log.count ("recordingStarted") == 1);
    CHECK (f.log.count ("autoSave") == 0);

    f.transport->stop (false, false, true);
    CHECK_FALSE (f.transport->isPlaying());
    CHECK_FALSE (f.transport->isRecording());
    CHECK (f.log.count ("recordingStopped") == 1);
    CHECK (f.log.count ("autoSave") == 1);
}

TEST_CASE ("Transport: stopping a recording puts the position back by the discard switch")
{
    for (auto discard : { true, false })
    {
        CAPTURE (discard);
        TransportFixture f;
        f.transport->setPosition (TimePosition::fromSeconds (2.0));
        f.transport->record (false, true);

        // Let the play head run one second of blocks.
        auto* context = f.transport->getCurrentPlaybackContext();
        juce::AudioBuffer<float> out (2, 441);

        for (int i = 0; i < 100; ++i)
            context->renderNextBlock (out.getArrayOfWritePointers(), 2, 441);

        f.transport->stop (discard, false, true);

        CHECK (seconds (f.transport->getPosition()) == doctest::Approx (discard ? 2.0 : 3.0).epsilon (0.005));
        CHECK (f.log.count (discard ? "recordingDiscarded" : "recordingStopped") == 1);
    }
}

TEST_CASE ("Transport: an abort request while nothing records is refused with a message, and the stop goes ahead")
{
    TransportFixture f;
    f.transport->play (false);
    f.transport->stop (true, false, true);

    CHECK_FALSE (f.transport->isPlaying());
    CHECK (f.env.ui->messages.contains ("Can only abort a recording when something's actually recording."));
}

TEST_CASE ("Transport: switching the loop during a recording ends it without discarding")
{
    TransportFixture f;
    f.transport->record (false, true);
    REQUIRE (f.transport->isRecording());
    f.mmc.clear();

    f.transport->looping = true;

    CHECK_FALSE (f.transport->isRecording());
    CHECK_FALSE (f.transport->isPlaying());
    CHECK (f.log.count ("recordingStopped") == 1);
    CHECK (f.mmcCommands().contains (1));
}

TEST_CASE ("Transport: loop setters keep the points ordered and within their limits")
{
    TransportFixture f;
    const auto setLoop = [&] (double a, double b) { f.transport->setLoopRange ({ TimePosition::fromSeconds (a), TimePosition::fromSeconds (b) }); };
    const auto loop = [&] { auto r = f.transport->getLoopRange(); return std::make_pair (r.getStart().inSeconds(), r.getEnd().inSeconds()); };

    setLoop (10, 20);
    f.transport->setLoopIn (TimePosition::fromSeconds (30));
    CHECK (loop() == std::make_pair (30.0, 30.0));

    setLoop (10, 20);
    f.transport->setLoopOut (TimePosition::fromSeconds (5));
    CHECK (loop() == std::make_pair (5.0, 5.0));

    setLoop (10, 20);
    f.transport->setLoopOut (TimePosition::fromSeconds (25));
    CHECK (loop() == std::make_pair (10.0, 25.0));

    // An empty edit's limit is 36 hours; a negative start becomes 0.
    setLoop (-4, 500000);
    CHECK (loop() == std::make_pair (0.0, 129600.0));
}

TEST_CASE ("Transport: scrubbing never goes below zero and snaps when asked")
{
    TransportFixture f;
    f.transport->snapToTimecode = false;
    f.transport->setPosition (TimePosition::fromSeconds (1.0));
    f.transport->scrub (-100);
    CHECK (seconds (f.transport->getPosition()) == 0.0);

    f.transport->scrub (3.5);
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (0.35));

    // Whole bars at 120 bpm in 4/4 are 2 s apart: a step forward rounds up to the next line.
    f.transport->snapToTimecode = true;
    f.transport->snapType = TimecodeSnapType (TimecodeType::beats, 10);
    f.transport->scrub (1);
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (2.0));
}

TEST_CASE ("Transport: a held fast-forward button ramps its speed; nudges move one grid line")
{
    TransportFixture f;
    juce::int64 now = 1000000;
    auto& ff = f.transport->getFastForwardRepeater();
    ff.clock = [&] { return now; };
    f.transport->getRewindRepeater().clock = [&] { return now; };
    f.transport->snapToTimecode = false;
    f.transport->setPosition (TimePosition::fromSeconds (10.0));

    f.transport->setFastForwardButtonDown (true);
    CHECK (f.transport->isUserDragging());
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (10.0));
    CHECK (ff.getSpeed() == doctest::Approx (1.1));

    // Each 20 ms tick moves dt x speed seconds with the default 0.1 s scrub interval.
    for (auto expectedStep : { 0.022, 0.024, 0.026 })
    {
        const auto before = seconds (f.transport->getPosition());
        now += 20;
        ff.tick();
        CHECK (seconds (f.transport->getPosition()) - before == doctest::Approx (expectedStep));
    }

    for (int i = 0; i < 60; ++i) { now += 20; ff.tick(); }
    CHECK (ff.getSpeed() == doctest::Approx (6.0));

    // Pressing rewind releases fast forward; a rewind nudge does nothing while forward is held.
    f.transport->setRewindButtonDown (true);
    CHECK_FALSE (f.transport->getTransportState().fastForwardButtonDown.get());
    CHECK_FALSE (ff.isDown());
    f.transport->setRewindButtonDown (false);
    CHECK (TransportControl::ButtonRepeater::getNumHeldButtons() == 0);
    CHECK_FALSE (f.transport->isUserDragging());

    f.transport->snapToTimecode = true;
    f.transport->snapType = TimecodeSnapType (TimecodeType::beats, 10);
    f.transport->setPosition (TimePosition::fromSeconds (4.0));
    f.transport->nudgeRight();
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (6.0));
    f.transport->nudgeRight();
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (8.0));
    f.transport->nudgeLeft();
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (6.0));
    CHECK (TransportControl::ButtonRepeater::getNumHeldButtons() == 0);
}

TEST_CASE ("Transport: pressing rewind while fast forward is held leaves both released")
{
    TransportFixture f;
    auto& s = f.transport->getTransportState();
    s.fastForwardButtonDown = true;
    REQUIRE (f.transport->getFastForwardRepeater().isDown());

    s.rewindButtonDown = true;

    CHECK_FALSE (s.rewindButtonDown.get());
    CHECK_FALSE (s.fastForwardButtonDown.get());
    CHECK_FALSE (f.transport->getRewindRepeater().isDown());
    CHECK_FALSE (f.transport->getFastForwardRepeater().isDown());
    CHECK (TransportControl::ButtonRepeater::getNumHeldButtons() == 0);
}

TEST_CASE ("Transport: a section plays once with looping off and restores looping at the stop")
{
    TransportFixture f;
    f.transport->looping = true;
    f.transport->setLoopRange ({ TimePosition::fromSeconds (0.0), TimePosition::fromSeconds (4.0) });

    f.transport->playSectionAndReset ({ TimePosition::fromSeconds (10.0), TimePosition::fromSeconds (12.0) });

    CHECK (f.transport->isPlaying());
    CHECK (f.transport->isPlayingSection());
    CHECK_FALSE (f.transport->looping.get());
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (10.0));

    // A second request while playing does nothing.
    f.transport->playSectionAndReset ({ TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (2.0) });
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (10.0));

    f.transport->stop (false, false, true);
    CHECK_FALSE (f.transport->isPlayingSection());
    CHECK (f.transport->looping.get());
}

TEST_CASE ("Transport: the timer adopts a play head that starts or stops on its own")
{
    TransportFixture f;
    f.transport->ensureContextAllocated();
    auto* ph = f.playHead();
    REQUIRE (ph != nullptr);

    ph->play();
    f.transport->timerTick();
    CHECK (f.transport->isPlaying());

    ph->stop();
    f.transport->timerTick();
    CHECK_FALSE (f.transport->isPlaying());
}

TEST_CASE ("Transport: while stopped in loop mode the timer leaves the position alone")
{
    TransportFixture f;
    f.transport->ensureContextAllocated();
    f.transport->looping = true;
    f.transport->setPosition (TimePosition::fromSeconds (5.0));
    f.transport->getTransportState().lastUserDragTime = 0;   // long ago

    f.transport->getCurrentPlaybackContext()->getNodePlaybackContext()->playHead.setPosition (0);
    f.transport->timerTick();
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (5.0));

    f.transport->looping = false;
    f.transport->timerTick();
    CHECK (seconds (f.transport->getPosition()) == doctest::Approx (0.0));
}

TEST_CASE ("Transport: a reallocation block defers the rebuild until the next tick after it ends")
{
    TransportFixture f;
    f.transport->ensureContextAllocated();

    {
        TransportControl::ReallocationBlock block (*f.transport);
        f.transport->editHasChanged();
        CHECK (f.transport->isRebuildPending());
        f.transport->timerTick();
        CHECK (f.transport->isRebuildPending());
    }

    CHECK (f.transport->getTransportState().reallocationInhibitors.get() == 0);
    f.transport->timerTick();
    CHECK_FALSE (f.transport->isRebuildPending());
    CHECK (f.transport->getCurrentPlaybackContext()->isAllocated());
}

TEST_CASE ("Transport: freeing the context tells the listeners and never takes the count below zero")
{
    TransportFixture f;
    auto& allocation = f.transport->getTransportState().playbackContextAllocation;

    f.transport->freePlaybackContext();
    CHECK (allocation.get() == 0);
    CHECK (f.log.count ("context") == 0);

    f.transport->ensureContextAllocated();
    CHECK (allocation.get() == 1);
    f.transport->freePlaybackContext();
    CHECK (allocation.get() == 0);
    CHECK (f.log.count ("context") == 2);
    CHECK (f.transport->getCurrentPlaybackContext() == nullptr);
}

TEST_CASE ("Transport: an edit that may not play never gets a context")
{
    quorvalen::engine::test::EngineWithRecordedMessages env;
    auto edit = Edit::createEdit (Edit::Options (*env.engine, Edit::noPlayback));
    auto* transport = edit->getTransport();

    transport->play (false);
    CHECK (transport->getCurrentPlaybackContext() == nullptr);

    transport->record (false, true);
    CHECK_FALSE (transport->isRecording());
}

TEST_CASE ("Transport: stopAllTransports stops every edit of the engine")
{
    quorvalen::engine::test::EngineWithRecordedMessages env;
    auto a = Edit::createEdit (Edit::Options (*env.engine, Edit::editing));
    auto b = Edit::createEdit (Edit::Options (*env.engine, Edit::editing));
    a->getTransport()->play (false);
    b->getTransport()->play (false);
    REQUIRE (env.engine->getActiveEdits().numTransportsPlaying.load() == 2);

    TransportControl::stopAllTransports (*env.engine, false, true);

    CHECK_FALSE (a->getTransport()->isPlaying());
    CHECK_FALSE (b->getTransport()->isPlaying());
    CHECK_FALSE (a->getTransport()->getCurrentPlaybackContext()->isAllocated());
    CHECK (env.engine->getActiveEdits().numTransportsPlaying.load() == 0);
    CHECK (TransportControl::getAllTransports().contains (a->getTransport()));
}

TEST_CASE ("Transport: the edit's play-in-stop switch allocates or frees playback while stopped")
{
    TransportFixture f;
    f.edit->playInStopEnabled = false;
    f.transport->ensureContextAllocated();
    REQUIRE (f.transport->getCurrentPlaybackContext() != nullptr);

    f.edit->playInStopEnabled = true;
    f.edit->playInStopEnabled = false;
    CHECK (f.transport->getCurrentPlaybackContext() == nullptr);

    f.edit->playInStopEnabled = true;
    CHECK (f.transport->getCurrentPlaybackContext() != nullptr);

    // While playing the switch does nothing.
    f.transport->play (false);
    f.edit->playInStopEnabled = false;
    CHECK (f.transport->getCurrentPlaybackContext() != nullptr);
}

TEST_CASE ("Transport: editing positions and ranges come from the transport")
{
    TransportFixture f;
    f.transport->setPosition (TimePosition::fromSeconds (6.5));
    f.transport->setLoopPoint1 (TimePosition::fromSeconds (9.0));
    f.transport->setLoopPoint2 (TimePosition::fromSeconds (3.0));

    auto& ui = f.env.engine->getUIBehaviour();
    CHECK (seconds (ui.getEditingPosition (*f.edit)) == doctest::Approx (6.5));
    CHECK (seconds (ui.getEditingRange (*f.edit).getStart()) == doctest::Approx (3.0));
    CHECK (seconds (ui.getEditingRange (*f.edit).getEnd()) == doctest::Approx (9.0));

    // The persistent values are in the edit's TRANSPORT element.
    const auto state = f.edit->state.getChildWithName (IDs::TRANSPORT);
    CHECK ((double) state[IDs::position] == doctest::Approx (6.5));
}
