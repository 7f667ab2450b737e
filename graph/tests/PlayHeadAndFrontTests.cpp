#include "graph/front/QuorvalenNodePlayer.h"
#include "graph/players/NodePlayer.h"

#include <doctest/doctest.h>

using namespace quorvalen;
using namespace quorvalen::graph;

namespace
{
    /** One call of the graph as a recording node saw it. */
    struct GraphCall
    {
        uint32_t numFrames = 0;
        SampleRange referenceRange, timelineRange;
    };

    /**
        Records every block it is given (frames, reference range and the play
        head's timeline range for it) and emits one note at the start of every
        block. Storage is reserved up front.
    */
    class RecordingNode final : public Node
    {
    public:
        explicit RecordingNode (PlayHead& p) : playHead (p) { calls.reserve (64); }

        NodeTraits getTraits() const override   { return { true, true, 1, 0, 0 }; }
        bool inputsReady() override             { return true; }

        std::vector<GraphCall> calls;

    protected:
        void process (BlockContext& bc) override
        {
            calls.push_back ({ bc.numFrames, bc.referenceRange, playHead.toTimelineRanges (bc.referenceRange).firstRange });
            juce::FloatVectorOperations::fill (bc.audio.getChannel (0), 1.0f, (int) bc.numFrames);
            bc.midi.addMidiMessage (juce::MidiMessage::noteOn (1, 60, 1.0f), 0.0, 0);
        }

    private:
        PlayHead& playHead;
    };

    /** A front on a recording graph, with no worker threads so calls are deterministic. */
    struct FrontFixture
    {
        static constexpr double sampleRate = 44100.0;

        FrontFixture()
        {
            auto node = std::make_unique<RecordingNode> (playHead);
            recorder = node.get();
            front.getPlayer().setNumThreads (0);
            front.getPlayer().setNode (std::move (node), sampleRate, 512);
        }

        /** Processes one block and returns what the graph saw. */
        std::vector<GraphCall> processBlock (juce::int64 start, int numFrames)
        {
            recorder->calls.clear();
            midi.clear();
            audio.clear();
            const BlockContext bc { (uint32_t) numFrames, { start, start + numFrames }, audio.getView().getStart ((uint32_t) numFrames), midi };
            front.process (bc);
            return recorder->calls;
        }

        PlayHead playHead;
        PlayHeadState playHeadState { playHead };
        engine::ProcessState processState { playHeadState };
        engine::QuorvalenNodePlayer front { processState, getPoolCreatorFunction (ThreadPoolStrategy::rt) };
        RecordingNode* recorder = nullptr;
        vrik::buffer::AllocatedBuffer audio { vrik::buffer::Size { 1, 512 } };
        MidiMessageArray midi;
    };

    std::vector<std::pair<uint32_t, SampleRange>> framesAndTimeline (const std::vector<GraphCall>& calls)
    {
        std::vector<std::pair<uint32_t, SampleRange>> v;

        for (const auto& c : calls)
            v.emplace_back (c.numFrames, c.timelineRange);

        return v;
    }

    using Cuts = std::vector<std::pair<uint32_t, SampleRange>>;

    /** "frames@[start,end)" per call, for readable failures. */
    std::string describe (const Cuts& cuts)
    {
        std::string s;

        for (const auto& [frames, range] : cuts)
            s += std::to_string (frames) + "@[" + std::to_string (range.getStart()) + "," + std::to_string (range.getEnd()) + ") ";

        return s;
    }
}

TEST_CASE ("front cuts blocks at the loop end and rebases MIDI to the block start")
{
    FrontFixture f;
    f.playHead.play ({ 0, 1000 }, true);
    f.playHead.setPosition (900);

    const auto calls = f.processBlock (0, 256);
    CHECK (framesAndTimeline (calls) == Cuts { { 100, { 900, 1000 } }, { 156, { 0, 156 } } });

    REQUIRE (f.midi.size() == 2);
    CHECK (f.midi[0].getTimeStamp() == 0.0);
    CHECK (f.midi[1].getTimeStamp() == doctest::Approx (100 / FrontFixture::sampleRate));

    // The audio of both pieces lands in the caller's block, one after the other.
    CHECK (f.audio.getChannel (0)[0] == 1.0f);
    CHECK (f.audio.getChannel (0)[255] == 1.0f);
}

TEST_CASE ("front cutting: table of loop, pre-roll, scrub and tempo cases")
{
    struct Case
    {
        const char* name;
        std::function<void (FrontFixture&)> setUp;
        juce::int64 blockStart;
        int numFrames;
        Cuts expected;
    };

    const Case cases[] = {
        { "a block that ends exactly at the loop end is not cut",
          [] (FrontFixture& f) { f.playHead.play ({ 0, 1000 }, true); f.playHead.setPosition (744); },
          0, 256, { { 256, { 744, 1000 } } } },

        { "while rolling in, no loop cut before the loop start is reached",
          [] (FrontFixture& f) { f.playHead.play ({ 1000, 2000 }, true); f.playHead.setRollInToLoop (800); },
          0, 512, { { 512, { 800, 1312 } } } },

        { "an empty loop range means no loop and no cut",
          [] (FrontFixture& f) { f.playHead.play ({ 0, 10000 }, false); f.playHead.setLoopRange (true, 500, 500); f.playHead.setPosition (400); },
          0, 256, { { 256, { 400, 656 } } } },

        { "while dragging the block is cut at the scrub loop's end",
          [] (FrontFixture& f) { f.processState.update ({ 0, 0 }, 0, FrontFixture::sampleRate); f.playHead.play ({ 0, 100000 }, false); f.playHead.setScrubLength (200); f.playHead.setUserDragging (true); },
          100, 150, { { 100, { 100, 200 } }, { 50, { 0, 50 } } } },

        { "dragging with a scrub length of 0 does not wrap",
          [] (FrontFixture& f) { f.processState.update ({ 0, 0 }, 0, FrontFixture::sampleRate); f.playHead.play ({ 0, 100000 }, false); f.playHead.setScrubLength (0); f.playHead.setUserDragging (true); },
          0, 256, { { 256, { 0, 256 } } } },

        { "a tempo change 300 frames in cuts the section into 300 and 212",
          [] (FrontFixture& f) { f.processState.setTempoChangeTimes ({ 300 / FrontFixture::sampleRate }); f.playHead.play ({ 0, 100000 }, false); },
          0, 512, { { 300, { 0, 300 } }, { 212, { 300, 512 } } } },

        { "tempo changes 100 and 400 frames in do not cut",
          [] (FrontFixture& f) { f.processState.setTempoChangeTimes ({ 100 / FrontFixture::sampleRate, 400 / FrontFixture::sampleRate }); f.playHead.play ({ 0, 100000 }, false); },
          0, 512, { { 512, { 0, 512 } } } },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        FrontFixture f;
        c.setUp (f);
        CHECK (describe (framesAndTimeline (f.processBlock (c.blockStart, c.numFrames))) == describe (c.expected));
    }
}

TEST_CASE ("pre-roll ends when the loop start is reached, then blocks wrap at the loop end")
{
    FrontFixture f;
    f.playHead.play ({ 1000, 1600 }, true);
    f.playHead.setRollInToLoop (488);

    CHECK (framesAndTimeline (f.processBlock (0, 512)) == Cuts { { 512, { 488, 1000 } } });
    CHECK (f.playHead.isRollingIntoLoop());
    CHECK (framesAndTimeline (f.processBlock (512, 512)) == Cuts { { 512, { 1000, 1512 } } });
    CHECK_FALSE (f.playHead.isRollingIntoLoop());
    CHECK (framesAndTimeline (f.processBlock (1024, 512)) == Cuts { { 88, { 1512, 1600 } }, { 424, { 1000, 1424 } } });
}

TEST_CASE ("process state sets the scrub length from the sample rate and tracks the tempo segment")
{
    PlayHead playHead;
    PlayHeadState state (playHead);
    engine::ProcessState processState (state);
    processState.setTempoChangeTimes ({ 2.0, 1.0 });
    playHead.play ({ 0, 1000000 }, false);

    processState.update ({ 0, 512 }, 1, 44100.0);
    CHECK (playHead.getScrubLength() == 3528);
    CHECK (processState.getTempoPosition() == -1);
    CHECK (processState.getNextTempoChangeAfter (0.0) == 1.0);

    processState.update ({ 48000 + 480, 48000 + 980 }, 0, 48000.0);
    CHECK (playHead.getScrubLength() == 3840);
    CHECK (processState.getTempoPosition() == 0);
    CHECK (processState.getTimelineSampleRange() == SampleRange (48480, 48980));
    CHECK (processState.getEditTimeRange().getStart() == doctest::Approx (1.01));
}

TEST_CASE ("play head wrapping with empty loops and zero scrub lengths never divides by zero")
{
    const std::tuple<juce::int64, juce::int64, juce::int64, juce::int64> table[] = {
        { 1500, 0, 1000, 500 },
        { -1, 0, 1000, 999 },
        { 250, 250, 250, 250 },      // empty loop: unchanged
        { 700, 500, 400, 700 },      // reversed loop: unchanged
    };

    for (const auto& [position, start, end, expected] : table)
        CHECK (wrapIntoLoop (position, start, end) == expected);

    PlayHead playHead;
    playHead.play ({ 0, 100000 }, false);
    playHead.setLoopRange (true, 300, 300);
    playHead.setReferenceSampleRange ({ 1000, 1100 });
    CHECK (playHead.getPosition() == 1000);
    const auto r = playHead.toTimelineRanges ({ 1000, 1100 });
    CHECK (r.firstRange == SampleRange (1000, 1100));
    CHECK_FALSE (r.split);

    PlayHead dragging;
    dragging.play ({ 0, 100000 }, false);
    dragging.setScrubLength (0);
    dragging.setUserDragging (true);
    dragging.setReferenceSampleRange ({ 100, 200 });
    CHECK (dragging.getPosition() == 100);
    CHECK (dragging.toTimelineRanges ({ 100, 200 }).firstRange == SampleRange (100, 200));
}

TEST_CASE ("single-threaded player with a play head processes a wrapping block in two parts")
{
    PlayHead playHead;
    PlayHeadState state (playHead);
    auto node = std::make_unique<RecordingNode> (playHead);
    auto* recorder = node.get();
    NodePlayer player (std::move (node), &state);
    player.prepareToPlay (1000.0, 256);

    playHead.play ({ 0, 1000 }, true);
    playHead.setPosition (900);
    playHead.setReferenceSampleRange ({ 0, 256 });

    vrik::buffer::AllocatedBuffer audio ({ 1, 256 });
    MidiMessageArray midi;
    CHECK (player.process ({ 256, { 0, 256 }, audio.getView(), midi }) == 0);

    REQUIRE (recorder->calls.size() == 2);
    CHECK (recorder->calls[0].numFrames == 100);
    CHECK (recorder->calls[1].numFrames == 156);
    REQUIRE (midi.size() == 2);
    CHECK (midi[1].getTimeStamp() == doctest::Approx (0.1));
}
