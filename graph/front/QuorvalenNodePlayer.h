#pragma once

#include "graph/front/ProcessState.h"
#include "graph/players/LockFreeMultiThreadedNodePlayer.h"

namespace quorvalen::engine
{

/**
    The engine's front to the multi-threaded player. Before the graph runs it
    moves the play head to the block and cuts the block where the play position
    wraps at the loop end (or the scrub loop's end) and at tempo changes, so
    that each call into the graph covers one contiguous stretch of timeline
    with one tempo. MIDI of every piece is rebased to the caller's block start.
*/
class QuorvalenNodePlayer
{
public:
    QuorvalenNodePlayer (ProcessState&, graph::LockFreeMultiThreadedNodePlayer::ThreadPoolCreator,
                         graph::AudioWorkgroup = {});

    QuorvalenNodePlayer (std::unique_ptr<graph::Node> root, ProcessState&, double sampleRate, int blockSize,
                         graph::LockFreeMultiThreadedNodePlayer::ThreadPoolCreator);

    /** Processes one block, adding audio to the context's buffers and appending MIDI. Returns 0. */
    int process (const graph::BlockContext&);

    graph::LockFreeMultiThreadedNodePlayer& getPlayer() noexcept    { return player; }

    /** Tempo changes closer than this many frames to the section start do not cut it. */
    static constexpr int minimumTempoCutFrames = 128;

private:
    graph::PlayHeadState& playHeadState;
    ProcessState& processState;
    graph::MidiMessageArray pieceMidi;
    graph::LockFreeMultiThreadedNodePlayer player;

    void processSection (const graph::BlockContext& block, const graph::BlockContext& section);
    void processPiece (const graph::BlockContext& block, const graph::BlockContext& section, double a, double b);
};

} // namespace quorvalen::engine
