#include "engine/playback/LevelMeasurer.h"
#include "engine/playback/graph/ActiveNoteList.h"
#include "engine/playback/graph/ClickNode.h"
#include "engine/playback/graph/CombiningNode.h"
#include "engine/playback/graph/DynamicOffsetNode.h"
#include "engine/playback/graph/FadeInOutNode.h"
#include "engine/playback/graph/LevelMeasurerProcessingNode.h"
#include "engine/playback/graph/LevelMeasuringNode.h"
#include "engine/playback/graph/TrackMutingNode.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/TestPlugin.h"
#include "engine/plugins/PluginManager.h"
#include "graph/nodes/SummingNode.h"
#include "graph/front/QuorvalenNodePlayer.h"

#include <doctest/doctest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace quorvalen;
using namespace quorvalen::engine;
using graph::SampleRange;

namespace
{
    /** Test input: a constant level on every channel and, optionally, one note-on at the start of each block. */
    class ConstantNode final : public graph::Node
    {
    public:
        ConstantNode (float levelToUse, int channels, bool emitMidi = false, size_t id = 0,
                      graph::MidiSourceID source = 7, double midiTimeToUse = 0.0)
            : level (levelToUse), numChannels (channels), midi (emitMidi), identity (id),
              sourceID (source), midiTime (midiTimeToUse) {}

        graph::NodeTraits getTraits() const override    { return { true, midi, numChannels, 0, identity }; }
        bool inputsReady() override                     { return true; }

        float level;

    protected:
        void process (graph::BlockContext& bc) override
        {
            for (uint32_t c = 0; c < bc.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (bc.audio.getChannel (c), level, (int) bc.numFrames);

            if (midi)
                bc.midi.addMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), midiTime, sourceID);
        }

    private:
        int numChannels;
        bool midi;
        size_t identity;
        graph::MidiSourceID sourceID;
        double midiTime;
    };

    /** Test node: multiplies its input by a gain, frame by frame (so it may run in place). */
    class GainNode final : public graph::Node
    {
    public:
        GainNode (std::unique_ptr<graph::Node> in, float g) : input (std::move (in)), gain (g) {}

        std::vector<graph::Node*> getInputs() override  { return { input.get() }; }
        graph::NodeTraits getTraits() const override    { return input->getTraits(); }
        bool inputsReady() override                     { return input->isProcessed(); }

    protected:
        void process (graph::BlockContext& bc) override
        {
            const auto in = input->getOutput();

            for (uint32_t c = 0; c < std::min (in.audio.getNumChannels(), bc.audio.getNumChannels()); ++c)
                for (uint32_t i = 0; i < bc.numFrames; ++i)
                    bc.audio.getChannel (c)[i] = in.audio.getChannel (c)[i] * gain;

            bc.midi.mergeFrom (in.midi);
        }

    private:
        std::unique_ptr<graph::Node> input;
        float gain;
    };

    /** What a rig rendered. */
    struct Rendered
    {
        juce::AudioBuffer<float> audio;
        std::vector<juce::MidiMessage> midi;    // time stamps in seconds from the render's start
    };

    /**
        A play head, its process state and the engine's player front with no
        worker threads: the path a playback context drives a graph through.
    */
    struct NodeRig
    {
        static constexpr double sampleRate = 44100.0;

        explicit NodeRig (int blockSizeToUse = 512) : blockSize (blockSizeToUse)
        {
            front.getPlayer().setNumThreads (0);
        }

        void setRoot (std::unique_ptr<graph::Node> root)
        {
            front.getPlayer().setNode (std::move (root), sampleRate, blockSize);
        }

        /** Starts playing from a timeline position (samples) at the current reference position. */
        void play (juce::int64 timelineStart)
        {
            playHead.setReferenceSampleRange ({ referencePosition, referencePosition });
            playHead.play ({ timelineStart, std::numeric_limits<juce::int64>::max() / 2 }, false);
            playHead.overridePosition (timelineStart);
        }

        /** Renders numFrames in blocks of the rig's block size, advancing the reference position. */
        Rendered render (int numFrames, int numChannels)
        {
            Rendered r;
            r.audio.setSize (numChannels, numFrames);
            r.audio.clear();
            vrik::buffer::AllocatedBuffer block { vrik::buffer::Size { (uint32_t) numChannels, (uint32_t) blockSize } };
            graph::MidiMessageArray midi;
            midi.reserve (256);

            for (int done = 0; done < numFrames;)
            {
                const auto n = std::min (blockSize, numFrames - done);
                block.clear();
                midi.clear();
                const graph::BlockContext bc { (uint32_t) n, { referencePosition, referencePosition + n },
                                               block.getView().getStart ((uint32_t) n), midi };
                front.process (bc);

                for (int c = 0; c < numChannels; ++c)
                    r.audio.copyFrom (c, done, block.getView().getChannel ((uint32_t) c), n);

                for (auto& e : midi)
                {
                    auto m = e.message;
                    m.setTimeStamp (e.getTimeStamp() + done / sampleRate);
                    r.midi.push_back (m);
                }

                referencePosition += n;
                done += n;
            }

            return r;
        }

        /** Heap allocations made while the player runs a number of blocks (buffers prepared beforehand). */
        long countAllocationsInBlocks (int numBlocks, int numChannels)
        {
            vrik::buffer::AllocatedBuffer block { vrik::buffer::Size { (uint32_t) numChannels, (uint32_t) blockSize } };
            graph::MidiMessageArray midi;
            midi.reserve (256);
            const auto before = engine::test::allocationCount().load();

            {
                engine::test::ScopedAllocationCounting counting;

                for (int i = 0; i < numBlocks; ++i)
                {
                    midi.clear();
                    const graph::BlockContext bc { (uint32_t) blockSize, { referencePosition, referencePosition + blockSize },
                                                   block.getView(), midi };
                    front.process (bc);
                    referencePosition += blockSize;
                }
            }

            return engine::test::allocationCount().load() - before;
        }

        int blockSize;
        juce::int64 referencePosition = 0;
        graph::PlayHead playHead;
        graph::PlayHeadState playHeadState { playHead };
        ProcessState processState { playHeadState };
        QuorvalenNodePlayer front { processState, graph::getPoolCreatorFunction (graph::ThreadPoolStrategy::rt) };
    };

    const core::tempo::Sequence& tempo120()
    {
        static const core::tempo::Sequence s ({}, {}, {}, core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
        return s;
    }

    std::vector<juce::String> describe (const graph::MidiMessageArray& midi)
    {
        std::vector<juce::String> v;

        for (auto& e : midi)
            v.push_back (juce::String::toHexString (e.message.getRawData(), e.message.getRawDataSize()));

        return v;
    }
}

//==============================================================================
TEST_CASE ("ActiveNoteList: note-offs in note order, then pedal and all-notes-off per used channel")
{
    ActiveNoteList notes;
    graph::MidiMessageArray midi;

    notes.addNoteOffs (midi, 3, false, 0.0);
    CHECK (midi.isEmpty());

    notes.startNote (10, 36);
    notes.startNote (1, 64);
    notes.startNote (1, 36);
    notes.addNoteOffs (midi, 3, false, 0.25);

    CHECK (describe (midi) == std::vector<juce::String> { "80 24 00", "89 24 00", "80 40 00",
                                                          "b0 42 00", "b0 40 00", "b0 7b 00",
                                                          "b9 42 00", "b9 40 00", "b9 7b 00" });
    for (auto& e : midi)
    {
        CHECK (e.sourceID == 3);
        CHECK (e.getTimeStamp() == 0.25);
    }

    CHECK_FALSE (notes.areAnyNotesActive());

    // While playing, the pedals are released but no all-notes-off is sent.
    midi.clear();
    notes.startNote (16, 127);
    notes.addNoteOffs (midi, 1, true, 0.0);
    CHECK (describe (midi) == std::vector<juce::String> { "8f 7f 00", "bf 42 00", "bf 40 00" });
}

TEST_CASE ("Node MIDI source IDs come from one counter that only goes up")
{
    const auto a = createUniqueMidiSourceID();
    const auto b = createUniqueMidiSourceID();
    CHECK (a >= 1);
    CHECK (b == a + 1);
}

TEST_CASE ("ProcessState maps blocks to beats and publishes a continuous sync range")
{
    graph::PlayHead playHead;
    graph::PlayHeadState playHeadState (playHead);
    ProcessState state (playHeadState);

    // 120 bpm held for 4 beats (2 s), then 60 bpm.
    core::tempo::Sequence sequence ({ { BeatPosition(), 120.0, 1.0f }, { BeatPosition::fromBeats (4), 60.0, 0.0f } },
                                    {}, {}, core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
    state.setTempoSequence (&sequence);
    CHECK (state.getNextTempoChangeAfter (0.0) == doctest::Approx (2.0));

    playHead.play ({ 0, 10000000 }, false);
    playHead.overridePosition (44100);  // 1 s

    state.update ({ 0, 44100 }, 1, 44100.0);
    CHECK (state.getEditTimeRange().getStart() == doctest::Approx (1.0));
    CHECK (state.getEditBeatRange().getStart() == doctest::Approx (2.0));
    CHECK (state.getEditBeatRange().getEnd() == doctest::Approx (4.0));

    const auto first = state.getSyncRange();
    CHECK (first.end.referenceSamplePosition == 44100);
    CHECK (first.end.beat == doctest::Approx (4.0));
    CHECK (first.end.monotonicBeat == doctest::Approx (2.0));
    CHECK (first.end.unloopedTime == doctest::Approx (2.0));

    // The second second crosses into the 60 bpm section: one more beat.
    state.update ({ 44100, 88200 }, 1, 44100.0);
    const auto second = state.getSyncRange();
    CHECK (state.getEditBeatRange().getEnd() == doctest::Approx (5.0));
    CHECK (second.start.referenceSamplePosition == 44100);
    CHECK (second.start.monotonicBeat == doctest::Approx (2.0));
    CHECK (second.start.time == doctest::Approx (2.0));
    CHECK (second.end.monotonicBeat == doctest::Approx (3.0));

    // An update without continuity moves the ranges but publishes nothing.
    state.update ({ 0, 512 }, 0, 44100.0);
    CHECK (state.getEditBeatRange().getStart() == doctest::Approx (2.0));
    const auto third = state.getSyncRange();
    CHECK (third.end.referenceSamplePosition == second.end.referenceSamplePosition);
    CHECK (third.end.monotonicBeat == second.end.monotonicBeat);
}

TEST_CASE ("ProcessState: stopped and looping play heads")
{
    graph::PlayHead playHead;
    graph::PlayHeadState playHeadState (playHead);
    ProcessState state (playHeadState);
    state.setTempoSequence (&tempo120());

    SUBCASE ("a stopped play head maps the block to an empty range at the sync position")
    {
        playHead.setPosition (22050);
        state.update ({ 1000, 1512 }, 1, 44100.0);
        CHECK (state.getTimelineSampleRange() == SampleRange (22050, 22050));
        CHECK (state.getEditTimeRange().getLength() == 0.0);
        CHECK (state.getEditBeatRange().getLength() == 0.0);
    }

    SUBCASE ("a block crossing the loop end ends at the loop end; the beat count keeps growing")
    {
        playHead.play ({ 0, 44100 }, true);
        playHead.overridePosition (44000);
        state.update ({ 0, 512 }, 1, 44100.0);
        CHECK (state.getTimelineSampleRange() == SampleRange (44000, 44100));
        CHECK (state.getEditBeatRange().getEnd() == doctest::Approx (2.0));

        state.update ({ 100, 612 }, 1, 44100.0);
        CHECK (state.getTimelineSampleRange().getStart() == 0);
        const auto sync = state.getSyncRange();
        CHECK (sync.start.beat == doctest::Approx (0.0));
        CHECK (sync.end.monotonicBeat > sync.start.monotonicBeat);
        CHECK (sync.start.monotonicBeat == doctest::Approx (100.0 / 22050.0));
    }
}

//==============================================================================
namespace
{
    /** A stereo constant 1.0 with MIDI behind a fade node, rendered from a start time. */
    struct FadeRig
    {
        FadeRig (TimeRange fadeIn, TimeRange fadeOut, bool clearOutside, double offset = 0.0)
        {
            auto node = std::make_unique<FadeInOutNode> (std::make_unique<ConstantNode> (1.0f, 2, true), rig.processState,
                                                         fadeIn, fadeOut, AudioFadeCurve::linear, AudioFadeCurve::linear,
                                                         clearOutside);
            node->setDynamicTimeOffset (TimeDuration::fromSeconds (offset));
            rig.setRoot (std::move (node));
        }

        Rendered renderFrom (double seconds, int numFrames, bool playing = true)
        {
            rig.playHead.setReferenceSampleRange ({ rig.referencePosition, rig.referencePosition });

            if (playing)
                rig.play ((juce::int64) std::llround (seconds * NodeRig::sampleRate));
            else
                rig.playHead.setPosition ((juce::int64) std::llround (seconds * NodeRig::sampleRate));

            return rig.render (numFrames, 2);
        }

        NodeRig rig;
    };

    TimeRange seconds (double s, double e)     { return { TimePosition::fromSeconds (s), TimePosition::fromSeconds (e) }; }
}

TEST_CASE ("FadeInOutNode: ramps, offsets and silence outside the fades")
{
    struct Case
    {
        const char* name;
        TimeRange fadeIn, fadeOut;
        bool clearOutside;
        double offset, renderStart;
        bool playing;
        std::vector<std::pair<int, float>> expected;   // frame, level on both channels
    };

    const auto at = [] (double s, double from) { return (int) std::llround ((s - from) * NodeRig::sampleRate); };

    const Case cases[] = {
        { "stopped play head passes the input inside a fade", seconds (1, 2), seconds (3, 4), true, 0.0, 1.5, false,
          { { 0, 1.0f }, { 511, 1.0f } } },
        { "block inside the fade-in ramps from (a - di) / li", seconds (1, 2), seconds (3, 4), false, 0.0, 1.5, true,
          { { 0, 0.5f }, { 511, 0.5f + 511.0f / 44100.0f } } },
        { "block inside the fade-out ramps down", seconds (1, 2), seconds (3, 4), false, 0.0, 3.25, true,
          { { 0, 0.75f }, { 511, 0.75f - 511.0f / 44100.0f } } },
        { "outside the fades the input passes", seconds (1, 2), seconds (3, 4), false, 0.0, 2.5, true,
          { { 0, 1.0f }, { 511, 1.0f } } },
        { "a 2 s offset moves the fade-in", seconds (1, 2), seconds (5, 6), false, 2.0, 3.5, true,
          { { 0, 0.5f } } },
        { "a 2 s offset leaves the stored range alone", seconds (1, 2), seconds (5, 6), false, 2.0, 1.5, true,
          { { 0, 1.0f }, { 511, 1.0f } } },
        { "clearOutside zeroes before the fade-in start", seconds (1, 2), seconds (3, 4), true, 0.0, 0.99, true,
          { { 0, 0.0f }, { at (1.0, 0.99) - 1, 0.0f }, { at (1.0, 0.99) + 1, 1.0f / 44100.0f } } },
        { "clearOutside zeroes after the fade-out end", seconds (1, 2), seconds (3, 4), true, 0.0, 3.999, true,
          { { 0, 1.0f - 0.999f }, { at (4.0, 3.999) + 1, 0.0f }, { 511, 0.0f } } },
        { "zero-length fades still silence outside", seconds (1, 1), seconds (3, 3), true, 0.0, 0.99, true,
          { { 0, 0.0f }, { at (1.0, 0.99) - 1, 0.0f }, { at (1.0, 0.99), 1.0f }, { 511, 1.0f } } },
        { "zero-length fade-out silences from its time", seconds (1, 1), seconds (3, 3), true, 0.0, 2.99, true,
          { { 0, 1.0f }, { at (3.0, 2.99) - 1, 1.0f }, { at (3.0, 2.99), 0.0f }, { 511, 0.0f } } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        FadeRig fade (c.fadeIn, c.fadeOut, c.clearOutside, c.offset);
        const auto r = fade.renderFrom (c.renderStart, 512, c.playing);

        for (auto [frame, level] : c.expected)
        {
            CAPTURE (frame);
            CHECK (r.audio.getSample (0, frame) == doctest::Approx (level).epsilon (1.0e-4));
            CHECK (r.audio.getSample (1, frame) == doctest::Approx (level).epsilon (1.0e-4));
        }

        // MIDI is never faded or removed: one note-on per block.
        REQUIRE (r.midi.size() == 1);
        CHECK (r.midi[0].isNoteOn());
    }
}

//==============================================================================
namespace
{
    juce::AudioBuffer<float> constantBuffer (int channels, int frames, std::initializer_list<float> levels)
    {
        juce::AudioBuffer<float> b (channels, frames);
        auto it = levels.begin();

        for (int c = 0; c < channels; ++c)
        {
            b.clear (c, 0, frames);
            b.setSample (c, frames / 2, it != levels.end() ? *it : 0.0f);

            if (it != levels.end())
                ++it;
        }

        return b;
    }

    juce::AudioBuffer<float> sine (int channels, int frames, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                b.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / 44100.0));

        return b;
    }
}

TEST_CASE ("LevelMeasurer: peak, RMS and sum-and-difference levels reach every client")
{
    LevelMeasurer measurer;
    LevelMeasurer::Client a, b;
    a.reset();
    b.reset();
    measurer.addClient (a);
    measurer.addClient (b);

    SUBCASE ("a full-scale sine: 0 dB and a clip flag in peak mode, about -3 dB and no clip in RMS mode")
    {
        const auto buffer = sine (2, 4410, 1.0f);
        measurer.processBuffer (buffer, 0, buffer.getNumSamples());

        for (auto* client : { &a, &b })
        {
            CHECK (client->getAudioLevel (0).dB == doctest::Approx (0.0f).epsilon (0.01));
            CHECK (client->getClipFlag (0));
            CHECK (client->getNumChannelsUsed() == 2);
        }

        LevelMeasurer::Client rms;
        rms.reset();
        measurer.addClient (rms);
        measurer.setMode (LevelMeasurer::Mode::RMS);
        measurer.processBuffer (buffer, 0, buffer.getNumSamples());
        CHECK (rms.getAudioLevel (1).dB == doctest::Approx (-3.01f).epsilon (0.01));
        CHECK_FALSE (rms.getClipFlag (1));
        measurer.removeClient (rms);
    }

    SUBCASE ("levels only rise: a quieter block keeps the louder reading")
    {
        measurer.processBuffer (constantBuffer (1, 64, { 0.5f }), 0, 64);
        measurer.processBuffer (constantBuffer (1, 64, { 0.1f }), 0, 64);
        CHECK (a.getAudioLevel (0).dB == doctest::Approx (-6.02f).epsilon (0.01));
    }

    SUBCASE ("a 10-channel buffer measures only the first 8 channels")
    {
        const auto buffer = constantBuffer (10, 64, { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.5f, 1.0f, 1.0f });
        measurer.processBuffer (buffer, 0, 64);
        CHECK (measurer.getNumChannelsMeasured() == 8);
        CHECK (a.getNumChannelsUsed() == 8);
        CHECK (a.getAudioLevel (7).dB == doctest::Approx (-6.02f).epsilon (0.01));
        CHECK (a.getAudioLevel (8).dB == -100.0f);
    }

    SUBCASE ("the range given is the range measured")
    {
        auto buffer = constantBuffer (1, 64, { 1.0f });   // the peak sits at frame 32
        measurer.processBuffer (buffer, 0, 32);
        CHECK (a.getAudioLevel (0).dB == -100.0f);
        measurer.processBuffer (buffer, 32, 1);
        CHECK (a.getAudioLevel (0).dB == doctest::Approx (0.0f));
    }

    SUBCASE ("sum and difference: equal channels give no difference")
    {
        measurer.setMode (LevelMeasurer::Mode::sumDiff);
        measurer.processBuffer (constantBuffer (2, 64, { 0.5f, 0.5f }), 0, 64);
        CHECK (a.getAudioLevel (0).dB == doctest::Approx (-6.02f).epsilon (0.01));
        CHECK (a.getAudioLevel (1).dB == -100.0f);
        CHECK (a.getNumChannelsUsed() == 2);

        measurer.processBuffer (constantBuffer (2, 64, { 1.0f, 0.0f }), 0, 64);
        CHECK (a.getAudioLevel (1).dB == doctest::Approx (0.0f));
        CHECK (a.getClipFlag (1));
    }

    SUBCASE ("MIDI: the loudest note-on, and note-offs only refresh a silent level")
    {
        graph::MidiMessageArray midi;
        midi.addMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0.0, 0);
        measurer.processMidi (midi);
        CHECK (a.getMidiLevel().dB == -100.0f);   // MIDI is not shown yet

        measurer.setShowMidi (true);
        measurer.processMidi (midi);
        CHECK (a.getMidiLevel().dB == doctest::Approx (0.0f));

        midi.clear();
        midi.addMidiMessage (juce::MidiMessage::noteOff (1, 60), 0.0, 0);
        measurer.processMidi (midi);
        CHECK (a.getMidiLevel().dB == doctest::Approx (0.0f));

        LevelMeasurer::Client fresh;
        fresh.reset();
        measurer.addClient (fresh);
        measurer.processMidi (midi);
        CHECK (fresh.getMidiLevel().dB == -100.0f);
        CHECK (fresh.getMidiLevel().time != 0);
        measurer.removeClient (fresh);
    }

    SUBCASE ("with no clients nothing is measured")
    {
        measurer.removeClient (a);
        measurer.removeClient (b);
        measurer.processBuffer (constantBuffer (3, 64, { 1.0f, 1.0f, 1.0f }), 0, 64);
        CHECK (measurer.getNumChannelsMeasured() == 0);
        CHECK (a.getAudioLevel (0).dB == -100.0f);
    }
}

TEST_CASE ("LevelMeasuringNode passes its input through unchanged and measures it")
{
    NodeRig rig;
    LevelMeasurer measurer;
    LevelMeasurer::Client client;
    client.reset();
    measurer.setShowMidi (true);
    measurer.addClient (client);

    rig.setRoot (std::make_unique<LevelMeasuringNode> (std::make_unique<ConstantNode> (0.5f, 2, true), measurer));
    rig.play (0);
    const auto r = rig.render (1024, 2);

    CHECK (r.audio.getMagnitude (0, 0, 1024) == 0.5f);
    CHECK (r.audio.findMinMax (1, 0, 1024).getStart() == 0.5f);
    CHECK (r.midi.size() == 2);
    CHECK (client.getAudioLevel (0).dB == doctest::Approx (-6.02f).epsilon (0.01));
    CHECK (client.getAudioLevel (1).dB == doctest::Approx (-6.02f).epsilon (0.01));
    CHECK (client.getMidiLevel().dB == doctest::Approx (20.0f * std::log10 (100.0f / 127.0f)));
}

TEST_CASE ("SharedLevelMeasuringNode: graphs add into one sum, measured once per block")
{
    auto measurer = SharedLevelMeasurer::Ptr (new SharedLevelMeasurer());
    LevelMeasurer::Client client;
    client.reset();
    measurer->addClient (client);

    NodeRig stereo, mono, sixChannels;
    stereo.setRoot (std::make_unique<SharedLevelMeasuringNode> (measurer, std::make_unique<ConstantNode> (0.25f, 2)));
    mono.setRoot (std::make_unique<SharedLevelMeasuringNode> (measurer, std::make_unique<ConstantNode> (0.125f, 1)));
    sixChannels.setRoot (std::make_unique<SharedLevelMeasuringNode> (measurer, std::make_unique<ConstantNode> (0.5f, 6)));

    for (auto* rig : { &stereo, &mono, &sixChannels })
        rig->play (0);

    // The graphs pass their input through untouched.
    CHECK (stereo.render (512, 2).audio.getMagnitude (1, 0, 512) == 0.25f);
    CHECK (mono.render (512, 1).audio.getMagnitude (0, 0, 512) == 0.125f);
    CHECK (sixChannels.render (512, 6).audio.getMagnitude (5, 0, 512) == 0.5f);

    // Nothing is measured until the next block starts; then the sum of all three is.
    CHECK (client.getAudioLevel (0).dB == -100.0f);
    const auto& sum = measurer->getSumBuffer();
    CHECK (sum.getSample (0, 100) == doctest::Approx (0.875f));
    CHECK (sum.getSample (1, 100) == doctest::Approx (0.75f));   // the mono graph adds only to the left

    stereo.render (512, 2);
    CHECK (client.getAudioLevel (0).dB == doctest::Approx (gainToLevelDb (0.875f)));
    CHECK (client.getAudioLevel (1).dB == doctest::Approx (gainToLevelDb (0.75f)));
    CHECK (sum.getSample (0, 100) == doctest::Approx (0.25f));   // emptied, then the new block added

    // The other graphs reach the same block start: nothing is measured again.
    client.reset();
    mono.render (512, 1);
    CHECK (client.getAudioLevel (0).dB == -100.0f);
    CHECK (sum.getSample (0, 100) == doctest::Approx (0.375f));
}

TEST_CASE ("SharedLevelMeasurer: the same block start keeps adding, and longer blocks enlarge the sum")
{
    SharedLevelMeasurer measurer;
    vrik::buffer::AllocatedBuffer block { vrik::buffer::Size { 1, 1024 } };
    juce::FloatVectorOperations::fill (block.getView().getChannel (0), 0.5f, 1024);

    measurer.ensureBufferSize (256);
    CHECK (measurer.getSumBuffer().getNumSamples() == 256);

    measurer.startNextBlock (0.0);
    measurer.addBuffer (block.getView().getStart (256), 256);
    measurer.startNextBlock (0.0);
    measurer.addBuffer (block.getView().getStart (256), 256);
    CHECK (measurer.getSumBuffer().getSample (0, 255) == 1.0f);
    CHECK (measurer.getSumBuffer().getSample (1, 255) == 0.0f);

    measurer.addBuffer (block.getView(), 1024);
    CHECK (measurer.getSumBuffer().getNumChannels() == 2);
    CHECK (measurer.getSumBuffer().getNumSamples() == 1024);
    CHECK (measurer.getSumBuffer().getSample (0, 1023) == 0.5f);

    measurer.ensureBufferSize (128);
    CHECK (measurer.getSumBuffer().getNumSamples() == 1024);
}

//==============================================================================
namespace
{
    /** An edit with two audio tracks; the first one's muting node plays a constant 1.0 with MIDI. */
    struct MuteRig
    {
        MuteRig (bool honourProcessWhileMuted, bool processWhileMuted = false)
        {
            REQUIRE (edit != nullptr);
            track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
            other = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
            REQUIRE (track != nullptr);
            REQUIRE (other != nullptr);
            edit->updateMuteSoloStatuses();

            auto state = std::make_unique<TrackMuteState> (*track);
            state->processWhileMuted = processWhileMuted;
            auto node = std::make_unique<TrackMutingNode> (std::move (state), std::make_unique<ConstantNode> (1.0f, 2, true),
                                                           honourProcessWhileMuted);
            mutingNode = node.get();
            rig.setRoot (std::move (node));
            rig.play (0);
        }

        void change (std::function<void()> f)
        {
            f();
            edit->updateMuteSoloStatuses();
        }

        engine::test::ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = engine::test::createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        AudioTrack* track = nullptr;
        AudioTrack* other = nullptr;
        TrackMutingNode* mutingNode = nullptr;
        NodeRig rig;
    };

    enum class Expect { input, silent, rampDown, rampUp };

    void checkBlock (const Rendered& r, Expect expect)
    {
        const auto M = r.audio.getNumSamples();

        for (int c = 0; c < 2; ++c)
        {
            for (int i : { 0, 1, M / 2, M - 1 })
            {
                CAPTURE (i);
                const auto value = r.audio.getSample (c, i);

                switch (expect)
                {
                    case Expect::input:     CHECK (value == 1.0f); break;
                    case Expect::silent:    CHECK (value == 0.0f); break;
                    case Expect::rampDown:  CHECK (value == doctest::Approx (1.0f - (float) i / (float) M)); break;
                    case Expect::rampUp:    CHECK (value == doctest::Approx ((float) i / (float) M)); break;
                }
            }
        }

        CHECK (r.midi.size() == (expect == Expect::silent ? 0u : 1u));
    }
}

TEST_CASE ("TrackMutingNode: muting and unmuting ramp over one block, muted blocks are silent")
{
    MuteRig m (false);
    checkBlock (m.rig.render (512, 2), Expect::input);

    m.change ([&] { m.track->setMute (true); });
    checkBlock (m.rig.render (512, 2), Expect::rampDown);
    CHECK (m.mutingNode->getMuteState().justMuted);
    checkBlock (m.rig.render (512, 2), Expect::silent);
    checkBlock (m.rig.render (512, 2), Expect::silent);

    m.change ([&] { m.track->setMute (false); });
    checkBlock (m.rig.render (512, 2), Expect::rampUp);
    checkBlock (m.rig.render (512, 2), Expect::input);

    SUBCASE ("soloing another track silences this one from the next block, with one ramp-down block")
    {
        m.change ([&] { m.other->setSolo (true); });
        checkBlock (m.rig.render (512, 2), Expect::rampDown);
        checkBlock (m.rig.render (512, 2), Expect::silent);
    }
}

TEST_CASE ("TrackMutingNode honouring process-while-muted")
{
    SUBCASE ("a side-chain source passes unchanged while muted")
    {
        MuteRig m (true, true);
        m.change ([&] { m.track->setMute (true); });
        checkBlock (m.rig.render (512, 2), Expect::input);
        checkBlock (m.rig.render (512, 2), Expect::input);
    }

    SUBCASE ("otherwise muting ramps down but unmuting passes at once")
    {
        MuteRig m (true, false);
        m.change ([&] { m.track->setMute (true); });
        checkBlock (m.rig.render (512, 2), Expect::rampDown);
        checkBlock (m.rig.render (512, 2), Expect::silent);
        m.change ([&] { m.track->setMute (false); });
        checkBlock (m.rig.render (512, 2), Expect::input);
    }
}

TEST_CASE ("TrackMuteState: the edit-level state is audible exactly while no track is soloed")
{
    MuteRig m (false);
    TrackMuteState editState (*m.edit);
    CHECK (editState.track == nullptr);
    CHECK (editState.isAudible);
    CHECK_FALSE (editState.midiPlaysWhileMuted);

    m.change ([&] { m.other->setSolo (true); });
    editState.update();
    CHECK_FALSE (editState.isAudible);
    CHECK (editState.justMuted);
    editState.update();
    CHECK_FALSE (editState.justMuted);

    m.change ([&] { m.other->setSolo (false); });
    editState.update();
    CHECK (editState.isAudible);
    CHECK (editState.justUnmuted);

    // A track state starts from the track's flag, so the first block does not ramp.
    m.change ([&] { m.track->setMute (true); });
    TrackMuteState trackState (*m.track);
    CHECK_FALSE (trackState.isAudible);
    trackState.update();
    CHECK_FALSE (trackState.justMuted);
    CHECK (trackState.midiPlaysWhileMuted);
}

TEST_CASE ("TimedMutingNode silences the given time ranges while playing")
{
    struct Case
    {
        const char* name;
        juce::Array<TimeRange> ranges;
        double start;
        int frames;
        bool playing;
        std::vector<std::pair<int, int>> zeroed;   // [start, end) frame ranges that are silent
    };

    const Case cases[] = {
        { "two ranges over 0.9-2.1 s", { seconds (0, 1), seconds (2, 3) }, 0.9, 52920, true, { { 0, 4410 }, { 48510, 52920 } } },
        { "stopped: the input passes", { seconds (0, 1), seconds (2, 3) }, 0.9, 52920, false, {} },
        { "a range covering the block exactly", { seconds (1, 1.5) }, 1.0, 22050, true, { { 0, 22050 } } },
        { "a range that only touches the block's end", { seconds (1.5, 2) }, 1.0, 22050, true, {} },
        { "a range with a negative start", { seconds (-5, 1.25) }, 1.0, 22050, true, { { 0, 11025 } } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        NodeRig rig (c.frames);
        rig.setRoot (std::make_unique<TimedMutingNode> (std::make_unique<ConstantNode> (1.0f, 2, true), c.ranges, rig.playHeadState));

        const auto startSample = (juce::int64) std::llround (c.start * NodeRig::sampleRate);

        if (c.playing)
            rig.play (startSample);
        else
            rig.playHead.setPosition (startSample);

        const auto r = rig.render (c.frames, 2);
        std::vector<bool> expectedSilent ((size_t) c.frames, false);

        for (auto [s, e] : c.zeroed)
            for (int i = s; i < e; ++i)
                expectedSilent[(size_t) i] = true;

        int mismatches = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; ++i)
                if (r.audio.getSample (ch, i) != (expectedSilent[(size_t) i] ? 0.0f : 1.0f))
                    ++mismatches;

        CHECK (mismatches == 0);
        CHECK (r.midi.size() == 1);
    }
}

//==============================================================================
namespace
{
    juce::int64 toSample (double seconds)   { return (juce::int64) std::llround (seconds * NodeRig::sampleRate); }

    /** Renders one block of a rig from an edit time. */
    Rendered renderAt (NodeRig& rig, double seconds, int numChannels, int numFrames = 512)
    {
        rig.play (toSample (seconds));
        return rig.render (numFrames, numChannels);
    }
}

TEST_CASE ("CombiningNode plays only the chains whose range overlaps the block")
{
    NodeRig rig;
    rig.processState.setTempoSequence (&tempo120());
    auto node = std::make_unique<CombiningNode> (EditItemID::fromRawID (42), rig.processState);
    const auto emptyTraits = node->getTraits();

    // A reversed range is dropped and changes nothing.
    node->addInput (std::make_unique<ConstantNode> (9.0f, 4, true, 77), seconds (3, 2));
    CHECK (node->getTraits().channelCount == emptyTraits.channelCount);
    CHECK (node->getTraits().identityHash == emptyTraits.identityHash);
    CHECK (emptyTraits.identityHash == graph::combineHash (0, (uint64_t) 42));

    // A chain of two nodes processed in the shared scratch buffer: 0.5 * 0.5.
    node->addInput (std::make_unique<GainNode> (std::make_unique<ConstantNode> (0.5f, 2), 0.5f), seconds (0, 1));
    node->addInput (std::make_unique<ConstantNode> (0.125f, 2), seconds (7, 7.5));
    node->addInput (std::make_unique<ConstantNode> (0.0625f, 1), seconds (-2, 1));
    node->addInput (std::make_unique<ConstantNode> (1.0f, 2), seconds (40, 41));
    CHECK (node->getTraits().channelCount == 2);
    CHECK (node->getEmbeddedNodes().size() == 5);
    rig.setRoot (std::move (node));

    struct Case { double time; float expected; };
    const Case cases[] = {
        { 0.5, 0.25f + 0.0625f },     // two chains overlap
        { 4.5, 0.25f + 0.0625f },     // within 8 beats (4 s) after their end
        { 5.5, 0.0f },                // past the 8-beat extension
        { 7.2, 0.125f },              // group 0
        { 9.0, 0.125f },              // the same chain, reached from group 1
        { 11.6, 0.0f },
        { -1.0, 0.0625f },            // -8 s to 8 s all use group 0
        { -9.0, 0.0f },               // before -8 s no group is played
        { 40.5, 1.0f },
        { 100.0, 0.0f },              // beyond the last group
    };

    for (auto& c : cases)
    {
        CAPTURE (c.time);
        const auto r = renderAt (rig, c.time, 2);
        CHECK (r.audio.getSample (0, 0) == doctest::Approx (c.expected));
        CHECK (r.audio.getSample (0, 511) == doctest::Approx (c.expected));
    }

    CHECK (rig.countAllocationsInBlocks (8, 2) == 0);
}

TEST_CASE ("CombiningNode: MIDI of overlapping chains is sorted, equal starts keep their order")
{
    NodeRig rig;
    rig.processState.setTempoSequence (&tempo120());
    auto node = std::make_unique<CombiningNode> (EditItemID::fromRawID (1), rig.processState);
    node->addInput (std::make_unique<ConstantNode> (0.0f, 1, true, 0, 1, 0.005), seconds (0, 2));
    node->addInput (std::make_unique<ConstantNode> (0.0f, 1, true, 0, 2, 0.002), seconds (0, 2));
    node->addInput (std::make_unique<ConstantNode> (0.0f, 1, true, 0, 3, 0.002), seconds (0, 2));
    node->addInput (std::make_unique<ConstantNode> (0.0f, 1, true, 0, 4, 0.001), seconds (1, 2));
    rig.setRoot (std::move (node));

    rig.play (toSample (1.0));
    rig.playHead.setReferenceSampleRange ({ 0, 0 });
    graph::MidiMessageArray midi;
    vrik::buffer::AllocatedBuffer audio { vrik::buffer::Size { 1, 512 } };
    const graph::BlockContext bc { 512, { rig.referencePosition, rig.referencePosition + 512 }, audio.getView(), midi };
    rig.front.process (bc);

    std::vector<graph::MidiSourceID> sources;

    for (auto& e : midi)
        sources.push_back (e.sourceID);

    CHECK (sources == std::vector<graph::MidiSourceID> { 4, 2, 3, 1 });
}

//==============================================================================
namespace
{
    /** One call of a nested node: frames, reference range and the offsets it was told. */
    struct SectionCall
    {
        uint32_t frames;
        SampleRange range;
        double beatOffset, timeOffset;
    };

    /** Test node inside a dynamic offset node: outputs 1.0 and records its calls. */
    class OffsetRecordingNode final : public graph::Node,
                                      public DynamicallyOffsettableNodeBase
    {
    public:
        OffsetRecordingNode() { calls.reserve (64); }

        graph::NodeTraits getTraits() const override    { return { true, false, 1, 0, 0 }; }
        bool inputsReady() override                     { return true; }
        void setDynamicBeatOffset (BeatDuration b) override  { beatOffset = b.inBeats(); }
        void setDynamicTimeOffset (TimeDuration t) override  { timeOffset = t.inSeconds(); }

        std::vector<SectionCall> calls;

    protected:
        void process (graph::BlockContext& bc) override
        {
            calls.push_back ({ bc.numFrames, bc.referenceRange, beatOffset, timeOffset });
            juce::FloatVectorOperations::fill (bc.audio.getChannel (0), 1.0f, (int) bc.numFrames);
        }

    private:
        double beatOffset = 0, timeOffset = 0;
    };

    struct OffsetRig
    {
        OffsetRig (BeatRange clip, BeatRange loop, double dynamicOffset = 0.0, bool withMidiSource = false)
        {
            rig.processState.setTempoSequence (&tempo120());
            auto nested = DynamicOffsetNode::createNestedProcessState (rig.processState);
            auto recorderNode = std::make_unique<OffsetRecordingNode>();
            recorder = recorderNode.get();
            std::vector<std::unique_ptr<graph::Node>> outputs;
            outputs.push_back (std::move (recorderNode));

            if (withMidiSource)
                outputs.push_back (std::make_unique<ConstantNode> (0.0f, 1, true, 0, 9, 0.0));
            auto node = std::make_unique<DynamicOffsetNode> (rig.processState, std::move (nested), EditItemID::fromRawID (5),
                                                             clip, loop, BeatDuration(), std::move (outputs));
            node->setDynamicBeatOffset (BeatDuration::fromBeats (dynamicOffset));
            rig.setRoot (std::move (node));
        }

        NodeRig rig;
        OffsetRecordingNode* recorder = nullptr;
    };

    BeatRange beats (double s, double e)     { return { BeatPosition::fromBeats (s), BeatPosition::fromBeats (e) }; }
}

TEST_CASE ("DynamicOffsetNode silences the output outside the shifted clip")
{
    struct Case { const char* name; double offset, time; int silentFrames; bool silentEnd; };

    // The clip covers beats 4 to 8 (2 s to 4 s at 120 bpm).
    const Case cases[] = {
        { "before the clip", 0.0, 1.0, 512, false },
        { "straddling the start", 0.0, 1.99, (int) (toSample (2.0) - toSample (1.99)), false },
        { "inside", 0.0, 3.0, 0, false },
        { "straddling the end", 0.0, 3.995, 0, true },
        { "after the end", 0.0, 4.5, 512, false },
        { "a 2-beat offset moves the clip to 3 s", 2.0, 2.5, 512, false },
        { "inside the shifted clip", 2.0, 4.5, 0, false },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        OffsetRig o (beats (4, 8), beats (0, 0), c.offset);
        const auto r = renderAt (o.rig, c.time, 1);

        for (int i = 0; i < 512; ++i)
        {
            const auto endSilent = c.silentEnd && toSample (c.time) + i >= toSample (4.0);
            const auto expected = (i < c.silentFrames || endSilent) ? 0.0f : 1.0f;

            if (r.audio.getSample (0, i) != expected)
            {
                CAPTURE (i);
                CHECK (r.audio.getSample (0, i) == expected);
                break;
            }
        }
    }
}

TEST_CASE ("DynamicOffsetNode splits a block at a loop boundary into two sections that cover it")
{
    // A launcher clip looping over two beats (1 s at 120 bpm) from beat 0.
    OffsetRig o (beats (0, std::numeric_limits<double>::max()), beats (0, 2), 0.0, true);
    const auto r = renderAt (o.rig, 1.0 - 100.0 / 44100.0, 1);
    CHECK (r.audio.getMagnitude (0, 0, 512) == 1.0f);

    // MIDI of each section keeps its place in the block: the second section's starts 100 frames in.
    REQUIRE (r.midi.size() == 2);
    CHECK (r.midi[0].getTimeStamp() == 0.0);
    CHECK (r.midi[1].getTimeStamp() == doctest::Approx (100.0 / 44100.0));

    REQUIRE (o.recorder->calls.size() == 2);
    const auto& first = o.recorder->calls[0];
    const auto& second = o.recorder->calls[1];
    CHECK (first.frames == 100);
    CHECK (second.frames == 412);
    CHECK (first.range.getStart() == 0);
    CHECK (first.range.getEnd() == second.range.getStart());
    CHECK (second.range.getEnd() == 512);
    CHECK (first.beatOffset == doctest::Approx (0.0));
    CHECK (second.beatOffset == doctest::Approx (2.0));
    CHECK (second.timeOffset == doctest::Approx (1.0));

    // Without a loop the block is never split.
    OffsetRig noLoop (beats (0, 100), beats (2, 2));
    renderAt (noLoop.rig, 1.0 - 100.0 / 44100.0, 1);
    REQUIRE (noLoop.recorder->calls.size() == 1);
    CHECK (noLoop.recorder->calls[0].frames == 512);

    CHECK (o.rig.countAllocationsInBlocks (4, 1) == 0);
}

//==============================================================================
namespace
{
    /** A new edit with one audio track, its click switched on at volume 1, and a click node in a rig. */
    struct ClickRig
    {
        ClickRig (double sampleRate, int blockSize, int numChannels, bool midi, bool emphasise = false)
            : rig (blockSize)
        {
            REQUIRE (edit != nullptr);
            edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
            edit->clickTrackEnabled = true;
            edit->clickTrackEmphasiseBars = emphasise;
            edit->setClickTrackVolume (1.0f);

            auto node = std::make_unique<ClickNode> (*edit, numChannels, midi, rig.playHead,
                                                     edit->getTempoSequence().getInternalSequence());
            rig.front.getPlayer().setNode (std::move (node), sampleRate, blockSize);
            rate = sampleRate;
        }

        Rendered renderFrom (double seconds, double duration, int numChannels)
        {
            rig.play ((juce::int64) std::llround (seconds * rate));
            return rig.render ((int) std::llround (duration * rate), numChannels);
        }

        engine::test::ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = engine::test::createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        NodeRig rig;
        double rate = 44100.0;
    };

    std::vector<int> clickStarts (const juce::AudioBuffer<float>& b, int channel)
    {
        std::vector<int> starts;
        int lastNonZero = -100000;

        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            if (b.getSample (channel, i) != 0.0f)
            {
                if (i - lastNonZero > 2000)
                    starts.push_back (i);

                lastNonZero = i;
            }
        }

        return starts;
    }
}

TEST_CASE ("ClickNode: the built-in click sounds are short mono 16-bit WAV files")
{
    CHECK (ClickNode::getBuiltInClickSound (true).getSize() == 1760);
    CHECK (ClickNode::getBuiltInClickSound (false).getSize() == 1836);

    const auto& big = ClickNode::getBuiltInClickSound (true);
    const auto decoded = ClickNode::decodeClickSound (big.getData(), big.getSize(), 44100.0);
    CHECK (decoded.getNumChannels() == 1);
    CHECK (decoded.getNumSamples() == 858);
    CHECK (decoded.getMagnitude (0, 0, 858) > 0.5f);

    // Resampled to twice the rate it is twice as long.
    CHECK (ClickNode::decodeClickSound (big.getData(), big.getSize(), 88200.0).getNumSamples() == 1716);

    const char junk[] = "not a wave file";
    CHECK (ClickNode::decodeClickSound (junk, sizeof (junk), 44100.0).getNumSamples() == 0);
}

TEST_CASE ("ClickNode: a minute of a new edit's click is clearly audible at every rate and block size")
{
    struct Case { double rate; int blockSize; };

    for (auto c : { Case { 44100.0, 2048 }, Case { 44100.0, 512 }, Case { 44100.0, 64 }, Case { 96000.0, 2048 } })
    {
        CAPTURE (c.rate);
        CAPTURE (c.blockSize);
        ClickRig click (c.rate, c.blockSize, 2, false);
        CHECK (click.edit->clickTrackGain.get() == 1.0f);

        const auto r = click.renderFrom (0.0, 60.0, 2);
        CHECK (r.audio.getRMSLevel (0, 0, r.audio.getNumSamples()) > 0.01f);
        CHECK (r.audio.getMagnitude (0, 0, r.audio.getNumSamples()) > 0.5f);

        // One click per beat at the default 120 bpm, on both channels of a mono click.
        const auto starts = clickStarts (r.audio, 0);
        REQUIRE (starts.size() == 120);
        CHECK (starts[1] - starts[0] == (int) std::llround (0.5 * c.rate));
        CHECK (clickStarts (r.audio, 1) == starts);
    }
}

TEST_CASE ("ClickNode: beats on the block start click, and emphasis picks the big sound")
{
    ClickRig plain (44100.0, 512, 1, false, false);
    const auto r = plain.renderFrom (0.5, 1.0, 1);   // starts exactly on beat 1
    const auto starts = clickStarts (r.audio, 0);
    REQUIRE (starts.size() == 2);
    CHECK (starts[0] == 0);
    CHECK (starts[1] == 22050);

    // With emphasis off every click is the little one; with it on the bar's first beat is the big one.
    const auto little = ClickNode::decodeClickSound (ClickNode::getBuiltInClickSound (false).getData(),
                                                     ClickNode::getBuiltInClickSound (false).getSize(), 44100.0);
    const auto big = ClickNode::decodeClickSound (ClickNode::getBuiltInClickSound (true).getData(),
                                                  ClickNode::getBuiltInClickSound (true).getSize(), 44100.0);
    CHECK (r.audio.getSample (0, 20) == doctest::Approx (little.getSample (0, 20)));

    ClickRig emphasised (44100.0, 512, 1, false, true);
    const auto e = emphasised.renderFrom (0.0, 2.0, 1);   // beats 0 (a bar start) to 3
    CHECK (e.audio.getSample (0, 20) == doctest::Approx (big.getSample (0, 20)));
    CHECK (e.audio.getSample (0, 22050 + 20) == doctest::Approx (little.getSample (0, 20)));

    // A beat a fraction before the block start does not click again.
    ClickRig late (44100.0, 512, 1, false);
    const auto l = late.renderFrom (0.5 + 1.0 / 44100.0, 0.4, 1);
    CHECK (clickStarts (l.audio, 0).empty());
}

TEST_CASE ("ClickNode: MIDI clicks, gain floor, and the count-in range")
{
    SUBCASE ("one note-on per beat on channel 10, velocity from the click gain")
    {
        ClickRig click (44100.0, 512, 0, true, true);
        auto r = click.renderFrom (0.0, 2.0, 1);
        REQUIRE (r.midi.size() == 4);
        CHECK (r.midi[0].getRawData()[0] == 0x99);
        CHECK (r.midi[0].getNoteNumber() == ClickNode::defaultBigNote);
        CHECK (r.midi[1].getNoteNumber() == ClickNode::defaultLittleNote);
        CHECK (r.midi[0].getVelocity() == 127);
        CHECK (r.midi[1].getTimeStamp() == doctest::Approx (0.5).epsilon (1.0e-6));

        click.edit->clickTrackGain = 0.0f;
        r = click.renderFrom (0.0, 0.6, 1);
        REQUIRE (r.midi.size() == 2);
        CHECK (r.midi[0].getVelocity() == 25);
    }

    SUBCASE ("audio at gain 0 still plays at 0.2")
    {
        ClickRig click (44100.0, 512, 1, false);
        const auto full = click.renderFrom (0.0, 0.1, 1);
        click.edit->clickTrackGain = 0.0f;
        const auto quiet = click.renderFrom (0.0, 0.1, 1);
        CHECK (quiet.audio.getSample (0, 20) == doctest::Approx (full.audio.getSample (0, 20) * 0.2f));
    }

    SUBCASE ("with the click off only the count-in range sounds")
    {
        ClickRig click (44100.0, 512, 1, false);
        click.edit->clickTrackEnabled = false;
        CHECK (clickStarts (click.renderFrom (0.0, 2.0, 1).audio, 0).empty());

        click.edit->setCountInClickRange (seconds (1.0, 2.0));
        const auto starts = clickStarts (click.renderFrom (0.0, 3.0, 1).audio, 0);
        CHECK (starts == std::vector<int> { 44100, 66150 });
    }

    SUBCASE ("only-when-recording clicks only while recording")
    {
        ClickRig click (44100.0, 512, 1, false);
        click.edit->clickTrackRecordingOnly = true;
        CHECK (clickStarts (click.renderFrom (0.0, 1.0, 1).audio, 0).empty());
    }
}

TEST_CASE ("ClickNode channel mapping: a stereo click on four channels leaves channels 3 and 4 silent")
{
    ClickRig click (44100.0, 512, 4, false);

    // A stereo click file in the settings replaces the built-in sound.
    const auto file = click.temp.folder.getChildFile ("stereo.wav");
    {
        juce::AudioBuffer<float> stereo (2, 1000);
        stereo.clear();
        juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.5f, 1000);
        juce::FloatVectorOperations::fill (stereo.getWritePointer (1), -0.25f, 1000);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
        REQUIRE (writer != nullptr);
        writer->writeFromAudioSampleBuffer (stereo, 0, 1000);
    }

    ClickNode::setClickSampleFile (*click.engine, false, file.getFullPathName());
    CHECK (ClickNode::getClickSampleFile (*click.engine, false) == file.getFullPathName());

    auto node = std::make_unique<ClickNode> (*click.edit, 4, false, click.rig.playHead,
                                             click.edit->getTempoSequence().getInternalSequence());
    click.rig.setRoot (std::move (node));
    const auto r = click.renderFrom (0.0, 0.1, 4);

    CHECK (r.audio.getSample (0, 100) == doctest::Approx (0.5f).epsilon (0.001));
    CHECK (r.audio.getSample (1, 100) == doctest::Approx (-0.25f).epsilon (0.001));
    CHECK (r.audio.getMagnitude (2, 0, r.audio.getNumSamples()) == 0.0f);
    CHECK (r.audio.getMagnitude (3, 0, r.audio.getNumSamples()) == 0.0f);
}

TEST_CASE ("ClickNode settings: MIDI notes fall back to the defaults when out of range")
{
    ClickRig click (44100.0, 512, 0, true);
    CHECK (ClickNode::getClickMidiNote (*click.engine, true) == 37);
    CHECK (ClickNode::getClickMidiNote (*click.engine, false) == 76);

    ClickNode::setClickMidiNote (*click.engine, true, 50);
    CHECK (ClickNode::getClickMidiNote (*click.engine, true) == 50);
    ClickNode::setClickMidiNote (*click.engine, false, 300);
    CHECK (ClickNode::getClickMidiNote (*click.engine, false) == 76);
}

//==============================================================================
namespace
{
    /** Test source: a single 1.0 sample at the very first frame it renders. */
    class ImpulseNode final : public graph::Node
    {
    public:
        graph::NodeTraits getTraits() const override    { return { true, false, 1, 0, 11 }; }
        bool inputsReady() override                     { return true; }

    protected:
        void process (graph::BlockContext& bc) override
        {
            if (! fired && bc.numFrames > 0)
                bc.audio.getChannel (0)[0] = 1.0f;

            fired = true;
        }

    private:
        bool fired = false;
    };

    struct MeterPluginRig
    {
        MeterPluginRig()
        {
            engine->getPluginManager().createBuiltInType<engine::test::TestPlugin>();
            plugin = engine->getPluginManager().createNewPlugin (*edit, engine::test::TestPlugin::xmlTypeName, {});
            REQUIRE (plugin != nullptr);
            client.reset();
            measurer.addClient (client);
        }

        engine::test::ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = engine::test::createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        Plugin::Ptr plugin;
        LevelMeasurer measurer;
        LevelMeasurer::Client client;
        juce::ValueTree settings { "SETTINGS" };
        juce::CachedValue<bool> showMidi { settings, "showMidi", nullptr, false };
    };
}

TEST_CASE ("LevelMeasurerProcessingNode delays what it measures by the latency after it")
{
    struct Case { const char* name; int latencyBefore, latencyAfter, expectedDelay; };

    const Case cases[] = {
        { "a meter with 128 samples before it and 512 at the root measures 384 samples late", 128, 384, 384 },
        { "a meter already carrying the graph's latency measures at once", 128, 0, 0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        MeterPluginRig m;
        NodeRig rig (128);
        LevelMeasurerProcessingNode* meter = nullptr;

        {
            auto meterNode = std::make_unique<LevelMeasurerProcessingNode> (
                std::make_unique<graph::LatencyNode> (std::unique_ptr<graph::Node> (std::make_unique<ImpulseNode>()), c.latencyBefore),
                m.plugin, m.measurer, m.showMidi);
            meter = meterNode.get();
            std::unique_ptr<graph::Node> root = std::move (meterNode);

            if (c.latencyAfter > 0)
                root = std::make_unique<graph::LatencyNode> (std::move (root), c.latencyAfter);

            rig.setRoot (std::move (root));
        }

        CHECK (meter->getMeasurementDelay() == c.expectedDelay);
        CHECK (m.plugin->initialiseCount.load() > 0);
        rig.play (0);

        // The impulse reaches the meter in block 1 and is measured c.expectedDelay samples later.
        const auto measuredBlock = 1 + c.expectedDelay / 128;
        juce::AudioBuffer<float> heard (1, 128 * 8);

        for (int block = 0; block < 8; ++block)
        {
            CAPTURE (block);
            const auto r = rig.render (128, 1);
            heard.copyFrom (0, block * 128, r.audio, 0, 0, 128);
            CHECK ((m.client.getAudioLevel (0).dB > -100.0f) == (block >= measuredBlock));
        }

        // What passes through is not changed: the impulse after the whole graph's latency.
        CHECK (heard.getSample (0, c.latencyBefore + c.latencyAfter) == 1.0f);
        CHECK (heard.getMagnitude (0, 0, heard.getNumSamples()) == 1.0f);
        CHECK (std::abs (heard.getRMSLevel (0, 0, heard.getNumSamples()) - std::sqrt (1.0f / heard.getNumSamples())) < 1.0e-6f);

        rig.setRoot (nullptr);
        CHECK (m.plugin->initialiseCount.load() == 0);
    }
}

//==============================================================================
TEST_CASE ("Engine nodes allocate nothing per block once playing")
{
    SUBCASE ("fade, muting and level measuring nodes in one chain, muted and unmuted while playing")
    {
        MuteRig m (false);
        LevelMeasurer measurer;
        LevelMeasurer::Client client;
        client.reset();
        measurer.setShowMidi (true);
        measurer.addClient (client);
        auto shared = SharedLevelMeasurer::Ptr (new SharedLevelMeasurer());

        auto state = std::make_unique<TrackMuteState> (*m.track);
        std::unique_ptr<graph::Node> node = std::make_unique<ConstantNode> (0.5f, 2, true);
        node = std::make_unique<FadeInOutNode> (std::move (node), m.rig.processState, seconds (0, 1), seconds (2, 3),
                                                AudioFadeCurve::convex, AudioFadeCurve::sCurve, true);
        node = std::make_unique<TrackMutingNode> (std::move (state), std::move (node), false);
        node = std::make_unique<TimedMutingNode> (std::move (node), juce::Array<TimeRange> { seconds (0.5, 0.6) }, m.rig.playHeadState);
        node = std::make_unique<LevelMeasuringNode> (std::move (node), measurer);
        node = std::make_unique<SharedLevelMeasuringNode> (shared, std::move (node));
        m.rig.setRoot (std::move (node));
        m.rig.play (0);

        // MIDI buffers grow to their working size in the first blocks (the
        // level measuring node swaps buffers with its input, so both grow).
        m.rig.render (2048, 2);
        CHECK (m.rig.countAllocationsInBlocks (20, 2) == 0);
        m.track->setMute (true);
        m.edit->updateMuteSoloStatuses();
        CHECK (m.rig.countAllocationsInBlocks (3, 2) == 0);
        m.track->setMute (false);
        m.edit->updateMuteSoloStatuses();
        CHECK (m.rig.countAllocationsInBlocks (200, 2) == 0);
        CHECK (client.getAudioLevel (0).dB > -100.0f);
    }

    SUBCASE ("the click, audio and MIDI")
    {
        for (bool midi : { false, true })
        {
            CAPTURE (midi);
            ClickRig click (44100.0, 512, 2, midi, true);
            click.renderFrom (0.0, 0.05, 2);
            CHECK (click.rig.countAllocationsInBlocks (200, 2) == 0);
        }
    }
}
