#pragma once

#include "engine/midi/MidiChannel.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/clips/ClipLauncherSettings.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class TempoSequence;

//==============================================================================
/**
    The step sequencer clip: content that is a grid rather than recorded notes.

    The rows of the grid are channels (one drum sound or note each, with its MIDI
    channel, note, velocity, groove and name); the columns are steps. The clip
    owns several patterns (shown to the user as "variations"), each a grid with its
    own step count and step length, and a sequence of pattern instances (shown as
    "sections") that says which pattern plays in which order.

    Stored form: a STEPCLIP element with a CHANNELS child (one CHANNEL per row), a
    PATTERNS child (one PATTERN per pattern, each holding one CHANNEL row per
    channel) and the "sequence" attribute, the pattern indices of the instances
    joined by ",".

    Whenever playback is built, or the clip is converted to MIDI, the grid is
    turned into note-on/note-off pairs by generateMidiSequence.

    Message thread only, except the generation, which takes no lock and may run on
    any thread that may read the edit's state.
*/
class StepClip : public Clip,
                 public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<StepClip>;

    class Channel;
    class ChannelList;
    class Pattern;
    class PatternInstance;

    /** The most rows a step clip holds. */
    static constexpr int maxNumChannels = 60;

    StepClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~StepClip() override;

    //==============================================================================
    // Clip operations.

    /** A clip held by a launcher slot starts at 0 (end = its length); elsewhere as Clip. */
    ClipPosition getPosition() const override;

    bool isMidi() const override                                { return false; }

    /** Audio tracks only. */
    bool canBeAddedTo (ClipOwner&) override;

    std::shared_ptr<LaunchHandle> getLaunchHandle() override;
    void setUsesGlobalLaunchQuantisation (bool) override;
    bool usesGlobalLaunchQuantisation() override;
    LaunchQuantisation* getLaunchQuantisation() override;
    FollowActions* getFollowActions() override;

    /** Only while the clip sits in a launcher slot. */
    bool canLoop() const override;
    bool isLooping() const override;
    bool beatBasedLooping() const override                      { return true; }
    void setNumberOfLoops (int) override;
    void disableLooping() override;
    BeatPosition getLoopStartBeats() const override;
    TimePosition getLoopStart() const override;
    BeatDuration getLoopLengthBeats() const override;
    TimeDuration getLoopLength() const override;
    void setLoopRange (TimeRange) override;
    void setLoopRangeBeats (BeatRange) override;

    bool isMuted() const override;
    void setMuted (bool) override;

    /** Opaque pure green. */
    juce::Colour getDefaultColour() const override;

    /** Copies the grid, the sequence, the repeat flag and the level of another step
        clip (not undoable); other kinds are ignored. */
    void cloneFrom (Clip&) override;

    juce::String getSelectableDescription() override;

    //==============================================================================
    // Channels, patterns and the sequence.

    /** The channel rows, in row order. */
    const juce::Array<Channel*>& getChannels() const noexcept;

    /** One pattern per PATTERN child, in order. */
    juce::Array<Pattern> getPatterns();

    /** The pattern at an index (invalid when out of range). */
    Pattern getPattern (int index);

    /** Adds a channel row at an index (negative or past the end appends) with an
        empty row at the same index in every pattern. Refused, with a warning to the
        user, when the clip already has the maximum number of channels. */
    void insertNewChannel (int index);

    /** Removes a channel row and its row in every pattern. */
    void removeChannel (int index);

    /** Inserts a new pattern (4 steps per beat of the bar in force at the clip's
        start, quarter-beat steps) at an index (negative or past the end appends).
        Returns the index when it is 0 or more, else the number of patterns after
        the insertion. */
    int insertPattern (int index);

    /** The same with a deep copy of an existing pattern. */
    int insertPattern (const Pattern&, int index);

    /** Writes the "sequence" attribute from the instances' pattern indices. */
    void setPatternSequence (const juce::ReferenceCountedArray<PatternInstance>&);

    /** Inserts an instance of a pattern (index clamped to the patterns that exist)
        at a position of the sequence (negative or past the end appends). */
    void insertInstance (int patternIndex, int position);

    /** Replaces the instance at a position (past the end appends; negative does nothing). */
    void setInstance (int position, int patternIndex);

    /** Removes every pattern no instance uses and renumbers the sequence. */
    void removeUnusedPatterns();

    /** Whether one step of one row of one pattern is on. */
    bool getCell (int patternIndex, int channel, int step);

    /** Switches one step of one row of one pattern on or off. */
    void setCell (int patternIndex, int channel, int step, bool on);

    /** Rebuilds the instances from the "sequence" attribute, keeping each instance
        whose position still names the same pattern. */
    void updatePatternInstances();

    //==============================================================================
    // Generating MIDI.

    /** Appends the notes of the whole clip, then sorts the sequence and matches its
        note pairs. Times are seconds from the clip's start, or edit beats. */
    void generateMidiSequence (juce::MidiMessageSequence& result, bool convertToSeconds);

    /** The same into a new sequence: timeBase 0 means seconds, any other value beats. */
    juce::MidiMessageSequence generateMidiSequence (int timeBase);

    /** Appends the notes of one occurrence of one pattern, starting at an edit beat
        and cut to the clip's beat range. */
    void generateMidiSequenceForChannels (juce::MidiMessageSequence& result, bool convertToSeconds,
                                          const Pattern&, const TempoSequence&,
                                          double patternStartBeat, double clipStartBeat, double clipEndBeat);

    /** The edit beat at which each occurrence of a pattern instance starts, in play
        order, up to the clip's end. */
    juce::Array<double> getBeatTimesOfPatternStarts();

    /** True when any row of a pattern in the sequence stores a probability below 1. */
    bool usesProbability();

    /** Lengthens the clip so that the whole sequence fits (never shortens it). */
    void resizeClipForPatternInstances();

    /** The length in beats of one occurrence of a pattern at the clip's speed. A
        missing instance, and one whose pattern is missing or has no length, counts
        as 4 beats (and plays nothing), so that the pattern starts always advance. */
    double getPatternLengthInBeats (const PatternInstance*) const;

    //==============================================================================
    juce::CachedValue<bool> repeatSequence;
    std::unique_ptr<ChannelList> channelList;
    juce::ReferenceCountedArray<PatternInstance> patternInstances;
    std::shared_ptr<ClipLevel> level { std::make_shared<ClipLevel>() };
    juce::CachedValue<BeatPosition> loopStartBeats;
    juce::CachedValue<BeatDuration> loopLengthBeats, originalLength;
    juce::CachedValue<bool> useClipLaunchQuantisation;
    ClipLauncherSettings launcher { *this, useClipLaunchQuantisation };

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

private:
    /** Beats per second of the tempo in force at the clip's start (2 without a tempo). */
    double getBeatsPerSecondAtStart() const;

    /** The instance that plays at occurrence j of the sequence, or none for an empty sequence. */
    PatternInstance* getInstanceForOccurrence (int j) const;

    JUCE_DECLARE_NON_COPYABLE (StepClip)
};

//==============================================================================
/** One row of a step clip: the note it plays and how. */
class StepClip::Channel : public Selectable
{
public:
    Channel (StepClip&, const juce::ValueTree&);
    ~Channel() override;

    juce::String getSelectableDescription() override        { return {}; }

    /** The row's position among its siblings, or -1. */
    int getIndex() const;

    /** The name, or the one-based row number when it has none. */
    juce::String getDisplayName() const;

    /** True when the row's groove template exists, is parameterised and shifts at
        least one note, so that its strength matters. */
    bool usesGrooveStrength() const;

    StepClip& clip;
    juce::ValueTree state;
    juce::CachedValue<MidiChannel> channel;
    juce::CachedValue<int> note, velocity;
    juce::CachedValue<juce::String> groove, name;
    juce::CachedValue<float> grooveStrength;

private:
    JUCE_DECLARE_NON_COPYABLE (Channel)
};

//==============================================================================
/** Keeps one Channel per CHANNEL child of the clip's CHANNELS element. */
class StepClip::ChannelList : public ValueTreeObjectList<StepClip::Channel>
{
public:
    ChannelList (StepClip&, const juce::ValueTree& channelsState);
    ~ChannelList() override;

    bool acceptsChild (const juce::ValueTree&) const override;
    Channel* createNewObject (const juce::ValueTree&) override;
    void deleteObject (Channel*) override;
    void newObjectAdded (Channel*) override         {}
    void objectRemoved (Channel*) override          {}
    void objectOrderChanged() override              {}

    StepClip& clip;

private:
    JUCE_DECLARE_NON_COPYABLE (ChannelList)
};

//==============================================================================
/**
    A handle onto one PATTERN element of a step clip. It holds no state of its own;
    every write goes through the edit's undo manager. A handle whose element does
    not exist is invalid: it reads no steps and writes nothing.

    Channel rows and steps are counted from 0. A row's "pattern" attribute holds
    the step bits as binary text (the rightmost digit is step 0); "velocities",
    "gates" and "probabilities" hold one entry per step separated by spaces, and a
    step beyond the end of a list reads its default (127, 1 and 1).
*/
class StepClip::Pattern
{
public:
    Pattern() = default;
    Pattern (StepClip&, const juce::ValueTree&);

    bool isValid() const noexcept                   { return clip != nullptr && state.isValid(); }

    int getNumNotes() const;
    double getNoteLength() const;

    juce::BigInteger getNotes (int channel) const;
    void setNotes (int channel, const juce::BigInteger&);

    juce::Array<int> getVelocities (int channel) const;
    juce::Array<double> getGates (int channel) const;
    juce::Array<float> getProbabilities (int channel) const;

    /** -1 for an off step; otherwise the stored velocity, or 127 without one. */
    int getVelocity (int channel, int step) const;

    void setNote (int channel, int step, bool on);
    void setVelocity (int channel, int step, int velocity);
    void setGate (int channel, int step, double gate);
    void setProbability (int channel, int step, float probability);

    /** Removes every row. */
    void clear();

    /** Switches each step of a row on or off at random. */
    void randomiseChannel (int channel);

    /** Switches each step on in exactly one row, chosen at random. */
    void randomiseSteps();

    /** Moves the row's bits one step later or earlier. */
    void shiftChannel (int channel, bool later);

    /** Switches on exactly the steps that are multiples of an interval. */
    void setChannelEvery (int channel, int interval);

    /** A snapshot of one row, read in one pass for generation. */
    struct CachedPattern
    {
        CachedPattern (const Pattern&, int channel);

        bool getNote (int step) const noexcept          { return notes[step]; }
        int getVelocity (int step) const noexcept       { return juce::isPositiveAndBelow (step, velocities.size()) ? velocities.getUnchecked (step) : 127; }
        double getGate (int step) const noexcept        { return juce::isPositiveAndBelow (step, gates.size()) ? gates.getUnchecked (step) : 1.0; }
        float getProbability (int step) const noexcept  { return juce::isPositiveAndBelow (step, probabilities.size()) ? probabilities.getUnchecked (step) : 1.0f; }

        juce::BigInteger notes;
        juce::Array<int> velocities;
        juce::Array<double> gates;
        juce::Array<float> probabilities;
    };

    StepClip* clip = nullptr;
    juce::ValueTree state;

private:
    juce::ValueTree getRow (int channel) const;
    juce::UndoManager* getUndoManager() const;
    template <typename ValueType>
    void setListEntry (const juce::Identifier&, int channel, int step, ValueType value, ValueType defaultValue);
};

//==============================================================================
/** One section of a step clip's sequence: a position that plays one pattern. */
class StepClip::PatternInstance : public Selectable,
                                  public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PatternInstance>;

    PatternInstance (StepClip&, int patternIndex);
    ~PatternInstance() override;

    /** The pattern this instance plays (invalid when it does not exist). */
    Pattern getPattern() const;

    /** The position of this instance in the clip's sequence, or -1. */
    int getSequenceIndex() const;

    juce::String getSelectableDescription() override;

    /** The owning clip; reads null once the clip has been deleted. */
    SafeSelectable<StepClip> clip;
    const int patternIndex;

private:
    JUCE_DECLARE_NON_COPYABLE (PatternInstance)
};

} // namespace quorvalen::engine
