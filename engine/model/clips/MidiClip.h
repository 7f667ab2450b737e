#pragma once

#include "engine/midi/MidiList.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/clips/ClipLauncherSettings.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/model/edit/QuantisationType.h"
#include "engine/utilities/AsyncFunctionUtils.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quorvalen::engine
{

class CompManager;
class GrooveTemplate;
class SelectedMidiEvents;
class LaunchHandle;

/** How a MIDI message sequence is brought into a MIDI clip. */
enum class MidiSequenceImportMode : int
{
    plainNotes    = 0,  ///< every channel message takes the clip's MIDI channel
    mpeExpression = 1   ///< an MPE performance becomes notes with per-note expression
};

//==============================================================================
/**
    The clip that carries MIDI on an audio track or in one of its launcher slots
    (node tag MIDICLIP).

    It keeps one MidiList per take (just one while the clip has no takes) and plays
    the current take, optionally looping a beat range of it. It also holds the
    settings that playback applies to the notes (quantisation, groove template and
    strength, level, MPE mode, bank changes), the launcher settings and an optional
    pattern generator that writes its notes.

    Every setting lives in the clip's node, mirrored in cached values bound with
    the edit's undo manager; the clip follows every change of its node itself.
    Message thread only, except the shared level, which playback reads atomically.
*/
class MidiClip : public Clip
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiClip>;

    /** The kind of looped sequence (stored as 0 or 1; copied and defaulted only). */
    enum LoopedSequenceType : int
    {
        loopRangeDefinesAllRepetitions = 0,
        loopRangeDefinesSubsequentRepetitions = 1
    };

    MidiClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~MidiClip() override;

    //==============================================================================
    void initialise() override;
    void tempoOrPitchSequenceChanged() override;

    bool isMidi() const override                                { return true; }

    /** Audio tracks only. */
    bool canBeAddedTo (ClipOwner&) override;

    std::shared_ptr<LaunchHandle> getLaunchHandle() override;
    void setUsesGlobalLaunchQuantisation (bool) override;
    bool usesGlobalLaunchQuantisation() override;
    LaunchQuantisation* getLaunchQuantisation() override;
    FollowActions* getFollowActions() override;

    bool canLoop() const override                               { return true; }
    bool isLooping() const override;
    bool beatBasedLooping() const override                      { return isLooping(); }
    void setNumberOfLoops (int) override;
    void disableLooping() override;
    BeatPosition getLoopStartBeats() const override             { return loopStartBeats.get(); }
    TimePosition getLoopStart() const override;
    BeatDuration getLoopLengthBeats() const override            { return loopLengthBeats.get(); }
    TimeDuration getLoopLength() const override;
    void setLoopRange (TimeRange) override;
    void setLoopRangeBeats (BeatRange) override;

    bool isMuted() const override;
    void setMuted (bool) override;

    /** Scales the current take's events and the loop range with the clip. */
    void rescale (TimePosition pivot, double factor) override;

    juce::Colour getDefaultColour() const override;

    void clearTakes() override;
    bool hasAnyTakes() const override;
    juce::StringArray getTakeDescriptions() const override;
    void setCurrentTake (int) override;
    int getCurrentTake() const override;
    int getNumTakes (bool includeComps) override;
    bool isCurrentTakeComp() override;
    juce::Array<Clip*> unpackTakes (bool toNewTracks) override;

    void cloneFrom (Clip&) override;

    /** The manager of the clip's comps, made and initialised on first use and kept
        until the takes are cleared. */
    juce::ReferenceCountedObjectPtr<CompManager> getCompManager();

    /** The pattern generator, made (with an empty PATTERNGENERATOR node) when missing. */
    PatternGenerator* getPatternGenerator() override;

    juce::String getSelectableDescription() override;

    //==============================================================================
    /** The current take, or a shared empty list when the clip has none. */
    MidiList& getSequence() const;

    /** When looping, the current take unrolled over the clip (built once and kept
        until something that shapes it changes); otherwise the current take. */
    MidiList& getSequenceLooped();

    /** A new list (without undo) that repeats the clip's loop range of a source list
        often enough to cover the clip's offset and length. */
    static std::unique_ptr<MidiList> createLoopedSequence (const MidiClip&, const MidiList& source);

    /** Adds a recorded sequence as a new take and makes it current. The first time,
        the clip's single sequence becomes take 1. Timestamps are seconds from the
        start of the clip's content. */
    void addTake (juce::MidiMessageSequence&, MidiSequenceImportMode);

    /** Imports a sequence whose timestamps are seconds from the start of the clip's
        content into the current take. In plain mode every channel message of the
        given sequence first takes the list's channel. */
    void addMidiSequence (juce::MidiMessageSequence&, MidiSequenceImportMode);

    /** Merges recorded MIDI (timestamps in edit seconds, shifted by timeOffset) into
        the current take, growing the clip so that it covers every event. */
    void mergeInMidiSequence (juce::MidiMessageSequence, MidiSequenceImportMode, TimeDuration timeOffset);

    /** Moves the clip start; moving it earlier shifts the notes so that they keep
        their edit times. */
    void extendStart (TimePosition newStart);

    /** Removes the events outside the visible part of the clip, at its start and/or
        its end. Trimming the start also brings the offset to 0. */
    void trimBeyondEnds (bool beyondStart, bool beyondEnd, juce::UndoManager*);

    /** Lengthens a note to the next (quantised) note start among the given notes, or
        to endBeat for the last note of the take. Returns the new length, or 0 when
        the note was left alone. */
    double legatoNote (MidiNote&, const juce::Array<MidiNote*>& notes, double endBeat, juce::UndoManager&);

    /** Whether the player plays the pre-unrolled looped sequence. */
    bool usesProxy() const noexcept                             { return proxyAllowed.get() != 0; }
    void setUsesProxy (bool);

    /** True when the clip's groove template exists, shifts something and is
        parameterized, so that its strength means something. */
    bool usesGrooveStrength() const;

    /** The groove template the clip names, when it moves anything; else none. */
    const GrooveTemplate* getActiveGrooveTemplate() const;

    QuantisationType& getQuantisation() const noexcept          { return *quantisation; }

    /** Takes over another quantisation setting when its type differs. */
    void setQuantisation (const QuantisationType&);

    std::shared_ptr<ClipLevel> getClipLevel() const noexcept    { return level; }

    /** The MIDI channel of the current take. */
    MidiChannel getMidiChannel() const                          { return getSequence().getMidiChannel(); }
    void setMidiChannel (MidiChannel c)                         { getSequence().setMidiChannel (c); }

    int getNumLists() const noexcept                            { return channelSequence.size(); }
    MidiList* getList (int index) const noexcept                { return channelSequence[index]; }

    //==============================================================================
    juce::CachedValue<LoopedSequenceType> loopedSequenceType;
    juce::CachedValue<bool> useClipLaunchQuantisation;
    juce::CachedValue<int> proxyAllowed, currentTake;
    juce::CachedValue<float> grooveStrength;
    juce::CachedValue<BeatPosition> loopStartBeats;
    juce::CachedValue<BeatDuration> loopLengthBeats, originalLength;
    juce::CachedValue<bool> sendProgramChange, sendBankChange, mpeMode;
    juce::CachedValue<juce::String> grooveTemplate;

    /** Set by the user interface only while it renders just the selected notes of
        this clip (not owned). A change of the current take clears every selection
        manager that has this selection selected. */
    SelectedMidiEvents* selectedEvents = nullptr;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;

private:
    juce::OwnedArray<MidiList> channelSequence;
    std::shared_ptr<ClipLevel> level { std::make_shared<ClipLevel>() };
    ClipLauncherSettings launcher { *this, useClipLaunchQuantisation };
    std::unique_ptr<QuantisationType> quantisation;
    std::unique_ptr<MidiList> cachedLoopedSequence;
    juce::ReferenceCountedObjectPtr<CompManager> compManager;
    AsyncCaller patternRegenerator;

    juce::UndoManager* getUndoManager() const;
    double beatsPerSecondAtStart() const;

    /** True while the state carries takes (a TAKES node with children). */
    bool hasTakesState() const;

    /** Whether a take is a comp: only clips with comp definitions have comps. */
    bool isTakeComp (int index) const;

    void dropLoopedSequence();
    void addListFor (const juce::ValueTree& sequenceState);
    void removeListsFor (const juce::ValueTree& sequenceState);
    void importIntoList (MidiList&, juce::MidiMessageSequence&, MidiSequenceImportMode, TimePosition sequenceZero);
    void regeneratePatternIfFollowing();

    JUCE_DECLARE_NON_COPYABLE (MidiClip)
};

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::MidiClip::LoopedSequenceType>
{
    static quorvalen::engine::MidiClip::LoopedSequenceType fromVar (const var& v)
    {
        return static_cast<int> (v) > 0 ? quorvalen::engine::MidiClip::loopRangeDefinesSubsequentRepetitions
                                        : quorvalen::engine::MidiClip::loopRangeDefinesAllRepetitions;
    }

    static var toVar (quorvalen::engine::MidiClip::LoopedSequenceType t)   { return static_cast<int> (t); }
};
} // namespace juce
