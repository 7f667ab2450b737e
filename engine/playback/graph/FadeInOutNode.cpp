#include "engine/playback/graph/FadeInOutNode.h"

namespace quorvalen::engine
{

FadeInOutNode::FadeInOutNode (std::unique_ptr<graph::Node> inputNode, ProcessState& state,
                              TimeRange in, TimeRange out,
                              AudioFadeCurve::Type inType, AudioFadeCurve::Type outType,
                              bool clearSamplesOutsideFade)
    : QuorvalenEngineNode (state),
      input (std::move (inputNode)),
      fadeIn (in), fadeOut (out),
      fadeInType (inType), fadeOutType (outType),
      clearOutside (clearSamplesOutsideFade)
{
    jassert (input != nullptr);
    setBufferPolicy ({ false, true });
}

graph::NodeTraits FadeInOutNode::getTraits() const
{
    auto traits = input->getTraits();
    traits.identityHash = deriveWrappedNodeID (traits.identityHash, 0x1B9F1400695C00CFull);
    return traits;
}

void FadeInOutNode::setDynamicTimeOffset (TimeDuration offset)
{
    timeOffset = offset.inSeconds();
}

namespace
{
    void clearFrames (const vrik::buffer::BufferView& view, int start, int end) noexcept
    {
        start = std::clamp (start, 0, (int) view.getNumFrames());
        end = std::clamp (end, start, (int) view.getNumFrames());

        if (end > start && view.hasStorage())
            vrik::buffer::clear (view.getFrameRange ((uint32_t) start, (uint32_t) end));
    }

    void applyCurve (const vrik::buffer::BufferView& view, int start, int end,
                     AudioFadeCurve::Type type, float startLevel, float endLevel) noexcept
    {
        start = std::clamp (start, 0, (int) view.getNumFrames());
        end = std::clamp (end, start, (int) view.getNumFrames());

        if (end <= start || ! view.hasStorage())
            return;

        const auto numFrames = end - start;

        if (view.getNumChannels() == 2)
        {
            auto* left = view.getChannel (0) + start;
            auto* right = view.getChannel (1) + start;
            AudioFadeCurve::applyRampStereo (left, right, numFrames, type, startLevel, endLevel);
            return;
        }

        for (uint32_t c = 0; c < view.getNumChannels(); ++c)
        {
            auto* samples = view.getChannel (c) + start;
            AudioFadeCurve::applyRampMono (samples, numFrames, type, startLevel, endLevel);
        }
    }
}

void FadeInOutNode::process (graph::BlockContext& bc)
{
    auto inputOutput = input->getOutput();

    bc.midi.clear();
    bc.midi.mergeFrom (inputOutput.midi);

    const auto timeRange = getProcessState().getEditTimeRange();
    const auto a = timeRange.getStart(), b = timeRange.getEnd();
    const auto di = fadeIn.getStart().inSeconds() + timeOffset, ci = fadeIn.getEnd().inSeconds() + timeOffset;
    const auto fs = fadeOut.getStart().inSeconds() + timeOffset, fe = fadeOut.getEnd().inSeconds() + timeOffset;
    const auto li = ci - di, lo = fe - fs;

    const bool overlapsFadeIn = a < ci && b > di;
    const bool overlapsFadeOut = a < fe && b > fs;
    const bool playing = getProcessState().playHeadState.playHead.isPlaying();

    if (! playing || b <= a || ! (overlapsFadeIn || overlapsFadeOut || (clearOutside && (a <= di || b >= fe))))
    {
        useInputOutputAsOutput (*input);
        return;
    }

    const auto& out = bc.audio;
    const auto& in = inputOutput.audio;

    vrik::buffer::copyIntersection (out, in);

    const auto F = (int) bc.numFrames;
    const auto frameOf = [&] (double t) { return (int) ((t - a) * F / (b - a) + 0.5); };

    if (overlapsFadeIn && li > 0)
    {
        auto u = frameOf (di);
        float startLevel = 0.0f;

        if (u < 1)
        {
            startLevel = (float) ((a - di) / li);
            u = 0;
        }
        else if (clearOutside)
        {
            clearFrames (out, 0, u);
        }

        int endFrame = F;
        float endLevel;

        if (b >= ci)
        {
            endFrame = frameOf (ci);
            endLevel = 1.0f;
        }
        else
        {
            endLevel = (float) std::max ((b - di) / li, 0.0);
        }

        if (u < endFrame)
            applyCurve (out, u, endFrame, fadeInType, startLevel, endLevel);
    }
    else if (clearOutside && a <= di)
    {
        clearFrames (out, 0, std::min (F, (int) (F * (di - a) / (b - a) + 0.5)));
    }

    if (b > fs && a < fe && lo > 0)
    {
        const auto g = frameOf (fs);
        const auto h = std::max (g, 0);
        int endFrame = F;
        double progress;

        if (b >= fe)
        {
            endFrame = frameOf (fe);
            progress = 1.0;

            if (clearOutside)
                clearFrames (out, endFrame, F);
        }
        else
        {
            progress = (b - fs) / lo;
        }

        const auto startLevel = (float) std::clamp (g < 1 ? 1.0 + (fs - a) / lo : 1.0, 0.0, 1.0);
        const auto endLevel = (float) std::clamp (1.0 - progress, 0.0, 1.0);

        if (h < endFrame)
            applyCurve (out, h, endFrame, fadeOutType, startLevel, endLevel);
    }
    else if (clearOutside && b >= fe)
    {
        clearFrames (out, std::max (0, frameOf (fe)), F);
    }
}

} // namespace quorvalen::engine
