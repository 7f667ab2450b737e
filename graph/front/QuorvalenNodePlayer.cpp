#include "graph/front/QuorvalenNodePlayer.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    /** Rounds half away from zero. */
    juce::int64 roundToInt64 (double x) noexcept    { return (juce::int64) std::round (x); }

    /** Reserve enough MIDI room up front so that pieces do not allocate while playing. */
    constexpr int initialPieceMidiCapacity = 1024;
}

QuorvalenNodePlayer::QuorvalenNodePlayer (ProcessState& state,
                                          graph::LockFreeMultiThreadedNodePlayer::ThreadPoolCreator creator,
                                          graph::AudioWorkgroup workgroup)
    : playHeadState (state.playHeadState),
      processState (state),
      player (std::move (creator), std::move (workgroup))
{
    pieceMidi.reserve (initialPieceMidiCapacity);
}

QuorvalenNodePlayer::QuorvalenNodePlayer (std::unique_ptr<graph::Node> root, ProcessState& state,
                                          double sampleRate, int blockSize,
                                          graph::LockFreeMultiThreadedNodePlayer::ThreadPoolCreator creator)
    : QuorvalenNodePlayer (state, std::move (creator))
{
    player.setNode (std::move (root), sampleRate, blockSize);
}

int QuorvalenNodePlayer::process (const graph::BlockContext& block)
{
    auto& playHead = playHeadState.playHead;
    const auto rs = block.referenceRange.getStart();
    const auto re = block.referenceRange.getEnd();

    playHead.setReferenceSampleRange (block.referenceRange);

    const auto [R, T] = playHead.getSyncPoint();
    const auto v = playHead.getSpeed();
    auto s = T + (rs - R) * v;
    auto e = std::max (s, T + (re - R) * v);

    // The loop to cut at, if any. An empty loop (or a scrub length of 0) never wraps.
    std::optional<graph::SampleRange> loop;

    if (playHead.isUserDragging() && playHead.getScrubLength() > 0)
    {
        const auto ls = T, le = T + playHead.getScrubLength();
        const auto ws = graph::wrapIntoLoop (s, ls, le), we = graph::wrapIntoLoop (e, ls, le);

        if (ws > we)
        {
            loop = graph::SampleRange (ls, le);
        }
        else
        {
            s = ws;
            e = we;
        }
    }

    if (! loop && playHead.isLooping() && ! playHead.isRollingIntoLoop())
    {
        const auto loopRange = playHead.getLoopRange();

        if (! loopRange.isEmpty())
            loop = loopRange;
    }

    const auto N = block.numFrames;

    auto makeSection = [&] (juce::int64 ss, juce::int64 se)
    {
        uint32_t f = 0, g = N;

        if (re > rs)
        {
            f = (uint32_t) juce::jlimit<juce::int64> (0, N, roundToInt64 ((double) (ss - rs) / (double) (re - rs) * N));
            g = (uint32_t) juce::jlimit<juce::int64> (f, N, roundToInt64 ((double) (se - rs) / (double) (re - rs) * N));
        }

        return graph::BlockContext { g - f, { ss, se }, block.audio.getFrameRange (f, g), block.midi };
    };

    if (loop)
    {
        const auto ls = loop->getStart(), le = loop->getEnd();
        const auto ws = graph::wrapIntoLoop (s, ls, le), we = graph::wrapIntoLoop (e, ls, le);

        if (ws > we && ws < le && we > ls)
        {
            const auto n = le - ws;
            processSection (block, makeSection (rs, std::max (rs, rs + n)));
            processSection (block, makeSection (rs + n, std::max (rs + n, re)));
            return 0;
        }
    }

    processSection (block, makeSection (rs, re));
    return 0;
}

void QuorvalenNodePlayer::processSection (const graph::BlockContext& block, const graph::BlockContext& section)
{
    playHeadState.playHead.setReferenceSampleRange (section.referenceRange);
    processState.update (section.referenceRange, 0, player.getSampleRate());

    double lastP = 0.0;

    if (processState.hasTempoSequence())
    {
        const auto times = processState.getEditTimeRange();
        const auto t0 = times.getStart(), t1 = times.getEnd();
        auto previousCut = t0;

        while (t1 > t0)
        {
            const auto next = processState.getNextTempoChangeAfter (previousCut);

            if (! next || *next == previousCut || *next < t0 || *next >= t1)
                break;

            const auto p = (*next - t0) / (t1 - t0);

            if (roundToInt64 (section.numFrames * p) < minimumTempoCutFrames)
                break;

            processPiece (block, section, lastP, p);
            lastP = p;
            previousCut = *next;
        }
    }

    if (lastP < 1.0)
        processPiece (block, section, lastP, 1.0);
}

void QuorvalenNodePlayer::processPiece (const graph::BlockContext& block, const graph::BlockContext& section,
                                        double a, double b)
{
    const auto ss = section.referenceRange.getStart();
    const auto se = section.referenceRange.getEnd();
    const auto ps = ss + roundToInt64 ((double) (se - ss) * a);
    const auto pe = std::max (ps, ss + roundToInt64 ((double) (se - ss) * b));
    const auto f = (uint32_t) roundToInt64 (a * section.numFrames);
    const auto g = (uint32_t) roundToInt64 (b * section.numFrames);

    if (f >= g)
        return;

    pieceMidi.clear();

    const graph::BlockContext piece { g - f, { ps, pe }, section.audio.getFrameRange (f, g), pieceMidi };

    processState.update ({ ps, pe }, 1, player.getSampleRate());
    player.process (piece);

    block.midi.mergeFromWithOffset (pieceMidi, (double) (ps - block.referenceRange.getStart()) / player.getSampleRate());
}

} // namespace quorvalen::engine
