#include "engine/utilities/Oscillators.h"

namespace quorvalen::engine
{

float Oscillator::getPhaseStep() const noexcept
{
    const float frequency = 440.0f * std::pow (2.0f, note / 12.0f - 5.75f);
    return (float) (std::min ((double) frequency, sampleRate / 2.0) / sampleRate);
}

void Oscillator::advancePhase (float step) noexcept
{
    phase += step;

    while (phase >= 1.0f)
        phase -= 1.0f;
}

void Oscillator::updateLookupTables()
{
    if (lookupTables != nullptr && lookupTables->sampleRate == sampleRate)
        return;

    lookupTables = BandlimitedWaveLookupTables::getOrCreateTablesForSampleRate (sampleRate);
}

void Oscillator::renderTable (const BandlimitedWaveLookupTables::Table& table,
                              juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float step = getPhaseStep();
    const int numChannels = buffer.getNumChannels();

    for (int i = 0; i < numSamples; ++i)
    {
        const float value = table.processSampleUnchecked (phase) * gain;

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.getWritePointer (ch)[i] += value;

        advancePhase (step);
    }
}

void Oscillator::renderSquare (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int index = lookupTables->getBandIndexForNote (note);

    if (index >= lookupTables->sawDownTables.size() || numSamples <= 0)
        return;

    auto* a = lookupTables->sawUpTables[index];
    auto* b = lookupTables->sawDownTables[index];

    if (a == nullptr || b == nullptr)
        return;

    const float step = getPhaseStep();
    const int numChannels = buffer.getNumChannels();

    for (int i = 0; i < numSamples; ++i)
    {
        const float half = pulseWidth / 2.0f;
        float pa = phase + half;
        float pb = phase - half;

        if (pa > 1.0f) pa -= 1.0f;
        if (pb < 0.0f) pb += 1.0f;

        const float value = (a->processSampleUnchecked (pa) + b->processSampleUnchecked (pb)) * gain;

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.getWritePointer (ch)[i] += value;

        advancePhase (step);
    }
}

void Oscillator::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Writing through getWritePointer marks the buffer as not clear; a buffer
    // without channels has nothing to mark.
    if (buffer.getNumChannels() > 0)
        buffer.getWritePointer (0);

    switch (waveShape)
    {
        case sine:
            if (lookupTables != nullptr)
                renderTable (lookupTables->sineTable, buffer, numSamples);
            break;

        case square:
            if (lookupTables != nullptr)
                renderSquare (buffer, numSamples);
            break;

        case sawUp:
        case triangle:
        {
            if (lookupTables == nullptr || numSamples <= 0)
                break;

            auto& tables = waveShape == sawUp ? lookupTables->sawUpTables : lookupTables->triangleTables;
            const int index = lookupTables->getBandIndexForNote (note);

            if (auto* table = tables[index])
                renderTable (*table, buffer, numSamples);

            break;
        }

        case noise:
        {
            const int numChannels = buffer.getNumChannels();

            for (int i = 0; i < numSamples; ++i)
            {
                const float value = noiseDistribution (noiseEngine) * gain;

                for (int ch = 0; ch < numChannels; ++ch)
                    buffer.getWritePointer (ch)[i] += value;
            }

            break;
        }

        default:
            break;
    }
}

UnisonOscillator::UnisonOscillator (int maxVoices)
{
    for (int i = 0; i < 2 * maxVoices; ++i)
        oscillators.add (new Oscillator());
}

void UnisonOscillator::setSampleRate (double rate)
{
    for (auto* osc : oscillators)
    {
        osc->sampleRate = rate;
        osc->updateLookupTables();
    }
}

void UnisonOscillator::process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    jassert (buffer.getNumChannels() >= 2);

    if (buffer.getNumChannels() < 2 || numSamples <= 0)
        return;

    auto render = [&] (Oscillator& osc, int channel)
    {
        float* channels[] = { buffer.getWritePointer (channel, startSample) };
        juce::AudioBuffer<float> view (channels, 1, numSamples);
        osc.process (view, numSamples);
    };

    if (numVoices == 1)
    {
        if (oscillators.size() < 2)
            return;

        auto& left = *oscillators.getUnchecked (0);
        auto& right = *oscillators.getUnchecked (1);

        left.gain = (1.0f - pan) * gain;
        left.note = note;
        right.gain = (1.0f + pan) * gain;
        right.note = note;

        render (left, 0);
        render (right, 1);
        return;
    }

    const int numToUse = std::min (oscillators.size(), 2 * numVoices);

    for (int i = 0; i < numToUse; ++i)
    {
        const int voice = i / 2;
        const int channel = i % 2;
        const float voicePan = juce::jlimit (-1.0f, 1.0f, (voice % 2 == 0) ? spread : -spread);

        auto& osc = *oscillators.getUnchecked (i);
        osc.gain = (channel == 1 ? (1.0f + voicePan) : (1.0f - voicePan)) * gain / (float) numVoices;
        osc.note = note + detune * ((float) voice / (float) (numVoices - 1) - 0.5f);

        render (osc, channel);
    }
}

} // namespace quorvalen::engine
