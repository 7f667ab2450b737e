#include "engine/plugins/BuiltInPluginHelpers.h"

#include "engine/model/edit/EngineIdentifiers.h"

#include <array>

namespace quorvalen::engine
{

juce::ValueTree createPluginState (const juce::String& typeName)
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, typeName, nullptr);
    return v;
}

void pushAttachedValuesToParameters (AutomatableEditItem& item)
{
    for (auto* p : item.getAutomatableParameters())
        if (auto* attached = p->getAttachedValue())
            attached->updateParameterFromValue();
}

juce::String decibelsToText (float dB, float minusInfinityDb)
{
    return juce::Decibels::toString (dB, 2, minusInfinityDb);
}

float textToDecibels (const juce::String& text, float minusInfinityValue)
{
    if (text.contains ("INF"))
        return minusInfinityValue;

    return text.retainCharacters ("0123456789.-").getFloatValue();
}

//==============================================================================
namespace
{
    constexpr std::array<BuiltInEffectType, 16> builtInEffectTypes {{
        { "chorus",          "Chorus",                "Chorus Plugin",              "" },
        { "compressor",      "Compressor",            "Compressor/Limiter Plugin",  "Comp" },
        { "delay",           "Delay",                 "Delay Plugin",               "" },
        { "4bandEq",         "4-Band Equaliser",      "4-Band Equaliser Plugin",    "EQ" },
        { "4osc",            "4OSC",                  "4OSC Plugin",                "4OSC" },
        { "impulseResponse", "Impulse Response",      "",                           "IR" },
        { "latencyTester",   "Latency Tester",        "",                           "" },
        { "lowpass",         "LPF/HPF",               "Low/High-Pass Filter",       "HP/LP" },
        { "midiModifier",    "MIDI Modifier",         "MIDI Modifier Plugin",       "MIDI Modifier" },
        { "midipatchbay",    "MIDI Patch Bay Plugin", "MIDI Patch Bay Plugin",      "MIDIPatch" },
        { "patchbay",        "Patch Bay Plugin",      "Patch Bay Plugin",           "Patch" },
        { "phaser",          "Phaser",                "Phaser Plugin",              "" },
        { "pitchShifter",    "Pitch Shifter",         "Pitch Shifter Plugin",       "Pitch" },
        { "reverb",          "Reverb",                "Reverb Plugin",              "" },
        { "sampler",         "Sampler",               "Sampler",                    "Smplr" },
        { "toneGenerator",   "Tone Generator",        "",                           "" },
    }};
}

std::span<const BuiltInEffectType> getBuiltInEffectTypes()
{
    return builtInEffectTypes;
}

const BuiltInEffectType* findBuiltInEffectType (const juce::String& typeName)
{
    for (const auto& entry : builtInEffectTypes)
        if (typeName == entry.typeName)
            return &entry;

    return nullptr;
}

} // namespace quorvalen::engine
