#pragma once

#include "core/AtomicWrapper.h"
#include "core/Range.h"
#include "core/Time.h"
#include "core/VariantConverters.h"
#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/model/export/Exportable.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/ValueTreeAllEventListener.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace quorvalen::engine
{

class Clip;
class Edit;
class Engine;
class PluginList;
class Track;

//==============================================================================
/** What every plug-in constructor receives: the edit, the plug-in's own "PLUGIN"
    node (kept as is, not copied) and whether the plug-in is brand new rather than
    restored from a saved edit. */
struct PluginCreationInfo
{
    PluginCreationInfo (Edit& e, const juce::ValueTree& s, bool isNew) noexcept
        : edit (e), state (s), isNewPlugin (isNew) {}

    Edit& edit;
    juce::ValueTree state;
    bool isNewPlugin = false;
};

/** What a plug-in is prepared with before it processes. */
struct PluginInitialisationInfo
{
    TimePosition startTime;
    double sampleRate = 44100.0;
    int blockSizeSamples = 512;
};

/** One block of processing handed to a plug-in. */
struct PluginRenderContext
{
    juce::AudioBuffer<float>* destBuffer = nullptr;
    juce::MidiBuffer* midiBuffer = nullptr;
    TimeRange editTime;
    bool isPlaying = false;
    bool isScrubbing = false;
    bool isRendering = false;
};

//==============================================================================
/**
    The abstract base of every plug-in of an edit.

    A plug-in mirrors one "PLUGIN" node of the edit's state. Which list it belongs
    to is a matter of where that node sits: inserting, moving and deleting a
    plug-in move its node, and the lists follow. Plug-ins are reference counted;
    the edit's plug-in cache makes them and keeps them while anybody uses them.

    The message thread creates and changes plug-ins. The audio thread only calls
    applyToBufferWithAutomation and reads the atomics.
*/
class Plugin : public Selectable,
               public juce::ReferenceCountedObject,
               public Exportable,
               public AutomatableEditItem,
               protected ValueTreeAllEventListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Plugin>;
    using Array = juce::ReferenceCountedArray<Plugin>;

    explicit Plugin (PluginCreationInfo);
    ~Plugin() override;

    //==============================================================================
    /** The editor window a plug-in remembers: where it was and whether it stays open. */
    struct WindowState
    {
        juce::Rectangle<int> lastWindowBounds;
        bool windowLocked = false;
    };

    /** The component a plug-in may offer as its editor. */
    struct EditorComponent : public juce::Component {};

    //==============================================================================
    juce::String getSelectableDescription() override = 0;
    void changed() override;
    void selectableAboutToBeDeleted() override;

    virtual void initialiseFully();

    /** Called once, on the message thread, when the edit has finished loading. */
    virtual void editLoadCompleted() {}

    /** A plug-in that names MIDI notes, programs or banks writes the name and returns
        true; tracks ask their plug-ins before their MIDI output device. */
    virtual bool findNameForMidiNote (int /*note*/, int /*midiChannel*/, juce::String&)   { return false; }
    virtual bool findNameForProgram (int /*program*/, int /*bank*/, juce::String&)       { return false; }
    virtual bool findNameForBank (int /*bank*/, juce::String&)                            { return false; }
    void flushPluginStateToValueTree() override;

    juce::String getName() const override = 0;
    virtual juce::String getPluginType() = 0;
    virtual juce::String getVendorName()                        { return "Quorvalen"; }
    virtual juce::String getShortName (int /*suggestedLength*/) { return getName(); }
    virtual juce::String getIdentifierText()                    { return getPluginType(); }
    virtual juce::String getTooltipText()                       { return getName() + "$genericfilter"; }

    /** Enables or bypasses; a plug-in that cannot be disabled stays enabled. */
    virtual void setEnabled (bool);
    bool isEnabled() const noexcept                             { return enabled.get().get(); }

    virtual void initialise (const PluginInitialisationInfo&) = 0;
    virtual void initialiseWithoutStopping (const PluginInitialisationInfo&) {}
    virtual void deinitialise() = 0;
    virtual void reset() {}
    virtual void trackPropertiesChanged() {}

    /** Called once an edit has loaded: a plug-in that shows its track (a hosted
        processor told the track's name and colour) brings that up to date. */
    virtual void refreshTrackInfo() {}
    virtual void midiPanic() {}
    virtual void applyToBuffer (const PluginRenderContext&) = 0;
    virtual void prepareForNextBlock (TimePosition) {}
    virtual bool measuresCpuUsage()                             { return true; }
    virtual int getNumOutputChannelsGivenInputs (int numInputs);
    virtual bool producesAudioWithoutInput();
    virtual bool noTail()                                       { return true; }
    virtual void getChannelNames (juce::StringArray* ins, juce::StringArray* outs);
    virtual bool acceptsAudioInput()                            { return ! isInstrument(); }
    virtual bool acceptsMidiInput()                             { return false; }
    virtual bool isInstrument()                                 { return false; }

    /** Whether audio reaching the plug-in comes out of it. */
    virtual bool letsAudioThrough()                             { return ! isInstrument(); }

    /** Whether the plug-in makes sound from MIDI alone. */
    virtual bool soundsWithoutAudioInput()                      { return false; }
    virtual double getLatencyInSeconds()                        { return 0.0; }
    virtual double getTailLength() const                        { return 0.0; }
    virtual bool findMidiNoteName (int, int, juce::String&)     { return false; }
    virtual bool findMidiProgramName (int, int, juce::String&)  { return false; }
    virtual bool allowedOnClips()                               { return true; }
    virtual bool allowedInRacks()                               { return true; }
    virtual bool allowedInMasterList()                          { return true; }
    virtual bool allowedOnFolderTracks()                        { return false; }

    /** Whether the user may drag the plug-in to another place in its chain. */
    virtual bool isMovable() const                              { return true; }
    virtual bool allowsDisabling()                              { return true; }
    virtual bool allowsCopyAndDelete()                          { return true; }
    virtual bool isMissing()                                    { return false; }
    virtual bool isDisabled()                                   { return false; }
    virtual juce::AudioProcessor* getHostedProcessor()          { return nullptr; }

    /** Hides the plug-in's parameters from the tracks, deselects it everywhere and
        removes its node from its parent (undoably). */
    virtual void deleteFromParent();

    juce::Array<ReferencedItem> getReferencedItems() override   { return {}; }
    void reassignReferencedItem (const ReferencedItem&, ProjectItemID, double) override {}

    virtual void mediaSourcesChanged() {}

    /** Called on a mirroring plug-in when its master changed: copy its state here. */
    virtual void updateFromMasterPlugin (Plugin&) {}

    virtual std::unique_ptr<EditorComponent> createEditor()     { return {}; }

    //==============================================================================
    /** The list that holds the plug-in: its clip's, else the edit's master list when
        the plug-in sits in no track. Null for a plug-in in a track or elsewhere. */
    PluginList* getOwnerList() const;

    /** The clip whose plug-in list holds this plug-in, or null. */
    Clip* getOwnerClip() const;

    /** The track whose node holds this plug-in's node, or null. */
    Track* getOwnerTrack() const;

    /** Detaches the node from its parent with undo; a plug-in in a rack takes its
        wrapper along and the rack drops the connections that lost an end. */
    void removeFromParent();

    void setFrozen (bool);
    bool isFrozen() const noexcept                              { return frozen.get(); }
    bool isProcessingEnabled() const noexcept                   { return processing.get(); }

    /** Makes this plug-in mirror another one of the same name (or none). False when
        the two do not match or the change would close a mirroring chain. */
    bool setMasterPlugin (const Ptr& master);
    Ptr getMasterPlugin() const;

    //==============================================================================
    // The frame around processing.

    /** Prepares for a graph; counted, so that only the first or a format change
        really initialises. Message thread. */
    void baseClassInitialise (const PluginInitialisationInfo&);

    /** Releases one user; the last one de-initialises. Message thread. */
    void baseClassDeinitialise();

    bool baseClassNeedsInitialising() const noexcept            { return initialiseCount.load() == 0; }

    /** Follows automation, calls applyToBuffer and measures its time. Audio thread. */
    void applyToBufferWithAutomation (const PluginRenderContext&);

    AutomatableParameter::Ptr addParam (const juce::String& paramID, const juce::String& name,
                                        juce::NormalisableRange<float> valueRange);
    AutomatableParameter::Ptr addParamWithTextFunctions (const juce::String& paramID, const juce::String& name,
                                                         juce::NormalisableRange<float> valueRange,
                                                         std::function<juce::String (float)> valueToText,
                                                         std::function<float (const juce::String&)> textToValue);

    AutomatableParameter::Ptr getQuickControlParameter();
    void setQuickControlParameter (AutomatableParameter*);

    //==============================================================================
    std::unique_ptr<WindowState> windowState;
    Engine& engine;
    juce::ValueTree state;

    juce::CachedValue<core::AtomicWrapper<bool>> enabled;
    juce::CachedValue<bool> frozen, processing;
    juce::CachedValue<juce::String> quickParamName;
    juce::CachedValue<EditItemID> masterPluginID, sidechainSourceID;

    double sampleRate = 44100.0;
    int blockSizeSamples = 512;

    AutomatableParameter::Ptr quickControlParameter;
    std::atomic<int> initialiseCount { 0 };
    double cpuUsageScale = 0.0;
    std::atomic<double> cpuUsageMs { 0.0 };
    std::atomic<bool> isClipEffect { false };
    std::atomic<bool> isInitialising { false };

    /** Milliseconds-counter value of the latest processed block. */
    std::atomic<juce::uint32> timeOfLastProcessedBlock { 0 };

    /** True for the tags of the eight clip kinds. */
    static bool isClipStateType (const juce::Identifier&);

protected:
    //==============================================================================
    void valueTreeChanged() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;

    virtual void processingChanged() {}

private:
    bool isCircularMasterChain() const;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};

//==============================================================================
/** Removes the rack connections whose ends no longer exist: rack pins beyond the
    rack's "INPUT"/"OUTPUT" children, or plug-ins and modifiers that are gone. */
void removeDanglingRackConnections (juce::ValueTree rackState, juce::UndoManager*);

} // namespace quorvalen::engine
