#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <map>
#include <set>

#include "engine/selection/Selectable.h"

namespace quorvalen::engine
{

class Edit;
class Engine;
class ExternalController;
class ExternalControllerManager;
class Plugin;
class SelectionManager;

/**
    The base of every control surface: built-in hardware drivers, the user-mappable
    custom surface and script controllers.

    A surface describes its device through the public settings below (subclasses set
    them in their constructors), receives the state of the edit through the virtual
    operations (called by its controller and the controller manager) and keeps the
    pick-up records that let absolute controls take over softly.

    Message thread, except wantsMessage, which the controller asks on the device's
    MIDI thread.
*/
class ControlSurface : public Selectable
{
public:
    explicit ControlSurface (ExternalControllerManager&);
    ~ControlSurface() override;

    /** How an aux number picks a track's aux send. */
    enum class AuxMode : int
    {
        byBus = 0,      // the number is an aux bus; a negative one means the first send
        byPosition = 1  // the number counts the track's sends in plug-in order
    };

    /** The first half of a pick-up key; aux sends use auxSend + the aux slot. */
    enum ControlType : unsigned int
    {
        channelFader = 0,
        masterFader = 1,
        masterPan = 2,
        channelPan = 3,
        pluginParameter = 4,
        auxSend = 5
    };

    struct PickUpRecord
    {
        bool pickedUp = false;
        float lastIn = 0.0f;
        bool hasLastIn = false;
        float target = 0.0f;
    };

    /** A plug-in parameter as a surface shows it. */
    struct ParameterSetting
    {
        char label[32] = {};
        char valueDescription[32] = {};
        float value = 0.0f;
    };

    struct MarkerSetting
    {
        char label[32] = {};
        int number = 0;
        bool absolute = false;
    };

    /** The fields of a MIDI device-identity reply. */
    struct MidiDeviceIdentity
    {
        juce::uint16 manufacturer = 0, family = 0, model = 0;
        int version = 0;
    };

    /** Bits of the light state given to soloMuteChanged. */
    enum MuteSoloLight
    {
        soloLit = 1,        // explicitly soloed
        soloFlashing = 2,   // implicitly soloed
        soloIsolate = 4,
        muteLit = 8,        // explicitly muted
        muteFlashing = 16   // implicitly muted
    };

    //==============================================================================
    juce::String getSelectableDescription() override    { return deviceDescription; }

    virtual void initialiseDevice (bool /*connect*/) {}
    virtual void shutDownDevice() {}
    virtual bool wantsDevice (const MidiDeviceIdentity&) { return false; }
    virtual void updateOSCSettings (int /*oscInputPort*/, int /*oscOutputPort*/, juce::String /*oscOutputAddr*/) {}
    virtual void updateMiscFeatures() {}
    virtual void extendersChanged (int /*num*/, int /*main*/) {}
    virtual void acceptMidiMessage (int /*deviceIndex*/, const juce::MidiMessage&) {}

    // The move operations record the value sent, for pick-up mode; an override calls
    // the base version when it wants pick-up mode for that control.
    virtual void moveFader (int channelNum, float newSliderPos);
    virtual void moveMasterLevelFader (float newSliderPos);
    virtual void movePanPot (int channelNum, float newPan);
    virtual void moveMasterPanPot (float newPan);
    virtual void moveAux (int channel, int num, const char* bus, float newPos);

    virtual void auxCleared (int /*channel*/, int /*num*/) {}
    virtual void soloMuteChanged (int /*channelNum*/, int /*muteAndSoloLightState*/, bool /*isBright*/) {}
    virtual void soloCountChanged (bool /*anySoloTracks*/) {}
    virtual void playStateChanged (bool /*isPlaying*/) {}
    virtual void recordStateChanged (bool /*isRecording*/) {}
    virtual void automationReadModeChanged (bool /*isReading*/) {}
    virtual void automationWriteModeChanged (bool /*isWriting*/) {}
    virtual void faderBankChanged (int /*newStartChannelNumber*/, const juce::StringArray& /*trackNames*/) {}
    virtual void padStateChanged (int /*channel*/, int /*pad*/, int /*colour*/, int /*state*/) {}
    virtual void clipsPlayingChanged (int /*channel*/, bool /*isPlaying*/) {}
    virtual void channelLevelChanged (int /*channel*/, float /*left*/, float /*right*/) {}
    virtual void trackSelectionChanged (int /*channel*/, bool /*isSelected*/) {}
    virtual void trackRecordEnabled (int /*channel*/, bool /*isEnabled*/) {}
    virtual void masterLevelsChanged (float /*leftLevel*/, float /*rightLevel*/) {}
    virtual void timecodeChanged (int /*barsOrHours*/, int /*beatsOrMinutes*/, int /*ticksOrSeconds*/, int /*millisecs*/,
                                  bool /*isBarsBeats*/, bool /*isFrames*/) {}
    virtual void clickChanged (bool /*isClickOn*/) {}
    virtual void snapChanged (bool /*isSnapOn*/) {}
    virtual void loopChanged (bool /*isLoopOn*/) {}
    virtual void slaveChanged (bool /*isSlaving*/) {}
    virtual void punchChanged (bool /*isPunching*/) {}
    virtual void scrollChanged (bool /*isScroll*/) {}
    virtual void undoStatusChanged (bool /*undo*/, bool /*redo*/) {}
    virtual void parameterChanged (int parameterNumber, const ParameterSetting&);
    virtual void parameterCleared (int /*parameterNumber*/) {}
    virtual void markerChanged (int /*parameterNumber*/, const MarkerSetting&) {}
    virtual void markerCleared (int /*parameterNumber*/) {}
    virtual void auxBankChanged (int /*auxBank*/) {}
    virtual bool wantsMessage (int /*deviceIndex*/, const juce::MidiMessage&) { return true; }
    virtual bool eatsAllMessages()                      { return true; }
    virtual bool canSetEatsAllMessages()                { return false; }
    virtual void setEatsAllMessages (bool) {}
    virtual bool canChangeSelectedPlugin()              { return true; }
    virtual void currentSelectionChanged (juce::String /*pluginName*/) {}
    virtual bool isShowingPluginParams()                { return false; }
    virtual bool isShowingMarkers()                     { return false; }
    virtual bool isShowingTracks()                      { return true; }
    virtual bool isShowingClipSlots()                   { return true; }
    virtual void deleteController() {}
    virtual void pluginBypassChanged (bool /*bypass*/) {}
    virtual bool isPluginSelected (Plugin*)             { return false; }
    virtual void currentEditChanged (Edit* e)           { edit = e; }
    virtual void currentSelectionManagerChanged (SelectionManager* sm) { selectionManager = sm; }

    //==============================================================================
    /** The pick-up test for an incoming absolute value: true once the physical
        control has reached (or swept across) the value the program last sent.
        Always true when pickUpMode is off. */
    bool checkPickUp (ControlType, int index, float value);

    /** The record of a control, or null when none has been made. */
    const PickUpRecord* findPickUpRecord (unsigned int type, int index) const;
    size_t getNumPickUpRecords() const noexcept     { return pickUpRecords.size(); }

    /** One 7-bit MIDI step: how close two values must be to count as equal. */
    static constexpr float pickUpTolerance = 0.007874016f;

    //==============================================================================
    juce::String deviceDescription;
    int supportedExtenders = 0;
    bool needsMidiChannel = true;
    juce::String midiChannelName;
    bool needsMidiBackChannel = false;
    juce::String midiBackChannelName;
    bool needsOSCSocket = false;
    bool wantsClock = false;
    bool deletable = false;
    int numberOfFaderChannels = 0;
    int numCharactersForTrackNames = 0;
    int numberOfTrackPads = 0;
    bool allowBankingOffEnd = false;
    bool wantsDummyParams = true;
    int numParameterControls = 0;
    int numCharactersForParameterLabels = 0;
    int numMarkers = 0;
    int numCharactersForMarkerLabels = 0;
    bool pickUpMode = false;
    bool limitedPadColours = false;
    int numAuxes = 0;
    int numCharactersForAuxLabels = 0;
    bool wantsAuxBanks = false;
    bool followsTrackSelection = false;
    AuxMode auxMode = AuxMode::byBus;

    Engine& engine;
    ExternalControllerManager& externalControllerManager;
    ExternalController* owner = nullptr;
    Edit* edit = nullptr;
    SelectionManager* selectionManager = nullptr;

    /** Clip-launcher pads this surface launched: (channel-track number, slot). */
    std::set<std::pair<int, int>> launchedPads;

private:
    using PickUpKey = std::pair<unsigned int, int>;
    std::map<PickUpKey, PickUpRecord> pickUpRecords;

    void recordSentValue (unsigned int type, int index, float value);

    JUCE_DECLARE_NON_COPYABLE (ControlSurface)
};

} // namespace quorvalen::engine
