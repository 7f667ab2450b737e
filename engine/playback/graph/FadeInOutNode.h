#pragma once

#include "engine/playback/graph/QuorvalenEngineNode.h"
#include "engine/utilities/AudioFadeCurve.h"
#include "graph/Node.h"

namespace quorvalen::engine
{

/**
    Fades its input's audio in over one edit-time range and out over another,
    each with its own curve, and can silence the audio before the fade-in start
    and after the fade-out end. Outside the fades (or while the play head is
    stopped) the input's buffer is handed on without copying. MIDI always
    passes unchanged. A time offset set by an owning dynamic offset node moves
    both fades.
*/
class FadeInOutNode final : public graph::Node,
                            public QuorvalenEngineNode,
                            public DynamicallyOffsettableNodeBase
{
public:
    FadeInOutNode (std::unique_ptr<graph::Node> input, ProcessState&,
                   TimeRange fadeIn, TimeRange fadeOut,
                   AudioFadeCurve::Type fadeInType, AudioFadeCurve::Type fadeOutType,
                   bool clearSamplesOutsideFade);

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

    void setDynamicTimeOffset (TimeDuration) override;

protected:
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<graph::Node> input;
    TimeRange fadeIn, fadeOut;
    AudioFadeCurve::Type fadeInType, fadeOutType;
    bool clearOutside;
    double timeOffset = 0.0;
};

} // namespace quorvalen::engine
