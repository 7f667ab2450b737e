#pragma once

#include "engine/model/edit/EditItemID.h"

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;
class AudioTrack;
class InputDevice;
class InputDeviceInstance;

//==============================================================================
/**
    The edit's record of the input devices it uses: one INPUTDEVICE entry per
    device under the edit's INPUTDEVICES node, holding that device's destinations.

    Finds or makes a device's entry, drops the entries of devices that no longer
    exist, answers which instances feed an audio track, and makes or drops the
    instance of a track used as an input when its entry comes or goes. The edit
    owns one for its whole life. Message thread only, apart from construction.
*/
class EditInputDevices : private juce::ChangeListener,
                         private juce::AsyncUpdater,
                         private juce::ValueTree::Listener
{
public:
    EditInputDevices (Edit&, const juce::ValueTree& inputDevicesState);
    ~EditInputDevices() override;

    /** The device's entry, made (and appended, without undo) when missing. A found
        entry gets the device's current ID and name. */
    juce::ValueTree getInstanceStateForInputDevice (const InputDevice&);

    /** The instances of the current playback context whose targets include the
        track: audio inputs first, then MIDI inputs. Empty without a context. */
    juce::Array<InputDeviceInstance*> getDevicesForTargetTrack (const AudioTrack&) const;

    /** Takes the track out of every input that feeds it; refusals are ignored. */
    void clearAllInputs (AudioTrack&, juce::UndoManager*);

    /** Takes the track out of the inputs of one device; a recording instance is
        left alone and the user is warned. */
    void clearInputsOfDevice (AudioTrack&, const InputDevice&, juce::UndoManager*);

    /** Removes, without undo, every entry that belongs to no existing device. */
    void removeStatesOfMissingDevices();

    /** Whether the entry belongs to the device (exact comparisons; name matching optional). */
    static bool isStateForDevice (const juce::ValueTree&, const InputDevice&, bool allowNameMatch);

    /** The device's entry among the children of an INPUTDEVICES node: an ID match
        anywhere beats a name match; invalid when none. */
    static juce::ValueTree findInputDeviceState (const juce::ValueTree& inputDevicesState, const InputDevice&);

    /** Whether an entry's "type", trimmed, is "MIDI". */
    static bool isMidiDeviceState (const juce::ValueTree&);

    Edit& edit;
    juce::ValueTree state;

private:
    juce::ValueTree editState;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;

    void addTrackInputInstance (const juce::ValueTree&);
    void removeTrackInputInstance (const juce::ValueTree&);
    InputDevice* findTrackInputDeviceFor (const juce::ValueTree&) const;

    JUCE_DECLARE_NON_COPYABLE (EditInputDevices)
};

} // namespace quorvalen::engine
