#pragma once

#include "graph/PlayHead.h"

#include <juce_core/juce_core.h>

namespace quorvalen::graph
{

class PlayHeadStateTests : public juce::UnitTest
{
public:
    PlayHeadStateTests() : juce::UnitTest ("PlayHeadState", "quorvalen_graph") {}

    void runTest() override
    {
        for (bool looping : { true, false })
        {
            beginTest (looping ? "Loop edges" : "Not looping");

            PlayHead playHead;
            PlayHeadState state (playHead);
            playHead.play ({ 44100, 176400 }, looping);

            auto updateFor = [&] (juce::int64 start, juce::int64 end)
            {
                playHead.setReferenceSampleRange ({ start, end });
                state.update ({ start, end });
            };

            updateFor (0, 44100);
            expect (state.didPlayheadJump());
            expect (state.isFirstBlockOfLoop() == looping);
            expect (! state.isLastBlockOfLoop());
            expect (! state.continuesPreviousBlock());

            updateFor (44100, 88200);
            expect (state.continuesPreviousBlock());
            expect (! state.didPlayheadJump());
            expect (! state.isFirstBlockOfLoop());
            expect (! state.isLastBlockOfLoop());

            updateFor (88200, 132300);
            expect (state.continuesPreviousBlock());
            expect (! state.didPlayheadJump());
            expect (! state.isFirstBlockOfLoop());
            expect (state.isLastBlockOfLoop() == looping);
        }
    }
};

class PlayHeadTests : public juce::UnitTest
{
public:
    PlayHeadTests() : juce::UnitTest ("PlayHead", "quorvalen_graph") {}

    void runTest() override
    {
        beginTest ("SplitTimelineRange");
        {
            struct Case { SampleRange loop; bool looping; SampleRange reference, first, second; bool split; };

            const Case cases[] = {
                { { 0, 1000 }, true,  { 250, 750 },   { 250, 750 },   { 0, 0 },   false },
                { { 0, 1000 }, true,  { 750, 1250 },  { 750, 1000 },  { 0, 250 }, true },
                { { 0, 1000 }, true,  { 750, 1000 },  { 750, 1000 },  { 0, 0 },   false },
                { { 0, 1500 }, false, { 500, 1500 },  { 500, 1500 },  { 0, 0 },   false },
            };

            for (const auto& c : cases)
            {
                PlayHead playHead;
                playHead.play (c.loop, c.looping);
                const auto r = playHead.toTimelineRanges (c.reference);
                expect (r.firstRange == c.first, "first range");
                expect (r.secondRange == c.second, "second range");
                expect (r.split == c.split, "split flag");
            }
        }

        beginTest ("PlayHead playing");
        {
            PlayHead playHead;
            expectEquals (playHead.getPosition(), (juce::int64) 0);
            expect (! playHead.isPlaying());
            expect (! playHead.isLooping());

            playHead.play ({ 0, 10000 }, false);
            expectEquals (playHead.getPosition(), (juce::int64) 0);
            expectEquals (playHead.toTimelinePosition (0), (juce::int64) 0);

            for (juce::int64 start : { 500, 1500 })
            {
                playHead.setReferenceSampleRange ({ start, start + 500 });
                expectEquals (playHead.getPosition(), start);
                expectEquals (playHead.toTimelinePosition (0), (juce::int64) 0);
            }

            playHead.stop();
            expectEquals (playHead.getPosition(), (juce::int64) 1500);
            playHead.setReferenceSampleRange ({ 2000, 2500 });
            expectEquals (playHead.getPosition(), (juce::int64) 1500);
            expectEquals (playHead.toTimelinePosition (0), (juce::int64) 1500);

            playHead.play();
            expectEquals (playHead.getPosition(), (juce::int64) 1500);
            expectEquals (playHead.toTimelinePosition (0), (juce::int64) -500);
            playHead.setReferenceSampleRange ({ 2500, 3000 });
            expectEquals (playHead.getPosition(), (juce::int64) 2000);
            expectEquals (playHead.toTimelinePosition (0), (juce::int64) -500);
        }

        {
            PlayHead playHead;
            playHead.play ({ 0, 2000 }, true);
            playHead.setReferenceSampleRange ({ 1000, 1500 });
            expectEquals (playHead.getPosition(), (juce::int64) 1000);
            expectRanges (playHead.toTimelineRanges ({ 1000, 1500 }), { 1000, 1500 }, { 0, 0 }, false);
            playHead.setReferenceSampleRange ({ 1500, 2500 });
            expectRanges (playHead.toTimelineRanges ({ 1500, 2500 }), { 1500, 2000 }, { 0, 500 }, true);
        }

        {
            PlayHead playHead;
            playHead.play ({ 1000, 3000 }, true);
            expectEquals (playHead.getPosition(), (juce::int64) 1000);

            playHead.setReferenceSampleRange ({ 1000, 1500 });
            expectEquals (playHead.getPosition(), (juce::int64) 2000);
            expectEquals (playHead.toTimelinePosition (1000), playHead.getPosition());
            expectRanges (playHead.toTimelineRanges ({ 1000, 1500 }), { 2000, 2500 }, { 0, 0 }, false);

            playHead.setReferenceSampleRange ({ 1500, 2500 });
            expectEquals (playHead.getPosition(), (juce::int64) 2500);
            expectEquals (playHead.toTimelinePosition (1500), playHead.getPosition());
            expectRanges (playHead.toTimelineRanges ({ 1500, 2500 }), { 2500, 3000 }, { 1000, 1500 }, true);
        }

        {
            PlayHead playHead;
            playHead.play ({ 1000, 3000 }, true);
            playHead.setRollInToLoop (500);
            expect (playHead.isPlaying());
            expect (playHead.isLooping());
            expect (playHead.isRollingIntoLoop());
            expectEquals (playHead.getPosition(), (juce::int64) 500);

            playHead.setReferenceSampleRange ({ 500, 500 });
            expectEquals (playHead.getPosition(), (juce::int64) 1000);
            expect (! playHead.isRollingIntoLoop());
        }

        {
            PlayHead playHead;
            playHead.play ({ 0, 50 }, true);
            expect (! playHead.isLooping(), "a 50-sample range does not loop");
            playHead.play ({ 0, 51 }, true);
            expect (playHead.isLooping(), "a 51-sample range loops");
        }
    }

private:
    void expectRanges (const SplitTimelineRange& r, SampleRange first, SampleRange second, bool split)
    {
        expect (r.firstRange == first, "first range " + juce::String (r.firstRange.getStart()) + " " + juce::String (r.firstRange.getEnd()));
        expect (r.secondRange == second, "second range " + juce::String (r.secondRange.getStart()) + " " + juce::String (r.secondRange.getEnd()));
        expect (r.split == split, "split flag");
    }
};

} // namespace quorvalen::graph
