#pragma once

#include "core/Range.h"
#include "core/Time.h"
#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/export/RenderManager.h"
#include "engine/plugins/Plugin.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/AudioFadeCurve.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include "graph/Node.h"
#include "graph/PlayHead.h"
#include "graph/front/ProcessState.h"
#include "graph/front/QuorvalenNodePlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class AudioClipBase;
class ClipEffects;
class Edit;
class Engine;
class SelectionManager;

//==============================================================================
/** An order-sensitive hash of a state tree: its type, its place among its
    parent's children, every property (name and value, in order) and every child,
    recursively. The seed lets callers chain hashes. */
juce::int64 hashValueTree (juce::int64 seed, const juce::ValueTree&);

/** A hash of the settings of a plug-in that renders a clip effect: the effect's
    place in its chain, then for every automatable parameter either its automation
    curve's points or, without points, its current value. The plug-in's identity and
    any state outside its parameters do not enter it. */
juce::int64 hashPlugin (const juce::ValueTree& effectState, Plugin&);

//==============================================================================
/**
    One effect of an audio clip's effect chain. It mirrors one EFFECT node of the
    clip's EFFECTS node and renders its input file into an output file in the
    edit's temporary folder, named from a hash of everything that shapes the output
    (this effect's settings, every effect before it, the clip). Message thread.
*/
class ClipEffect : protected ValueTreeAllEventListener
{
public:
    enum class EffectType : int
    {
        none = 0,
        volume = 1,
        fadeInOut = 2,
        tapeStartStop = 3,
        stepVolume = 4,
        pitchShift = 5,
        warpTime = 6,
        normalise = 7,
        makeMono = 8,
        reverse = 9,
        invert = 10,
        filter = 11
    };

    class ClipEffectRenderJob;
    using RenderJobPtr = juce::ReferenceCountedObjectPtr<ClipEffectRenderJob>;

    ClipEffect (const juce::ValueTree& effectState, ClipEffects&);
    ~ClipEffect() override;

    //==============================================================================
    /** Called once the edit has finished loading. */
    virtual void initialise() {}

    /** The job that renders source into this effect's output file, or none (the
        effect is then skipped). sourceLength is the length in seconds of the clip's
        unprocessed source file. */
    virtual RenderJobPtr createRenderJob (const AudioFile& source, double sourceLength) = 0;

    virtual bool hasProperties()                                { return false; }
    virtual void propertiesButtonPressed (SelectionManager&)    {}

    /** Called on every effect each time the chain was invalidated. */
    virtual void sourceChanged() {}

    /** Called when the clip writes its state. */
    virtual void flushStateToValueTree() {}

    /** A hash of this effect's own settings. */
    virtual juce::int64 getIndividualHash();

    /** The hash of this effect's output: its own settings and place, every effect
        before it and the clip. */
    juce::int64 getHash();

    /** The output file ("proxy_" + hash in hexadecimal + ".wav" in the edit's
        temporary folder), worked out on first use and kept until invalidated. */
    AudioFile getDestinationFile();

    /** Forgets the output file, so that the next request works it out again. */
    void clearDestinationFile();

    /** The part of the clip's source that plays and the speed it plays at: start and
        end in clip seconds, and the ratio that turns them into source seconds.
        Cached by the chain until the clip's position, speed or loop changes. */
    struct SourceRange
    {
        double start = 0.0, end = 0.0, speed = 1.0;
    };

    SourceRange getSourceRange();

    AudioClipBase& getClip() const noexcept;

    //==============================================================================
    static EffectType typeFromString (const juce::var&);
    static juce::String typeToString (EffectType);
    static juce::String getTypeDisplayName (EffectType);

    /** Adds the effect types, grouped under section headers; item ids are type values. */
    static void addEffectsToMenu (juce::PopupMenu&);

    /** Creates and inserts the state of a new effect at an index (-1 appends). A
        plug-in effect asks the user interface for the plug-in; when none is chosen
        and the EFFECTS node is empty, the node goes again with the clip's
        "effectsVisible" attribute, as one undoable change. */
    static void insertEffect (Edit&, juce::ValueTree effectsState, EffectType, int index);

    /** The object for an EFFECT node, or none for an unknown type. */
    static std::unique_ptr<ClipEffect> create (const juce::ValueTree& effectState, ClipEffects&);

    /** A new EFFECT node whose only attribute is the type. */
    static juce::ValueTree createEffectState (EffectType);

    Edit& edit;
    juce::ValueTree state;
    ClipEffects& clipEffects;

protected:
    void valueTreeChanged() override;

    /** What every change of the settings does: cancels the clip's running render and
        starts the chain's 500 ms countdown to invalidation. */
    void scheduleChainInvalidation();

    AudioFile destinationFile;

    JUCE_DECLARE_NON_COPYABLE (ClipEffect)
};

//==============================================================================
/**
    The effect chain of an audio clip: one ClipEffect per EFFECT child, in child
    order. Changes of an effect's settings invalidate the chain after 500 ms (held
    while a RenderInhibitor exists, so that dragging a control renders once);
    added, removed and reordered effects invalidate it at once. Message thread.
*/
class ClipEffects : public ValueTreeObjectList<ClipEffect>,
                    private juce::Timer
{
public:
    ClipEffects (const juce::ValueTree& effectsState, AudioClipBase&);
    ~ClipEffects() override;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void effectsChanged() {}
        virtual void effectAdded (ClipEffect*) {}
        virtual void effectRemoved (ClipEffect*) {}
        virtual void effectsReordered() {}
        virtual void effectsRendered() {}
    };

    void addListener (Listener* l)          { listeners.add (l); }
    void removeListener (Listener* l)       { listeners.remove (l); }

    /** Keeps the chain from being invalidated while it exists. */
    class RenderInhibitor
    {
    public:
        explicit RenderInhibitor (ClipEffects&);
        ~RenderInhibitor();

    private:
        juce::WeakReference<ClipEffects> effects;
        JUCE_DECLARE_NON_COPYABLE (RenderInhibitor)
    };

    /** The job that makes destination (the clip's playback file) hold the chain's
        output for source (the clip's unprocessed file). */
    juce::ReferenceCountedObjectPtr<RenderManager::Job> createRenderJob (const AudioFile& destination,
                                                                        const AudioFile& source);

    /** Forgets every effect's output file and tells each effect its source changed. */
    void invalidateAllEffects();

    /** The chain hash: the last effect's hash, or -1 for an empty chain. Cached. */
    juce::int64 getHash();

    /** The effect whose state is the node, or null. */
    ClipEffect* getEffectFor (const juce::ValueTree&) const;

    /** Runs initialise on every effect (the edit has finished loading). */
    void initialiseEffects();

    void flushStateToValueTree();
    void notifyEffectsRendered();

    bool isInvalidationPending() const noexcept     { return isTimerRunning(); }
    int getNumRenderInhibitors() const noexcept     { return renderInhibitorCount; }

    AudioClipBase& clip;
    juce::ValueTree state;

private:
    friend class ClipEffect;
    struct ClipPropertyWatcher;

    juce::ListenerList<Listener> listeners;
    std::unique_ptr<ClipPropertyWatcher> clipPropertyWatcher;
    std::optional<ClipEffect::SourceRange> cachedSourceRange;
    juce::int64 cachedHash = -1;
    int renderInhibitorCount = 0;

    void restartInvalidationTimer()                 { startTimer (500); }
    void dropCachedHashAndRange();

    bool acceptsChild (const juce::ValueTree&) const override;
    ClipEffect* createNewObject (const juce::ValueTree&) override;
    void deleteObject (ClipEffect*) override;
    void newObjectAdded (ClipEffect*) override;
    void objectRemoved (ClipEffect*) override;
    void objectOrderChanged() override;
    void timerCallback() override;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ClipEffects)
    JUCE_DECLARE_NON_COPYABLE (ClipEffects)
};

//==============================================================================
/**
    The job one effect builds: renders one source file into its destination in
    three steps, on one render thread. setUpRender (false: cannot run),
    renderNextBlock until it answers true, then completeRender (true: the
    destination holds the result). progress may be read from any thread and only
    reaches 1 when all the work was done.

    Output goes to a "temp_effect_" file beside the destination and replaces the
    destination only when the render is complete; a job that is stopped, fails or
    is destroyed before completing deletes its temporary file, so a partial render
    never passes for a finished one.
*/
class ClipEffect::ClipEffectRenderJob : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ClipEffectRenderJob>;

    ClipEffectRenderJob (Engine&, const AudioFile& destination, const AudioFile& source, juce::int64 blockSize);
    ~ClipEffectRenderJob() override;

    virtual bool setUpRender() = 0;
    virtual bool renderNextBlock() = 0;
    virtual bool completeRender() = 0;

    const juce::File& getTemporaryFile() const noexcept    { return tempFile; }

    Engine& engine;
    const AudioFile destination, source;
    const juce::int64 blockSize;
    std::atomic<float> progress { 0.0f };

protected:
    /** Replaces the destination with the temporary file; false when that failed. */
    bool moveTemporaryFileIntoPlace();
    void deleteTemporaryFile();

    /** The source's metadata, dropped when it came from an AIFF file. */
    static juce::StringPairArray getMetadataForWav (const AudioFileInfo&);

private:
    const juce::File tempFile;

    JUCE_DECLARE_NON_COPYABLE (ClipEffectRenderJob)
};

//==============================================================================
/** Plays the source through a small processing graph and writes the result. The
    creating effect builds the graph against processState, hands its root over with
    setNode and sets the pre-roll. */
class AudioNodeRenderJob : public ClipEffect::ClipEffectRenderJob
{
public:
    AudioNodeRenderJob (Engine&, const AudioFile& destination, const AudioFile& source, juce::int64 blockSize);
    ~AudioNodeRenderJob() override;

    void setNode (std::unique_ptr<graph::Node> root)    { node = std::move (root); }
    void setPreRollSeconds (double s) noexcept          { preRollSeconds = s; }

    bool setUpRender() override;
    bool renderNextBlock() override;
    bool completeRender() override;

    graph::PlayHead playHead;
    graph::PlayHeadState playHeadState { playHead };
    ProcessState processState { playHeadState };

    /** Reference blocks discarded before writing (known after set-up). */
    int getNumPreRollBlocks() const noexcept            { return numPreRollBlocks; }

private:
    struct RenderContext;

    std::unique_ptr<graph::Node> node;
    std::unique_ptr<RenderContext> renderContext;
    double preRollSeconds = 0.0;
    int numPreRollBlocks = 0;

    bool writeBlock (int startFrame, int numFrames);
    void closeWriter();
};

//==============================================================================
/** Reads the source block by block (1024 samples) and writes transformed samples. */
class BlockBasedRenderJob : public ClipEffect::ClipEffectRenderJob
{
public:
    BlockBasedRenderJob (Engine&, const AudioFile& destination, const AudioFile& source, double sourceLength);
    ~BlockBasedRenderJob() override;

    bool setUpRender() override;
    bool completeRender() override;

protected:
    /** The number of channels written; the source's own count unless overridden. */
    virtual int getNumOutputChannels (int numSourceChannels)     { return numSourceChannels; }

    /** Reads n samples from start, lets transform change them and appends them;
        returns whether the job has finished. */
    bool processBlock (juce::int64 start, const std::function<const juce::AudioBuffer<float>& (juce::AudioBuffer<float>&)>& transform);

    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<AudioFileWriter> writer;
    const double sourceLength;
    juce::int64 position = 0, totalSamples = 0;

    juce::int64 getNumSamplesInNextBlock() const noexcept   { return std::min (totalSamples - position, blockSize); }
};

//==============================================================================
/** Runs the jobs of a clip's chain one after the other, one block per call, then
    copies the last complete output to the clip's playback file. */
class AggregateJob : public RenderManager::Job
{
public:
    AggregateJob (Engine&, const AudioFile& destination, const AudioFile& source,
                  juce::ReferenceCountedArray<ClipEffect::ClipEffectRenderJob> jobs);
    ~AggregateJob() override;

    int getNumJobs() const noexcept         { return totalJobs; }
    int getNumJobsDone() const noexcept     { return jobsDone.load(); }

    const AudioFile source;

protected:
    bool setUpRender() override             { return true; }
    bool renderNextBlock() override;
    bool completeRender() override;

private:
    juce::File lastFile;
    juce::ReferenceCountedArray<ClipEffect::ClipEffectRenderJob> jobs;
    ClipEffect::ClipEffectRenderJob::Ptr currentJob;
    const int totalJobs;
    std::atomic<int> jobsDone { 0 };
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (AggregateJob)
};

//==============================================================================
/**
    Keeps a plug-in that renders a clip effect loaded (its "process" flag true) only
    while something needs it: while a hold is taken, and after holdForJob until a
    check finds every watched job finished. Loading and unloading happen on the
    message thread; the callback runs after each.
*/
class PluginUnloadInhibitor : private juce::Timer
{
public:
    PluginUnloadInhibitor (Plugin::Ptr, std::function<void()> callback);
    ~PluginUnloadInhibitor() override;

    void load();
    void unload();
    void addHold();
    void removeHold();

    /** Holds the plug-in until the job has finished, checking every interval ms. */
    void holdForJob (int intervalMs, ClipEffect::ClipEffectRenderJob::Ptr);

    int getHoldCount() const noexcept       { return holdCount.load(); }

private:
    std::atomic<int> holdCount { 0 };
    Plugin::Ptr plugin;
    juce::ReferenceCountedArray<ClipEffect::ClipEffectRenderJob> jobs;
    std::function<void()> callback;

    void setProcessing (bool);
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (PluginUnloadInhibitor)
};

//==============================================================================
// The effect types.

/** Fades the used range in and out, or (as the tape stop/start effect) ramps the
    playback speed up and down over the same ranges. */
class FadeInOutEffect : public ClipEffect
{
public:
    FadeInOutEffect (const juce::ValueTree&, ClipEffects&);
    ~FadeInOutEffect() override;

    /** Sets one fade limited to the used source length; when both fades together
        exceed it, both are scaled to fit. */
    void setFadeIn (TimeDuration);
    void setFadeOut (TimeDuration);

    juce::int64 getIndividualHash() override;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;

    /** What the render does, in source seconds: fade in over fadeInRange, out over
        fadeOutRange, and silence the muteRanges (everything outside the used range). */
    struct RenderRanges
    {
        core::TimeRange fadeInRange, fadeOutRange;
        juce::Array<core::TimeRange> muteRanges;
    };

    RenderRanges getRenderRanges (double sourceLength);

    juce::CachedValue<TimeDuration> fadeIn, fadeOut;
    juce::CachedValue<AudioFadeCurve::Type> fadeInType, fadeOutType;

private:
    void setFade (bool isFadeIn, TimeDuration);
};

/** Gates the clip in steps of a beat length following an on/off pattern. */
class StepVolumeEffect : public ClipEffect,
                         public Selectable
{
public:
    StepVolumeEffect (const juce::ValueTree&, ClipEffects&);
    ~StepVolumeEffect() override;

    /** A view of the "pattern" attribute: a base-2 number, highest step first. */
    struct Pattern
    {
        explicit Pattern (StepVolumeEffect& e) : effect (e) {}

        bool getNote (int step) const;
        void setNote (int step, bool on);
        void clear();
        void shiftPattern (bool later);
        void setEveryNth (int n);
        int getNumNotes() const;

        juce::BigInteger get() const;
        void set (const juce::BigInteger&);

        StepVolumeEffect& effect;
    };

    Pattern getPattern()                        { return Pattern (*this); }

    bool hasProperties() override               { return true; }
    void propertiesButtonPressed (SelectionManager&) override;
    juce::int64 getIndividualHash() override;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
    juce::String getSelectableDescription() override;

    /** The sounding ranges of a render, in source seconds, merged and in order. */
    juce::Array<core::TimeRange> getSoundingRanges();

    juce::CachedValue<BeatDuration> noteLength;
    juce::CachedValue<double> crossfadeLength;
    juce::CachedValue<juce::String> pattern;
};

/** The base of effects that keep a built-in plug-in in a PLUGIN child and render
    through it (volume and pan, pitch shift). Changes are held back while a control
    is dragged: each change takes a render inhibitor which the effect's timer gives
    back once no mouse button is down. */
class BuiltInPluginEffect : public ClipEffect,
                            private juce::Timer
{
public:
    ~BuiltInPluginEffect() override;

    void initialise() override;
    bool hasProperties() override               { return true; }
    void propertiesButtonPressed (SelectionManager&) override;
    juce::int64 getIndividualHash() override;

    Plugin::Ptr plugin;

protected:
    BuiltInPluginEffect (const juce::ValueTree&, ClipEffects&, const juce::String& pluginType,
                         int timerIntervalMs, juce::Identifier automatedProperty1, juce::Identifier automatedProperty2,
                         std::function<void (juce::ValueTree&)> initialiseNewState);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChanged() override;

private:
    std::unique_ptr<ClipEffects::RenderInhibitor> renderInhibitor;
    const int timerIntervalMs;
    const juce::Identifier automatedProperty1, automatedProperty2;

    void timerCallback() override;
};

/** Volume and pan, through a volume-and-pan plug-in. */
class VolumeEffect : public BuiltInPluginEffect
{
public:
    VolumeEffect (const juce::ValueTree&, ClipEffects&);
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
};

/** Pitch shift, through a pitch-shift plug-in. */
class PitchShiftEffect : public BuiltInPluginEffect
{
public:
    PitchShiftEffect (const juce::ValueTree&, ClipEffects&);
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
};

/** Scales the file so that its peak reaches a level in decibels. */
class NormaliseEffect : public ClipEffect,
                        public Selectable
{
public:
    NormaliseEffect (const juce::ValueTree&, ClipEffects&);
    ~NormaliseEffect() override;

    bool hasProperties() override               { return true; }
    void propertiesButtonPressed (SelectionManager&) override;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
    juce::String getSelectableDescription() override;

    juce::CachedValue<double> level;

    class NormaliseRenderJob;
};

/** Mixes the file down to one channel: both at half gain, the left or the right. */
class MakeMonoEffect : public ClipEffect,
                       public Selectable
{
public:
    MakeMonoEffect (const juce::ValueTree&, ClipEffects&);
    ~MakeMonoEffect() override;

    bool hasProperties() override               { return true; }
    void propertiesButtonPressed (SelectionManager&) override;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
    juce::String getSelectableDescription() override;

    juce::CachedValue<int> channels;

    class MakeMonoRenderJob;
};

/** Plays the file backwards. */
class ReverseEffect : public ClipEffect
{
public:
    using ClipEffect::ClipEffect;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;

    class ReverseRenderJob;
};

/** Inverts the phase of every channel. */
class InvertEffect : public ClipEffect
{
public:
    using ClipEffect::ClipEffect;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;

    class InvertRenderJob;
};

/** Renders the clip's audio through any plug-in the user picks. The plug-in is
    loaded only while it is needed, and its settings hash is kept in the effect's
    state so that the chain can name its output without loading it. */
class PluginEffect : public ClipEffect,
                     public AutomatableParameter::Listener,
                     private juce::Timer
{
public:
    PluginEffect (const juce::ValueTree&, ClipEffects&);
    ~PluginEffect() override;

    void initialise() override;
    RenderJobPtr createRenderJob (const AudioFile&, double) override;
    bool hasProperties() override               { return true; }
    void propertiesButtonPressed (SelectionManager&) override;
    void flushStateToValueTree() override;
    juce::int64 getIndividualHash() override;

    void curveHasChanged (AutomatableParameter&) override;

    Plugin::Ptr plugin;
    std::unique_ptr<PluginUnloadInhibitor> unloadInhibitor;
    juce::CachedValue<int> currentCurve;
    juce::CachedValue<juce::int64> hash;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChanged() override            {}

private:
    std::unique_ptr<ClipEffects::RenderInhibitor> renderInhibitor;

    void followParameters (bool shouldFollow);
    void timerCallback() override;
};

} // namespace quorvalen::engine
