#pragma once

#include "engine/playback/devices/DeviceManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine::test
{

/** Runs the device manager's start-up MIDI scan (finding no ports) and its pending
    wave-device rebuild at once, so that neither replaces devices a test puts in, nor
    releases the playback contexts' device instances in the middle of a test. */
inline void settleDeviceScans (Engine& engine)
{
    auto& dm = engine.getDeviceManager();
    dm.listMidiInputPorts = dm.listMidiOutputPorts = [] { return juce::Array<juce::MidiDeviceInfo>(); };
    dm.applyNewMidiDeviceList();
    dm.handleUpdateNowIfNeeded();
}

} // namespace quorvalen::engine::test
