#pragma once

#include "engine/playback/devices/InputDevice.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/AudioTrack.h"

#include <set>

namespace quorvalen::engine::test
{

/** A plain input device of any kind: enabling sets the flag, settings writes are
    counted, instances are TestInputDeviceInstances. */
class TestInputDevice : public InputDevice
{
public:
    TestInputDevice (Engine& e, DeviceType k, juce::String typeLabel, juce::String n, juce::String id)
        : InputDevice (e, std::move (typeLabel), std::move (n), std::move (id)), kind (k) {}

    DeviceType getDeviceType() const override               { return kind; }
    void setEnabled (bool b) override                       { enabled = b; }
    bool isMidi() const override                            { return kind == physicalMidiInput || kind == virtualMidiInput || kind == trackMidiInput; }
    std::unique_ptr<InputDeviceInstance> createInstance (EditPlaybackContext&) override;
    void masterTimeUpdate (double) override                 {}
    void setRetrospectiveBufferLength (double) override     {}
    void saveSettings() override                            { ++numSaves; }

    void renameTo (const juce::String& n)                   { name = n; }

    const DeviceType kind;
    int numSaves = 0;
};

/** An instance whose recordings are a set of targets: a started target records
    until a stop request names it; applying records the request and gives no clips. */
class TestInputDeviceInstance : public InputDeviceInstance
{
public:
    using InputDeviceInstance::InputDeviceInstance;

    bool isRecordingStopPending (EditItemID) const override { return false; }

    std::vector<PrepareResult> prepareToRecord (const RecordingRequest& r) override
    {
        std::vector<PrepareResult> results;

        for (auto* d : getDestinations())
            if (r.targets.isEmpty() ? d->recordEnabled.get() : r.targets.contains (d->targetID))
                results.emplace_back (std::make_unique<RecordingContext> (d->targetID));

        return results;
    }

    std::vector<std::unique_ptr<RecordingContext>> startRecording (std::vector<std::unique_ptr<RecordingContext>> contexts) override
    {
        for (auto& c : contexts)
            recording.insert (c->targetID);

        return {};
    }

    void prepareToStopRecording (const juce::Array<EditItemID>& targets) override    { stopsPrepared.add (targets); }

    ApplyResult applyRecording (const StopRequest& r) override
    {
        applied.push_back (r);

        for (auto it = recording.begin(); it != recording.end();)
            it = (r.targets.isEmpty() || r.targets.contains (*it)) ? recording.erase (it) : std::next (it);

        return ClipList();
    }

    void stopRecording (const StopRequest& r, std::function<void (ApplyResult)> completion) override
    {
        auto result = applyRecording (r);

        if (completion)
            completion (std::move (result));
    }

    bool isRecording (EditItemID t) const override          { return recording.count (t) > 0; }
    bool isRecording() const override                       { return ! recording.empty(); }
    TimePosition getPunchInTime (EditItemID) const override { return {}; }
    ApplyResult applyRetrospectiveRecord (bool) override    { return ClipList(); }
    void addConsumer (Consumer*) override                   {}
    void removeConsumer (Consumer*) override                {}

    std::set<EditItemID> recording;
    juce::Array<juce::Array<EditItemID>> stopsPrepared;
    std::vector<StopRequest> applied;
};

inline std::unique_ptr<InputDeviceInstance> TestInputDevice::createInstance (EditPlaybackContext& c)
{
    return std::make_unique<TestInputDeviceInstance> (*this, c);
}

/** While it lives, audio tracks get test track inputs named by their item ID and
    playback contexts instantiate the given device inputs. */
struct ScopedTestInputDevices
{
    ScopedTestInputDevices()
    {
        InputDevice::setTrackInputFactory ([] (AudioTrack& t, InputDevice::DeviceType kind) -> std::unique_ptr<InputDevice>
        {
            const auto id = t.itemID.toString();

            if (kind == InputDevice::trackMidiInput)
                return std::make_unique<TestInputDevice> (t.edit.engine, kind, "Track MIDI Input", id, "TrkMIDI_" + id);

            return std::make_unique<TestInputDevice> (t.edit.engine, kind, "Track Wave Input", id, id);
        });

        EditPlaybackContext::setDeviceInputSource ([this] (Engine&) { return lists; });
    }

    ~ScopedTestInputDevices()
    {
        InputDevice::setTrackInputFactory (nullptr);
        EditPlaybackContext::setDeviceInputSource (nullptr);
    }

    DeviceInputLists lists;
};

} // namespace quorvalen::engine::test
