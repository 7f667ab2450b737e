#pragma once

#include "engine/playback/LevelMeasurer.h"
#include "engine/plugins/Plugin.h"
#include "graph/Node.h"
#include "graph/nodes/SummingNode.h"

namespace quorvalen::engine
{

/**
    What a level-meter plug-in becomes in the graph: the node passes its input
    through unchanged and feeds the plug-in's LevelMeasurer with the audio and
    MIDI flowing past. When the graph's root has more latency than the meter's
    input, what is measured is delayed by the difference, so the meter moves
    with what is heard at the output.
*/
class LevelMeasurerProcessingNode final : public graph::Node
{
public:
    /**
        The plug-in is kept alive by the node; the measurer and the show-MIDI
        setting belong to it.
    */
    LevelMeasurerProcessingNode (std::unique_ptr<graph::Node> input, Plugin::Ptr levelMeterPlugin,
                                 LevelMeasurer&, const juce::CachedValue<bool>& showMidi);
    ~LevelMeasurerProcessingNode() override;

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

    /** Samples by which the measurement is delayed (0 when it is not). */
    int getMeasurementDelay() const noexcept            { return latencyProcessor != nullptr ? latencyProcessor->getDelaySamples() : 0; }

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void beforeProcess (uint32_t, graph::SampleRange) override;
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<graph::Node> input;
    Plugin::Ptr plugin;
    LevelMeasurer& measurer;
    const juce::CachedValue<bool>& showMidi;
    bool initialised = false;
    bool canBorrowInput = false;
    std::shared_ptr<graph::LatencyProcessor> latencyProcessor;
    vrik::buffer::AllocatedBuffer scratchAudio;
    graph::MidiMessageArray scratchMidi;

    void measure (const vrik::buffer::BufferView&, uint32_t numFrames, const graph::MidiMessageArray&) noexcept;
};

} // namespace quorvalen::engine
