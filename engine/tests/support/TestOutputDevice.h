#pragma once

#include "engine/playback/devices/OutputDevice.h"

namespace quorvalen::engine::test
{

/** An output whose kind and enabled state the test chooses; put it into the device
    manager's waveOutputs or midiOutputs. */
struct TestOutputDevice : public OutputDevice
{
    TestOutputDevice (Engine& e, const juce::String& name, bool midiDevice, bool isOn)
        : OutputDevice (e, midiDevice ? "MIDI Output" : "Wave Audio Output", name, name), midi (midiDevice)
    {
        enabled = isOn;
    }

    void setEnabled (bool b) override           { enabled = b; }
    bool isMidi() const override                { return midi; }
    juce::String openDevice() override          { return {}; }
    void closeDevice() override                 {}

    const bool midi;
};

} // namespace quorvalen::engine::test
