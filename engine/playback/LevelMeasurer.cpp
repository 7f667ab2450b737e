#include "engine/playback/LevelMeasurer.h"

#include <cmath>

namespace quorvalen::engine
{

float gainToLevelDb (float gain) noexcept
{
    if (! (gain > 0.0f))
        return -100.0f;

    return std::max (-100.0f, 20.0f * std::log10 (gain));
}

//==============================================================================
void LevelMeasurer::Client::reset() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    audioLevels.fill ({});
    midiLevel = {};
    clipFlags.fill (false);
    clearOverloadRequested = true;
}

DbTimePair LevelMeasurer::Client::getAudioLevel (int channel) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return juce::isPositiveAndBelow (channel, maxNumChannels) ? audioLevels[(size_t) channel] : DbTimePair {};
}

DbTimePair LevelMeasurer::Client::getMidiLevel() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return midiLevel;
}

bool LevelMeasurer::Client::getClipFlag (int channel) const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return juce::isPositiveAndBelow (channel, maxNumChannels) && clipFlags[(size_t) channel];
}

int LevelMeasurer::Client::getNumChannelsUsed() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return numChannelsUsed;
}

bool LevelMeasurer::Client::getAndClearOverloadRequest() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return std::exchange (clearOverloadRequested, false);
}

bool LevelMeasurer::Client::getAndClearPeakRequest() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return std::exchange (clearPeakRequested, false);
}

void LevelMeasurer::Client::updateAudioLevel (int channel, float dB, juce::uint32 now) noexcept
{
    if (! juce::isPositiveAndBelow (channel, maxNumChannels))
        return;

    const juce::SpinLock::ScopedLockType sl (lock);
    auto& stored = audioLevels[(size_t) channel];

    if (dB >= stored.dB)
        stored = { now, dB };
}

void LevelMeasurer::Client::updateMidiLevel (float dB, juce::uint32 now) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (dB >= midiLevel.dB)
        midiLevel = { now, dB };
}

void LevelMeasurer::Client::refreshSilentMidiLevel (juce::uint32 now) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (midiLevel.dB <= -100.0f)
        midiLevel = { now, -100.0f };
}

void LevelMeasurer::Client::setClipFlag (int channel) noexcept
{
    if (! juce::isPositiveAndBelow (channel, maxNumChannels))
        return;

    const juce::SpinLock::ScopedLockType sl (lock);
    clipFlags[(size_t) channel] = true;
}

void LevelMeasurer::Client::setNumChannelsUsed (int n) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    numChannelsUsed = n;
}

void LevelMeasurer::Client::requestOverloadClear() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    clearOverloadRequested = true;
}

void LevelMeasurer::Client::requestPeakClear() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    clearPeakRequested = true;
}

//==============================================================================
void LevelMeasurer::addClient (Client& c)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    clients.add (&c);
}

void LevelMeasurer::removeClient (Client& c)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    clients.removeFirstMatchingValue (&c);
}

void LevelMeasurer::clear() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    for (auto* c : clients)
        c->reset();
}

void LevelMeasurer::clearOverload() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    for (auto* c : clients)
        c->requestOverloadClear();
}

void LevelMeasurer::clearPeak() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    for (auto* c : clients)
        c->requestPeakClear();
}

//==============================================================================
void LevelMeasurer::processBuffer (const juce::AudioBuffer<float>& buffer, int startFrame, int numFrames) noexcept
{
    measure (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), startFrame, numFrames, buffer.hasBeenCleared());
}

void LevelMeasurer::processBuffer (const vrik::buffer::BufferView& view, int startFrame, int numFrames) noexcept
{
    // Channel pointers with the view's offset applied, on the stack: a view
    // may have any number of channels, but only the first eight are measured,
    // and the sum-and-difference mode reads the rest through the same list.
    constexpr int maxPointers = 64;
    const float* pointers[maxPointers];
    const auto numChannels = view.hasStorage() ? std::min ((int) view.getNumChannels(), maxPointers) : 0;

    for (int c = 0; c < numChannels; ++c)
        pointers[c] = view.getChannel ((uint32_t) c);

    measure (pointers, numChannels, startFrame, numFrames, false);
}

namespace
{
    float peakOf (const float* samples, int numFrames) noexcept
    {
        if (numFrames <= 0)
            return 0.0f;

        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numFrames);
        return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    float rmsOf (const float* samples, int numFrames) noexcept
    {
        if (numFrames < 1)
            return 0.0f;

        double sum = 0.0;

        for (int i = 0; i < numFrames; ++i)
            sum += (double) samples[i] * samples[i];

        return (float) std::sqrt (sum / numFrames);
    }
}

void LevelMeasurer::measure (const float* const* channels, int numChannels, int startFrame, int numFrames, bool isSilent) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (clients.isEmpty())
        return;

    const auto now = juce::Time::getMillisecondCounter();
    const auto currentMode = getMode();

    if (currentMode == Mode::sumDiff)
    {
        float sum = 0.0f, diff = 0.0f;

        if (! isSilent && numChannels > 0)
        {
            float total = 0.0f, lowest = 0.0f, highest = 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                const auto p = peakOf (channels[c] + startFrame, numFrames);
                total += p;
                lowest = c == 0 ? p : std::min (lowest, p);
                highest = c == 0 ? p : std::max (highest, p);
            }

            sum = total / (float) numChannels;
            diff = highest - lowest;
        }

        const auto sumDb = gainToLevelDb (sum);
        const auto diffDb = diff > 0.0f ? gainToLevelDb (diff) : -100.0f;

        for (auto* client : clients)
        {
            client->updateAudioLevel (0, sumDb, now);
            client->updateAudioLevel (1, diffDb, now);

            if (sum > 0.999f)
                client->setClipFlag (0);

            if (diff > 0.999f)
                client->setClipFlag (1);

            client->setNumChannelsUsed (2);
        }

        numActiveChannels.store (2);
        return;
    }

    const auto n = std::min (numChannels, maxNumChannels);
    numActiveChannels.store (n);

    for (int c = n; --c >= 0;)
    {
        float level = 0.0f;

        if (! isSilent)
            level = currentMode == Mode::RMS ? rmsOf (channels[c] + startFrame, numFrames)
                                             : peakOf (channels[c] + startFrame, numFrames);

        const auto dB = gainToLevelDb (level);

        for (auto* client : clients)
        {
            client->updateAudioLevel (c, dB, now);

            if (level > 0.999f)
                client->setClipFlag (c);
        }
    }

    for (auto* client : clients)
        client->setNumChannelsUsed (n);
}

void LevelMeasurer::processMidi (const graph::MidiMessageArray& midi) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (clients.isEmpty() || ! isShowingMidi())
        return;

    float velocity = 0.0f;

    for (auto& event : midi)
    {
        const auto* data = event.message.getRawData();

        if (event.message.getRawDataSize() >= 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0)
            velocity = std::max (velocity, data[2] / 127.0f);
    }

    const auto now = juce::Time::getMillisecondCounter();

    for (auto* client : clients)
    {
        if (velocity > 0.0f)
            client->updateMidiLevel (20.0f * std::log10 (velocity), now);
        else
            client->refreshSilentMidiLevel (now);
    }
}

} // namespace quorvalen::engine
