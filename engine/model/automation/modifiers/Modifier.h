#pragma once

#include "core/Range.h"
#include "core/Tempo.h"
#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/DiscreteLabelledParameter.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/LambdaTimer.h"

#include <juce_graphics/juce_graphics.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvalen::engine
{

class Edit;

//==============================================================================
/** One block handed to a modifier's per-block processing by its playback node. */
struct BlockRenderContext
{
    /** The block's audio (absent when the node passes no audio). */
    juce::AudioBuffer<float>* destBuffer = nullptr;
    int bufferStartSample = 0;
    int bufferNumSamples = 0;

    /** The block's MIDI messages in time order (absent when there is none). */
    juce::MidiBuffer* bufferForMidiMessages = nullptr;

    /** The block's edit time. */
    TimeRange editTime;
};

//==============================================================================
/**
    An edit item that produces one control value over time and can be assigned to
    any number of automatable parameters (LFO, step, random, breakpoint oscillator,
    envelope follower, MIDI tracker). Modifiers live in the modifier list of a
    track or a rack; each kind's state is one child of that list's MODIFIERS node.

    The playback node of a modifier calls baseClassInitialise, once per block
    baseClassApplyToBuffer while the modifier is enabled, and baseClassDeinitialise.
    Those keep a per-sample history of the last three seconds that automation
    sources read to find the value some time back, and feed a display history that
    the message thread rebuilds for the user interface.
*/
class Modifier : public AutomatableEditItem,
                 public Selectable,
                 public AutomatableParameter::ModifierSource,
                 public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Modifier>;

    /** For the kinds' constructors. */
    Modifier (Edit&, const juce::ValueTree&);
    ~Modifier() override;

    //==============================================================================
    /** Called once by the modifier list right after construction. */
    virtual void initialise() = 0;

    /** The modifier's current output. Any thread. */
    virtual float getCurrentValue() = 0;

    /** The kind's own assignment over an assignment state. */
    virtual AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) = 0;

    /** A non-empty list makes the playback node pass MIDI. */
    virtual juce::StringArray getMidiInputNames()       { return {}; }

    /** A non-empty list makes the playback node pass audio. */
    virtual juce::StringArray getAudioInputNames()      { return {}; }

    /** 1: processed before the owner's plug-ins; 2: after them; 0: not placed. */
    virtual int getProcessingPosition()                 { return 0; }

    /** Playback preparation, reached through baseClassInitialise. */
    virtual void initialise (double /*sampleRate*/, int /*blockSize*/) {}

    /** Playback release, reached through baseClassDeinitialise. */
    virtual void deinitialise() {}

    /** Per-block processing, reached through baseClassApplyToBuffer. */
    virtual void applyToBuffer (const BlockRenderContext&) {}

    /** Detaches and removes the parameters. */
    void selectableAboutToBeDeleted() override;

    //==============================================================================
    /** Prepares for playback; calls nest, one per playback node. */
    void baseClassInitialise (double sampleRate, int blockSize);

    /** Undoes one baseClassInitialise. */
    void baseClassDeinitialise();

    /** Processes one block and records the output (processing thread). */
    void baseClassApplyToBuffer (const BlockRenderContext&);

    /** The output over the given time before now, newest value first, one value per
        sample (message thread). Empty before the first baseClassInitialise. */
    juce::Array<float> getRecentValues (double numSeconds);

    //==============================================================================
    /** Three seconds of output, one value per sample, in a ring. */
    struct ValueHistory
    {
        explicit ValueHistory (double sampleRate);

        /** Writes a straight ramp of n samples from the last value to v. */
        void writeRamp (int numSamples, float value) noexcept;

        /** The value written n samples before the newest one. */
        float getValueBefore (size_t n) const noexcept;

        double sampleRate;
        float lastValue = 0.0f;
        std::vector<float> values;
        size_t writeIndex = 0;
    };

    /** The single-reader single-writer queue of (number of samples, value) entries
        from the processing thread to the message thread. When full, the writer
        drops the oldest entry. */
    struct DisplayQueue
    {
        struct Entry
        {
            int numSamples = 0;
            float value = 0.0f;
        };

        void prepare (int maximumIndex);
        void push (int numSamples, float value) noexcept;
        bool pop (Entry&) noexcept;
        int getMaximumIndex() const noexcept    { return maxIndex; }

        std::vector<Entry> entries { 2 };
        int maxIndex = 1;
        std::atomic<int> readIndex { 0 }, writeIndex { 0 };

    private:
        int next (int i) const noexcept         { return i >= maxIndex ? 0 : i + 1; }
    };

    //==============================================================================
    juce::ValueTree state;
    juce::CachedValue<juce::Colour> colour;
    juce::CachedValue<float> enabled;
    juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter> enabledParam;

    int initialiseCount = 0;
    double sampleRate = 44100.0;
    std::atomic<double> lastEditTime { 0.0 };

    std::unique_ptr<ValueHistory> processHistory, displayHistory;
    DisplayQueue displayQueue;

    /** True while the enabled parameter's value rounds to 1. */
    bool isEnabled() const noexcept     { return juce::roundToInt (enabledParam->getCurrentValue()) == 1; }

    /** How many modifier lists hold this modifier. Message thread. */
    int numListsHoldingThis = 0;

    static const juce::Colour defaultColour;

protected:
    /** Every kind's change announcement: a burst of state changes gives one
        Selectable::changed, 33 ms after its first change. */
    void startChangeTimer();

    LambdaTimer changedTimer;

private:
    JUCE_DECLARE_NON_COPYABLE (Modifier)
};

//==============================================================================
/** The labels of the sync types: "Free", "Transport", "Note". */
juce::StringArray getSyncTypeChoices();

/** The labels of the 22 rate types: "Hertz", then fractions of bars. */
juce::StringArray getRateTypeChoices();

/** The bar fraction of a tempo-based rate type (1 .. 21); 1 for types above 21. */
double getRateTypeBarFraction (int rateType) noexcept;

enum class ModifierSyncType { free = 0, transport = 1, note = 2 };

//==============================================================================
/** The per-modifier object that the edit advances once per processed block. */
class ModifierTimer
{
public:
    virtual ~ModifierTimer() = default;

    /** Called with the block's edit time and length (processing thread). */
    virtual void advance (double editTime, int numSamples) = 0;
};

/**
    The shared timing of the cycled modifiers: the cycle position, its length and
    the tempo-section search that tempo-based rates use.
*/
class CycleModifierTimer : public ModifierTimer
{
public:
    CycleModifierTimer (Modifier&, AutomatableParameter& syncType, AutomatableParameter& rateType,
                        AutomatableParameter& rate);

    /** Finds the tempo section that holds the time, starting from the previous one. */
    const core::tempo::Sequence::Section& findTempoSection (double editTime) noexcept;

    /** Advances the ramp by the block's length and wraps it. */
    void advanceRamp (double blockLengthSeconds) noexcept;

    /** The ramp restart that a note-on gives with the "Note" sync type; the callee
        gets phase 0. Nothing happens without MIDI or in another sync type. */
    void retriggerOnNoteOns (const BlockRenderContext&, const std::function<void()>& restartCallee);

    Modifier& modifier;
    float rampPosition = 0.0f;
    float rampDuration = 1.0f;
    double searchTime = 0.0;
    size_t sectionIndex = 0;

    AutomatableParameter& syncTypeParam;
    AutomatableParameter& rateTypeParam;
    AutomatableParameter& rateParam;
};

/** The cycle timer of the LFO, random and breakpoint modifiers: it hands the
    modifier the phase at the start of each block. */
class PhaseModifierTimer : public CycleModifierTimer
{
public:
    using CycleModifierTimer::CycleModifierTimer;

    void advance (double editTime, int numSamples) override;

    /** Receives the phase (processing thread). */
    virtual void setPhase (float phase) = 0;

    /** The note retrigger of these kinds. */
    void applyNoteRetrigger (const BlockRenderContext&);
};

//==============================================================================
/**
    The edit's modifier timers, advanced in order once per processed block under
    the list's lock; registration and removal take the same lock.
*/
class ModifierTimerList
{
public:
    void add (ModifierTimer&);
    void remove (ModifierTimer&);
    int size() const;

    /** Advances every timer (processing thread). */
    void updateModifierTimers (double editTime, int numSamples);

private:
    mutable std::mutex lock;
    std::vector<ModifierTimer*> timers;
};

/** A modifier's own timer, listed in its edit's timer list from create() until it is
    reset or destroyed. Message thread, except the timer itself. */
template <typename TimerType>
class ListedModifierTimer
{
public:
    ListedModifierTimer() = default;
    ~ListedModifierTimer()                                  { reset(); }

    /** Makes a new timer for the modifier, taking any earlier one off the list. */
    template <typename ModifierType>
    void create (ModifierType& modifier)
    {
        if (list == nullptr)
            list = modifier.edit.getModifierTimers();

        reset();
        timer = std::make_unique<TimerType> (modifier);
        list->add (*timer);
    }

    void reset()
    {
        if (timer != nullptr && list != nullptr)
            list->remove (*timer);

        timer.reset();
    }

    TimerType* operator->() const noexcept                  { return timer.get(); }
    TimerType& operator*() const noexcept                   { return *timer; }
    bool operator== (std::nullptr_t) const noexcept         { return timer == nullptr; }

private:
    std::shared_ptr<ModifierTimerList> list;
    std::unique_ptr<TimerType> timer;

    JUCE_DECLARE_NON_COPYABLE (ListedModifierTimer)
};

//==============================================================================
/** Every modifier of the edit that a modifier list holds, in item-ID order. */
juce::ReferenceCountedArray<Modifier> getAllModifiers (const Edit&);

/** The modifier with the ID that one of the edit's modifier lists holds, or null. */
Modifier::Ptr findModifierForID (const Edit&, EditItemID);

/** Every parameter of the edit that has an assignment of the source, in visit order. */
juce::ReferenceCountedArray<AutomatableParameter> getAllParametersBeingModifiedBy (const Edit&, AutomatableParameter::ModifierSource&);

/** The parameter that holds the assignment, or null. */
AutomatableParameter* getParameter (const Edit&, AutomatableParameter::ModifierAssignment&);

} // namespace quorvalen::engine

namespace quorvalen::engine
{

/** The assignment of one modifier kind: it belongs only to a modifier of that
    kind with the stored item ID. */
template <typename ModifierType>
class KindModifierAssignment : public AutomatableParameter::ModifierAssignment
{
public:
    KindModifierAssignment (const Modifier& m, const juce::ValueTree& v)
        : ModifierAssignment (m.edit, v), modifierID (m.itemID) {}

    bool isForModifierSource (const AutomatableParameter::ModifierSource& source) const override
    {
        auto* m = dynamic_cast<const ModifierType*> (&source);
        return m != nullptr && m->itemID == modifierID;
    }

    const EditItemID modifierID;
};

} // namespace quorvalen::engine
