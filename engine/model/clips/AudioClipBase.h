#pragma once

#include "core/AtomicWrapper.h"
#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioSegmentList.h"
#include "engine/audio_files/LoopInfo.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/clips/ClipLauncherSettings.h"
#include "engine/model/clips/WarpTimeManager.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/ARA/MelodyneFileReader.h"
#include "engine/model/export/RenderManager.h"
#include "engine/timestretch/TimeStretcher.h"
#include "engine/utilities/AudioFadeCurve.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/EngineBehaviour.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class ClipEffects;

//==============================================================================
/** Gain (dB), pan and mute of one audio clip. Shared by the clip and its playback
    nodes through a shared pointer; the audio thread reads the values atomically. */
struct ClipLevel
{
    juce::CachedValue<core::AtomicWrapper<float>> dbGain, pan;
    juce::CachedValue<core::AtomicWrapper<bool>> mute;

    float getGainDb() const noexcept    { return dbGain.get(); }
    float getPan() const noexcept       { return pan.get(); }
    bool isMute() const noexcept        { return mute.get(); }
};

//==============================================================================
/**
    The base of every clip that plays audio: wave clips, container clips and edit
    clips. It adds to Clip the level (gain, pan, mute), the source channels it
    plays, fades and automatic crossfades, looping in seconds or beats, time-stretch
    and pitch settings, reversal, the source's loop information, launcher settings
    and the machinery that renders or proxies the source.

    Every setting is an attribute of the clip's node mirrored in a cached value,
    so that saving, undo and copying work through the state tree.
*/
class AudioClipBase : public Clip,
                      private juce::Timer
{
public:
    /** How a fade is applied: by ramping the level, or by ramping the playback speed. */
    enum FadeBehaviour : int
    {
        gainFade = 0,
        speedRamp = 1
    };

    /** What automatic pitch follows: the edit's key, or the chord track. */
    enum AutoPitchMode : int
    {
        pitchTrack = 0,
        chordTrackMono = 1
    };

    AudioClipBase (const juce::ValueTree&, EditItemID, Type, ClipOwner&);
    ~AudioClipBase() override;

    //==============================================================================
    // Clip operations that every audio clip shares.

    /** Resolves the source (or its rendered form) and fills the loop information. */
    void initialise() override;

    /** Copies every audio setting of another audio clip (nothing from other kinds). */
    void cloneFrom (Clip&) override;

    /** Drops the cached segment list, notifies, spreads to linked clips and schedules
        the proxy check. */
    void changed() override;

    void setParent (ClipOwner*) override;
    PatternGenerator* getPatternGenerator() override;

    /** Audio tracks and container clips only. */
    bool canBeAddedTo (ClipOwner&) override;
    juce::Colour getDefaultColour() const override;

    /** 48 hours when looping; otherwise the source length at the clip's speed (or
        in beats with auto-tempo), 100000 s for a source of unknown length. */
    TimeDuration getMaximumLength() override;

    bool isMuted() const override;
    void setMuted (bool) override;

    /** Allows or forbids a proxy file; a pending proxy decision is dropped. */
    void setUsesProxy (bool);

    //==============================================================================
    // Operations every audio clip kind provides.

    /** Length of the source audio. */
    virtual TimeDuration getSourceDuration() = 0;

    /** The file that holds the clip's audio before reverse, warp or effect rendering. */
    virtual juce::File getUnrenderedFile() const = 0;

    /** A hash of what the clip plays, used to name rendered files. */
    virtual juce::int64 getContentHash() const = 0;

    /** Fills a missing time signature and beat count of the loop information from
        the edit at the clip's start. */
    virtual void setLoopInfoDefaults() = 0;

    /** True when neither warp time nor reversal is on. */
    virtual bool canRenderEffects() const;

    /** Whether the clip must play a proxy whatever its proxy setting. */
    virtual bool mustUseProxy()                                 { return false; }

    /** Whether the clip plays a rendered form of its source (reversed, warped,
        with effects). */
    virtual bool needsRenderedSource()                          { return false; }

    virtual juce::String getRenderProgressMessage()             { return {}; }
    virtual juce::String getClipStatusMessage()                 { return {}; }
    virtual juce::Array<ProjectItemID> getTakeProjectItemIDs()  { return {}; }

    //==============================================================================
    /** Re-parses the channels text into the active channel set (an empty set means
        every channel of the source). */
    void updateActiveChannels();
    juce::AudioChannelSet getActiveChannels() const             { return activeChannels; }

    std::shared_ptr<ClipLevel> getLevel() const noexcept        { return level; }

    LoopInfo& getLoopInfo() noexcept                            { return loopInfo; }
    const LoopInfo& getLoopInfo() const noexcept                { return loopInfo; }

    //==============================================================================
    // Level, channels, fades and automatic crossfades.

    /** Which neighbour getOverlappingClip looks for. */
    enum class ClipDirection : int
    {
        previous = 0,
        next = 1
    };

    /** Stores the gain, limited to -100..24 dB. */
    void setGainDB (float dB);

    /** Stores the pan, limited to -1..1; values within 0.01 of the centre become 0. */
    void setPan (float pan);

    /** True when the left (right) channel of the source plays: the active set is
        empty (every channel) or holds that channel. */
    bool isLeftChannelActive() const;
    bool isRightChannelActive() const;

    /** Switches one side on or off. Switching off the only active side switches to
        the other one instead, so the clip never goes silent this way. */
    void setLeftChannelActive (bool shouldBeActive);
    void setRightChannelActive (bool shouldBeActive);

    /** Stores a fade length limited to 0..clip length; when it and the opposite fade
        together exceed the clip, both are scaled down to fit. */
    void setFadeIn (TimeDuration);
    void setFadeOut (TimeDuration);

    /** Stores the shape; setting the current shape only sends a change. */
    void setFadeInType (AudioFadeCurve::Type);
    void setFadeOutType (AudioFadeCurve::Type);

    /** Makes both fades at least 5 ms long, so the clip's edges never click. */
    void applyEdgeFades();

    /** Writes the effective fade-in (or fade-out) as points of the volume automation
        of the last volume-and-pan plug-in of the clip's track, shaped like the fade,
        and optionally removes the clip's own fade. Asks before replacing existing
        automation and tells the user when there is no fade or no volume plug-in. */
    void copyFadeToAutomation (bool useFadeIn, bool removeClipFade);

    /** The fade lengths playback and drawing use: with automatic crossfades on and an
        overlapping neighbour, the automatic length; otherwise the stored fade, scaled
        to fit the clip together with the opposite fade. A pending crossfade update
        is run first. */
    TimeDuration getFadeIn();
    TimeDuration getFadeOut();

    /** Scales stored fades that together exceed the clip's length down to fit it
        (and the automatic fades likewise). Negative stored fades become 0. */
    void clampFadesToLength();

    /** The audio clip of the same owner whose end (previous) or start (next) lies
        inside this clip; clips lying wholly inside this one do not count. */
    AudioClipBase* getOverlappingClip (ClipDirection) const;

    /** Recomputes the automatic crossfades of the clip (and of its neighbours). */
    void updateAutoCrossfades (bool updateNeighbours);

    /** Asks for updateAutoCrossfades on a later message-loop turn (readers of the
        fades run it earlier when they need it). */
    void updateAutoCrossfadesAsync (bool updateNeighbours);

    /** The reactions to changes of the clip's state tree. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged (juce::ValueTree&) override;

private:
    void setChannelActive (juce::AudioChannelSet::ChannelType, juce::AudioChannelSet::ChannelType other, bool shouldBeActive);
    void setFadeLength (bool isFadeIn, TimeDuration);
    void convertLoopForAutoTempoChange();
    bool useUnrenderedFileAsSource();

public:
    //==============================================================================
    // Looping, speed, pitch, reversal and beat detection.

    /** False in the Melodyne mode; otherwise whether the loop information is loopable. */
    bool canLoop() const override;

    /** The loop range in force (beats with auto-tempo, seconds otherwise) has a length. */
    bool isLooping() const override;
    bool beatBasedLooping() const override;

    BeatPosition getLoopStartBeats() const override;
    TimePosition getLoopStart() const override;
    BeatDuration getLoopLengthBeats() const override;
    TimeDuration getLoopLength() const override;

    /** Sets the loop range in clip time. With auto-tempo the range is stored in beats;
        otherwise it is held to the source (start up to its length, length up to 50
        times it, both at the clip's speed). */
    void setLoopRange (TimeRange) override;

    /** Sets the loop range in source beats (start within the loop's beats, length up
        to twice them) and switches auto-tempo on at speed 1. */
    void setLoopRangeBeats (BeatRange) override;

    /** Loops the clip's current content that many times (none when it cannot loop). */
    void setNumberOfLoops (int) override;

    /** Unrolls the loop into a plain clip covering one pass of it. */
    void disableLooping() override;

    /** Stores the ratio (0.01..20) and rescales the time loop so that it covers the
        same source material. Ignored with auto-tempo. */
    void setSpeedRatio (double) override;

    /** The source item's mark points as offsets from the clip start, repeated for
        each pass of a loop. */
    juce::Array<TimePosition> getRescaledMarkPoints() const override;

    /** Drops the cached segment list and schedules the proxy for rebuilding. */
    void tempoOrPitchSequenceChanged() override;

    /** The loop range in seconds of source content (beats converted at the tempo at
        the clip's start for a beat loop). */
    TimeRange getLoopRange() const;

    /** Mirrors the offset, loop range, markers and loop points within the source, so
        that a clip that was just reversed plays the same material backwards. */
    void reverseLoopPoints();

    /** Stores the flag and rewrites the detected beats of the loop information. */
    void setAutoDetectBeats (bool);

    /** A copy of the loop information without detected beats, holding newly detected
        ones when detection is on. The loop information passed in is not changed. */
    LoopInfo createLoopInfoWithDetectedBeats (const LoopInfo&, bool detectBeats, float sensitivity) const;

    /** Stores the quality by its number (unknown numbers give lagrange). */
    void setResamplingQuality (int);

    /** The key name of a note without octave ("C# / Db", "E"), empty outside 0..127. */
    static juce::String getKeyNameText (Engine&, int keyNumber);

    /** "<None>" followed by the twelve key names. */
    static juce::StringArray getRootNoteChoices (Engine&);

    /** The transposition choices of a clip, from the highest up-shift to the lowest
        down-shift, with the resulting keys when the root note is known. */
    static juce::StringArray getTransposeChoices (const AudioClipBase&);

private:
    /** Beats per second (bpm / 60) of the tempo in force at the clip's start. */
    double getBeatsPerSecondAtStart() const;

public:
    //==============================================================================
    // Source, render and proxy files.

    /** When the clip plays a rendered form of its source and its last render did
        not fail, points the clip at that rendered file. */
    void useRenderedSourceIfNeeded();

    /** Refreshes the content of the clip's analysis player after a change. */
    void updateAraContent();

    /** The file the clip plays now: its source file or the rendered form of it. */
    AudioFile getSourceAudioFile() const;

    /** Sample rate, length and channels of the source: of the unrendered file while
        the clip plays a rendered form of it, else of the file the clip plays. */
    virtual AudioFileInfo getSourceFileInfo();

    /** Makes the render file of the clip's content hash the clip's file and starts
        the job that renders it when the file does not exist yet. Nothing happens
        before the clip is initialised. */
    void updateSourceFile();

    /** A job that renders the clip's source into the destination, or none. */
    virtual RenderManager::Job::Ptr createSourceRenderJob (const AudioFile& destination);

    /** The job rendering the clip's source, if one is running or failed. */
    RenderManager::Job::Ptr getSourceRenderJob() const noexcept     { return sourceRenderJob; }

    /** The audio of the clip's source changed: marks the clip changed. */
    virtual void sourceAudioChanged();

    /** The render job of the clip's source finished. */
    void renderJobCompleted (RenderManager::Job&, bool completedOk);

    bool hasLastSourceRenderFailed() const noexcept                 { return lastSourceRenderFailed; }

    /** The project items the clip uses, with the range of each in source seconds. */
    juce::Array<ReferencedItem> getReferencedItems() override;

    /** Follows a referenced item that was replaced by one whose audio starts
        newStartTime seconds into the old item's file. */
    void reassignReferencedItem (const ReferencedItem&, ProjectItemID newID, double newStartTime) override;

    /** Whether the source file carries a broadcast-wave time reference. */
    bool hasBWAVTimeReference() const;

    /** Moves the clip to the time of its source's broadcast-wave time reference plus
        its offset, keeping its length and offset. */
    void setPositionFromBWAVTimeReference();

    /** The file playback reads: the source, a render of the stretched or transposed
        clip ("clip_"), or a decoded proxy of a source in a compressed format. */
    AudioFile getPlaybackFile();

    /** Whether the clip's audio is stretched or transposed ahead of time (auto-tempo,
        auto-pitch, a pitch change, the Melodyne mode, or a stretched speed). */
    bool needsStretchRendering() const;

    /** The clip's segment list (neither relative nor crossfaded), built on first use
        and dropped by changed(). */
    const AudioSegmentList& getAudioSegmentList();

    /** The clip's warp markers: shared with a live manager of this clip in the
        engine's registry, else created for wave clips; none for other kinds. */
    WarpTimeManager::Ptr getWarpTimeManager();

    /** Arms the proxy timer when a proxy or a rendered source is missing. */
    void scheduleProxyGenerationIfNeeded();

    using Clip::isUsingFile;

    /** Whether the file is one the clip plays or renders. */
    virtual bool isUsingFile (const AudioFile&);

    /** Creates the clip's analysis reader in the Melodyne mode; true when the clip
        has a usable reader. Without quiet a failure is reported to the user. */
    bool ensureMelodyneReader (bool quiet);

    /** The clip's analysis reader, if one was created. */
    MelodyneFileReader::Ptr getMelodyneFileReader() const noexcept  { return melodyneFileReader; }

    /** Replaces the clip's range on its track by a MIDI clip of the notes that the
        analysis found. */
    void createMidiClipFromARANotes();

protected:
    /** Forwards the render job's completion to the clip. */
    struct SourceRenderJobListener : public RenderManager::Job::Listener
    {
        explicit SourceRenderJobListener (AudioClipBase& c) : clip (c) {}
        void renderJobCompleted (RenderManager::Job& job, bool ok) override   { clip.renderJobCompleted (job, ok); }
        AudioClipBase& clip;
    };

    RenderManager::Job::Ptr sourceRenderJob;
    SourceRenderJobListener sourceRenderJobListener { *this };
    MelodyneFileReader::Ptr melodyneFileReader;
    WarpTimeManager::Ptr warpTimeManager;

    void setSourceRenderJob (RenderManager::Job::Ptr);

    /** Whether proxies may be made and played for this clip in this edit. */
    bool areProxiesAllowed() const;

    /** Starts the proxy timer when proxies are allowed or the clip must use one. */
    void startProxyTimerIfAllowed (int intervalMs);

    /** The hash that names the clip's stretch render. */
    juce::int64 getPlaybackRenderHash();

    /** Makes (or hands to a running job) the proxy the clip plays, once the source
        it is made from is ready. */
    void updateProxy();

public:
    //==============================================================================
    // Clip plug-ins.

    /** Why the plug-in cannot be added to this clip, or empty when it can. */
    juce::String getPluginAddError (Plugin*);

    /** Appends the plug-in to the clip's list and selects it; false when it was
        refused or nothing was inserted. */
    bool addClipPlugin (Plugin*, SelectionManager*) override;
    juce::Array<Plugin*> getAllPlugins() override;
    void sendMirrorUpdateToAllPlugins (Plugin&) override;
    PluginList* getPluginList() override                        { return &pluginList; }

    PluginList pluginList { edit };

    //==============================================================================
    // Clip effects.

    /** Enabling adds an EFFECTS node (if there is none) and switches the clip to
        proxy use; disabling removes the node, after asking the user when warn is set. */
    void enableEffects (bool enable, bool warn);

    /** Creates or drops the clip's effect chain to match its EFFECTS node and whether
        it can render effects, then clears the failed-render flag and re-arms the
        render timer. */
    void updateClipEffects();

    /** Clears the failed-render flag and re-arms the render timer. */
    void retryRender();

    /** The clip's effect chain, or null. */
    ClipEffects* getClipEffects() const noexcept                { return clipEffects.get(); }

    /** Writes the state of the clip's plug-ins and effects to the state tree. */
    void flushStateToValueTree() override;

private:
    void initialisePluginList();

    std::unique_ptr<ClipEffects> clipEffects;

public:
    //==============================================================================
    // Launcher settings.

    /** The clip's launch handle, created on first request and kept. */
    std::shared_ptr<LaunchHandle> getLaunchHandle() override;

    void setUsesGlobalLaunchQuantisation (bool) override;
    bool usesGlobalLaunchQuantisation() override;

    /** The clip's own launch quantisation, bound to its state; created on first request. */
    LaunchQuantisation* getLaunchQuantisation() override;

    /** The clip's follow actions, created on first request and kept. */
    FollowActions* getFollowActions() override;

    //==============================================================================
    juce::CachedValue<TimeStretcher::ElastiqueProOptions> elastiqueProOptions;
    juce::CachedValue<juce::String> channels;
    juce::CachedValue<TimeDuration> fadeIn, fadeOut;
    TimeDuration autoFadeIn, autoFadeOut;
    juce::CachedValue<AudioFadeCurve::Type> fadeInType, fadeOutType;
    juce::CachedValue<bool> autoCrossfade;
    juce::CachedValue<FadeBehaviour> fadeInBehaviour, fadeOutBehaviour;
    juce::CachedValue<ResamplerQuality> resamplingQuality;
    juce::CachedValue<TimePosition> loopStart;
    juce::CachedValue<TimeDuration> loopLength;
    juce::CachedValue<BeatPosition> loopStartBeats;
    juce::CachedValue<BeatDuration> loopLengthBeats;
    juce::CachedValue<int> proxyAllowed;
    juce::CachedValue<int> transpose;
    juce::CachedValue<float> pitchChange;
    juce::CachedValue<float> beatSensitivity;
    juce::CachedValue<TimeStretcher::Mode> timeStretchMode;
    juce::CachedValue<bool> autoPitch, autoTempo, isReversed, autoDetectBeats, warpTime, effectsVisible;
    juce::CachedValue<AutoPitchMode> autoPitchMode;
    juce::CachedValue<bool> useClipLaunchQuantisation;

protected:
    bool canBeRescaled() const override;

    std::shared_ptr<ClipLevel> level { std::make_shared<ClipLevel>() };
    LoopInfo loopInfo;
    juce::AudioChannelSet activeChannels;
    std::unique_ptr<AudioSegmentList> cachedSegmentList;
    AsyncFunctionCaller asyncFunctionCaller;
    bool lastSourceRenderFailed = false;
    ClipLauncherSettings launcher { *this, useClipLaunchQuantisation };
    AudioFile lastProxyFile;

    /** Async ids of the automatic-crossfade updates: this clip only, or with its neighbours. */
    static constexpr int updateCrossfadesAsyncID = 0;
    static constexpr int updateCrossfadesAndNeighboursAsyncID = 1;

private:
    void timerCallback() override;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioClipBase)
    JUCE_DECLARE_NON_COPYABLE (AudioClipBase)
};

/** True when an audio clip of the edit plays or renders the file. */
bool areAnyClipsUsingFile (Edit&, const AudioFile&);

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::AudioClipBase::FadeBehaviour>
{
    static quorvalen::engine::AudioClipBase::FadeBehaviour fromVar (const var& v)   { return static_cast<quorvalen::engine::AudioClipBase::FadeBehaviour> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::AudioClipBase::FadeBehaviour b)            { return static_cast<int> (b); }
};

template <>
struct VariantConverter<quorvalen::engine::AudioClipBase::AutoPitchMode>
{
    static quorvalen::engine::AudioClipBase::AutoPitchMode fromVar (const var& v)   { return static_cast<quorvalen::engine::AudioClipBase::AutoPitchMode> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::AudioClipBase::AutoPitchMode m)            { return static_cast<int> (m); }
};
} // namespace juce
