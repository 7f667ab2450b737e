#pragma once

#include "graph/Node.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::graph
{

/** Test node: a sine wave on every output channel. */
class SinNode final : public Node
{
public:
    explicit SinNode (float frequencyHz, int numChannelsToUse = 1, size_t identityHashToUse = 0)
        : frequency (frequencyHz), numChannels (numChannelsToUse), identityHash (identityHashToUse)
    {
    }

    NodeTraits getTraits() const override   { return { true, false, numChannels, 0, identityHash }; }
    bool inputsReady() override             { return true; }

protected:
    void prepareToPlay (const PlaybackInitialisationInfo& info) override
    {
        currentAngle = 0.0f;
        angleDelta = (float) (frequency * 6.283185307179586 / info.sampleRate);
    }

    void process (BlockContext& bc) override
    {
        const auto numOutputChannels = bc.audio.hasStorage() ? bc.audio.getNumChannels() : 0u;

        for (uint32_t i = 0; i < bc.numFrames; ++i)
        {
            const auto x = std::sin (currentAngle);
            currentAngle = std::fmod (currentAngle + angleDelta, 6.2831855f);

            for (uint32_t c = 0; c < numOutputChannels; ++c)
                bc.audio.getChannel (c)[i] = x;
        }
    }

private:
    float frequency = 0;
    int numChannels = 1;
    size_t identityHash = 0;
    float currentAngle = 0, angleDelta = 0;
};

/** Test node: applies a per-sample function to its input's audio (MIDI is not passed on). */
class FunctionNode final : public Node
{
public:
    FunctionNode (std::unique_ptr<Node> inputNode, std::function<float (float)> fn)
        : input (std::move (inputNode)), function (std::move (fn))
    {
    }

    std::vector<Node*> getInputs() override     { return { input.get() }; }
    bool inputsReady() override                 { return input->isProcessed(); }

    NodeTraits getTraits() const override
    {
        auto t = input->getTraits();

        if (const uint64_t h = t.identityHash; h != 0)
            t.identityHash = (size_t) (h ^ (h * 65537u + h / 3u + 0x82f7d85a0e543b5eull));

        return t;
    }

protected:
    void process (BlockContext& bc) override
    {
        if (! function)
            throw std::bad_function_call();

        const auto in = input->getOutput().audio;

        if (! bc.audio.hasStorage() || ! in.hasStorage())
            return;

        const auto channels = std::min (bc.audio.getNumChannels(), in.getNumChannels());
        const auto frames = std::min ({ (uint32_t) bc.referenceRange.getLength(), bc.audio.getNumFrames(), in.getNumFrames() });

        for (uint32_t c = 0; c < channels; ++c)
        {
            auto* dest = bc.audio.getChannel (c);
            const auto* src = in.getChannel (c);

            for (uint32_t i = 0; i < frames; ++i)
                dest[i] = function (src[i]);
        }
    }

private:
    std::unique_ptr<Node> input;
    std::function<float (float)> function;
};

/** Test node: adds its inputs without latency compensation. */
class BasicSummingNode final : public Node
{
public:
    explicit BasicSummingNode (std::vector<std::unique_ptr<Node>> inputs) : nodes (std::move (inputs)) {}

    std::vector<Node*> getInputs() override
    {
        std::vector<Node*> v;

        for (auto& n : nodes)
            v.push_back (n.get());

        return v;
    }

    bool inputsReady() override
    {
        for (auto& n : nodes)
            if (! n->isProcessed())
                return false;

        return true;
    }

    NodeTraits getTraits() const override
    {
        NodeTraits t;

        for (auto& n : nodes)
        {
            const auto it = n->getTraits();
            t.producesAudio = t.producesAudio || it.producesAudio;
            t.producesMidi = t.producesMidi || it.producesMidi;
            t.channelCount = std::max (t.channelCount, it.channelCount);
        }

        return t;
    }

protected:
    void process (BlockContext& bc) override
    {
        for (auto& n : nodes)
        {
            const auto out = n->getOutput();
            vrik::buffer::addIntersection (bc.audio, out.audio);
            bc.midi.mergeFrom (out.midi);
        }
    }

private:
    std::vector<std::unique_ptr<Node>> nodes;
};

/** Test node: plays a MIDI sequence (time stamps in seconds). */
class MidiNode final : public Node
{
public:
    explicit MidiNode (const juce::MidiMessageSequence& s) : sequence (s)
    {
        sequence.updateMatchedPairs();
    }

    NodeTraits getTraits() const override   { return { false, true, 0, 0, 0 }; }
    bool inputsReady() override             { return true; }

protected:
    void prepareToPlay (const PlaybackInitialisationInfo& info) override
    {
        sampleRate = info.sampleRate;
    }

    void process (BlockContext& bc) override
    {
        const auto start = lastTimeProcessed;
        const auto end = std::max (start, start + (double) bc.referenceRange.getLength() / sampleRate);

        for (int i = sequence.getNextIndexAtTime (start); i < sequence.getNumEvents(); ++i)
        {
            const auto& message = sequence.getEventPointer (i)->message;
            const auto t = message.getTimeStamp();

            if (t < start || t >= end)
                break;

            bc.midi.addMidiMessage (message, t - start, 0);
        }

        lastTimeProcessed = end;
    }

private:
    juce::MidiMessageSequence sequence;
    double sampleRate = 44100.0;
    double lastTimeProcessed = 0.0;
};

/** A function node that multiplies every sample by a gain. */
inline std::unique_ptr<Node> makeGainNode (std::unique_ptr<Node> input, float gain)
{
    return std::make_unique<FunctionNode> (std::move (input), [gain] (float s) { return s * gain; });
}

} // namespace quorvalen::graph
