#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/AllocationCounting.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/model/edit/Edit.h"
#include "graph/testing/TestNodes.h"

using namespace quorvalen;
using namespace quorvalen::engine;

namespace
{
    struct ContextFixture
    {
        ContextFixture()
        {
            edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
            edit->getTransport()->ensureContextAllocated();
            context = edit->getTransport()->getCurrentPlaybackContext();
            npc = context->getNodePlaybackContext();
        }

        /** A graph whose every sample is 0.5 on each channel. */
        void giveConstantGraph (int numChannels = 2, int blockSize = 512)
        {
            auto sine = std::make_unique<graph::SinNode> (100.0f, numChannels);
            context->handOverGraph (std::make_unique<graph::FunctionNode> (std::move (sine), [] (float) { return 0.5f; }),
                                    44100.0, blockSize);
        }

        void render (juce::AudioBuffer<float>& buffer)
        {
            context->nextBlockStarted();
            context->renderNextBlock (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
        }

        quorvalen::engine::test::ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = quorvalen::engine::test::createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;
        EditPlaybackContext* context = nullptr;
        EditPlaybackContext::NodePlaybackContext* npc = nullptr;
    };
}

TEST_CASE ("Playback context: registers with the device manager for its lifetime")
{
    ContextFixture f;
    auto& dm = f.engine->getDeviceManager();
    REQUIRE (f.npc != nullptr);
    CHECK (dm.getActiveContexts().contains (f.context));

    // The device callback's context loop renders every registered context.
    f.giveConstantGraph();
    f.npc->playHead.play();
    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    dm.processContexts (out.getArrayOfWritePointers(), 2, 512);
    CHECK (out.getSample (1, 100) == doctest::Approx (0.5f));

    f.edit->getTransport()->freePlaybackContext();
    CHECK (dm.getActiveContexts().isEmpty());
}

TEST_CASE ("Playback context: the graph adds into the outputs and the play head moves by each block")
{
    ContextFixture f;
    f.giveConstantGraph();
    f.npc->playHead.setPosition (1000);
    f.npc->playHead.play();

    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    out.setSample (0, 10, 0.25f);
    f.render (out);

    CHECK (out.getSample (0, 10) == doctest::Approx (0.75f));
    CHECK (out.getSample (1, 511) == doctest::Approx (0.5f));
    CHECK_FALSE (f.npc->isResampling());

    // The position is that of the start of the block just rendered; the next block starts 512 later.
    const auto first = f.npc->playHead.getPosition();
    CHECK (first >= 1000);
    f.render (out);
    CHECK (f.npc->playHead.getPosition() == first + 512);

    // The per-block callback stamps the block's edit time.
    CHECK (f.context->getLastBlockTimes().first == doctest::Approx ((first + 512) / 44100.0));
    CHECK (f.context->audibleTime.load() == doctest::Approx ((first + 512) / 44100.0));
}

TEST_CASE ("Playback context: speed compensation runs the graph at another block size and resamples")
{
    ContextFixture f;
    f.giveConstantGraph();
    f.npc->playHead.play();
    f.npc->speedCompensation = -1.0;

    juce::AudioBuffer<float> out (2, 512);

    for (int i = 0; i < 3; ++i)
    {
        out.clear();
        f.render (out);
        CHECK (f.npc->getNumSamplesToProcess() == 507);
    }

    CHECK (f.npc->isResampling());
    CHECK (out.getSample (0, 300) == doctest::Approx (0.5f).epsilon (0.001));

    // Back at 0 the resampling path stays, now at ratio 1.
    f.npc->speedCompensation = 0.0;
    out.clear();
    f.render (out);
    CHECK (f.npc->getNumSamplesToProcess() == 512);
    CHECK (f.npc->isResampling());
    CHECK (out.getSample (1, 200) == doctest::Approx (0.5f).epsilon (0.001));
}

TEST_CASE ("Playback context: rendering allocates nothing once running")
{
    ContextFixture f;
    f.giveConstantGraph();
    f.npc->playHead.play();
    f.npc->speedCompensation = 1.0;
    juce::AudioBuffer<float> out (2, 512);
    f.render (out);   // the first resampled block sizes the scratch memory

    const auto before = quorvalen::engine::test::allocationCount().load();
    {
        quorvalen::engine::test::ScopedAllocationCounting counting;

        for (int i = 0; i < 20; ++i)
        {
            f.npc->postPosition (0.5);
            f.render (out);
        }
    }

    CHECK (quorvalen::engine::test::allocationCount().load() == before);
}

TEST_CASE ("Playback context: posted positions apply at their time, or are dropped when the loop wraps first")
{
    ContextFixture f;
    f.giveConstantGraph();
    f.npc->playHead.setPosition (0);
    f.npc->playHead.play();
    juce::AudioBuffer<float> out (2, 512);

    // Applied without a time at the next block.
    f.npc->postPosition (2.0);
    f.render (out);
    CHECK_FALSE (f.npc->hasPendingPosition());
    CHECK (f.npc->playHead.getPosition() == 88200);

    // With a time in the block after next it waits one block, then applies there.
    const auto now = f.npc->playHead.getPosition();
    f.npc->postPosition (10.0, (now + 1024 + 10) / 44100.0);
    f.render (out);
    CHECK (f.npc->hasPendingPosition());
    CHECK (f.npc->playHead.getPosition() == now + 512);
    f.render (out);
    CHECK_FALSE (f.npc->hasPendingPosition());
    CHECK (f.npc->playHead.getPosition() == 441000);

    // A loop end inside the next block drops a scheduled position.
    f.npc->playHead.setLoopRange (true, 441000, 441000 + 1000);
    f.npc->playHead.setPosition (441000 + 200);
    f.npc->postPosition (1.0, (441000 + 2000) / 44100.0);
    f.render (out);
    CHECK_FALSE (f.npc->hasPendingPosition());
    CHECK (f.npc->playHead.getPosition() == 441000);   // the block wrapped to the loop start
}

TEST_CASE ("Playback context: a start asked for the next block begins there")
{
    ContextFixture f;
    f.npc->playHead.setPosition (4410);
    f.npc->playOnNextBlock = true;

    f.context->nextBlockStarted();

    CHECK (f.npc->playHead.isPlaying());
    CHECK_FALSE (f.npc->playOnNextBlock.load());
    CHECK (f.npc->playHead.getPosition() == 4410);
}

TEST_CASE ("Playback context: the player is prepared for 1.1 times the device block")
{
    struct Case { int block, expected; };

    for (auto c : { Case { 256, 282 }, Case { 512, 563 } })
    {
        ContextFixture f;
        f.giveConstantGraph (2, c.block);
        CHECK (f.npc->player.getPlayer().getBlockSize() == c.expected);
        CHECK (f.npc->player.getPlayer().getRootNode() != nullptr);
    }
}

TEST_CASE ("Playback context: clearing stops the play head, drops the graph and the priority holder")
{
    ContextFixture f;
    f.context->createNode();
    f.context->prepareOutputDevices (0.0);
    CHECK (f.context->isAllocated());
    CHECK (f.context->hasPriorityHolder());
    const auto active = PlaybackPriorityHolder::getNumActivePlaybacks();

    f.giveConstantGraph();
    f.npc->playHead.play();
    f.context->clearNodes();

    CHECK_FALSE (f.context->isAllocated());
    CHECK_FALSE (f.context->hasPriorityHolder());
    CHECK (PlaybackPriorityHolder::getNumActivePlaybacks() == active - 1);
    CHECK_FALSE (f.npc->playHead.isPlaying());
    CHECK (f.npc->player.getPlayer().getRootNode() == nullptr);
    CHECK (f.npc->player.getPlayer().getNumThreads() == 0);

    // Releasing and rebuilding the device list keeps a built graph built.
    f.context->createNode();
    f.context->releaseDeviceList();
    f.context->rebuildDeviceList();
    CHECK (f.context->isAllocated());
}

TEST_CASE ("Playback context: worker caps, pool strategies and priority levels")
{
    CHECK (EditPlaybackContext::computeMaximumWorkerThreads (true, false, 0, 8) == 0);
    CHECK (EditPlaybackContext::computeMaximumWorkerThreads (false, true, 4, 8) == 3);
    CHECK (EditPlaybackContext::computeMaximumWorkerThreads (false, false, 4, 8) == 7);
    CHECK (EditPlaybackContext::computeMaximumWorkerThreads (false, true, 0, 8) == 7);

    const auto previous = EditPlaybackContext::getThreadPoolStrategy();
    EditPlaybackContext::setThreadPoolStrategy (-3);
    CHECK (EditPlaybackContext::getThreadPoolStrategy() == 0);
    EditPlaybackContext::setThreadPoolStrategy (9);
    CHECK (EditPlaybackContext::getThreadPoolStrategy() == 5);
    EditPlaybackContext::setThreadPoolStrategy (previous);

    CHECK (computeProcessPriorityLevel (0, 0, true) == 0);
    CHECK (computeProcessPriorityLevel (1, 1, true) == 1);
    CHECK (computeProcessPriorityLevel (1, 0, false) == 1);
    CHECK (computeProcessPriorityLevel (2, 0, true) == 2);

    const auto suspensions = ProcessPrioritySuspension::getNumSuspensions();
    {
        ProcessPrioritySuspension s;
        CHECK (ProcessPrioritySuspension::getNumSuspensions() == suspensions + 1);
    }
    CHECK (ProcessPrioritySuspension::getNumSuspensions() == suspensions);
}

TEST_CASE ("Playback context: made while its edit renders it logs the error and still works")
{
    quorvalen::engine::test::ScopedTempFolder temp;
    auto engine = quorvalen::engine::test::createHeadlessEngine (temp.folder);
    auto edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
    quorvalen::engine::test::ScopedLogCapture log;

    {
        Edit::ScopedRenderStatus render (*edit, false);
        EditPlaybackContext context (*edit->getTransport());
        CHECK (log.getLines().contains ("*** ERROR: EditPlaybackContext created whilst rendering"));
        CHECK (context.getNodePlaybackContext() != nullptr);
    }
}

TEST_CASE ("Playback context: waiting for another block gives up after about 100 ms without a device")
{
    ContextFixture f;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    f.context->blockUntilSyncPointChange();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    CHECK (elapsed >= 99.0);
    CHECK (elapsed < 2000.0);
}

TEST_CASE ("Playback context: reference times map through the play head")
{
    ContextFixture f;
    f.npc->updateReferenceSampleRange (44100, 44100 + 512);
    f.npc->playHead.setPosition (88200);
    f.npc->playHead.play();

    // One second of reference time later the timeline is one second further.
    CHECK (f.context->getReferenceTimeToTimelineTime (2.0) == doctest::Approx (3.0));
}
