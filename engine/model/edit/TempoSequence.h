#pragma once

#include "core/EditTime.h"
#include "core/Tempo.h"
#include "core/VariantConverters.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class Edit;
class TempoSequence;

using core::tempo::BarsAndBeats;

//==============================================================================
/** One tempo change of an edit: mirrors a TEMPO child of the tempo sequence. */
class TempoSetting : public juce::ReferenceCountedObject,
                     public Selectable
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TempoSetting>;

    TempoSetting (TempoSequence&, const juce::ValueTree&);
    ~TempoSetting() override;

    juce::String getSelectableDescription() override;

    /** Sets start, tempo (held to 20..300 bpm) and curve (held to -1..1) together.
        With remapEdit the edit's clips keep their beat positions. */
    void set (BeatPosition startBeat, double bpm, float curve, bool remapEdit);

    /** Removes this tempo from its sequence; the first tempo is never removed. */
    void removeFromEdit();

    /** The length of one beat: 240 / (bpm x denominator of the time signature in
        force at this tempo's start). */
    double getBeatLengthSeconds() const;

    BeatPosition getStartBeat() const       { return startBeat.get(); }
    double getBpm() const                   { return bpm.get(); }
    float getCurve() const                  { return curve.get(); }
    TimePosition getStartTime() const       { return TimePosition::fromSeconds (startTime); }

    TempoSequence& ownerSequence;
    juce::ValueTree state;
    juce::CachedValue<BeatPosition> startBeat;
    juce::CachedValue<double> bpm;
    juce::CachedValue<float> curve;
    double startTime = 0.0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (TempoSetting)
};

//==============================================================================
/** One time-signature change of an edit: mirrors a TIMESIG child. */
class TimeSigSetting : public juce::ReferenceCountedObject,
                       public TrackItem,
                       private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TimeSigSetting>;

    TimeSigSetting (TempoSequence&, const juce::ValueTree&);
    ~TimeSigSetting() override;

    juce::String getSelectableDescription() override;

    /** "numerator/denominator", e.g. "6/8". */
    juce::String getAsText() const;

    /** Sets numerator and denominator from a text "n/d". A text without "/", or one
        whose numerator or denominator is not a whole number of at least 1 (such as
        "5/"), changes nothing: a signature below 1 would make bars meaningless. */
    bool setFromText (const juce::String&);

    /** Sets numerator and denominator; values below 1 are refused. */
    bool setSignature (int numerator, int denominator);

    /** From this change's start to the next change's start (one second for the last). */
    ClipPosition getPosition() const override;

    BeatPosition getStartBeat() const       { return startBeat.get(); }
    TimePosition getStartTime() const       { return TimePosition::fromSeconds (startTime); }

    TempoSequence& ownerSequence;
    juce::ValueTree state;
    juce::CachedValue<BeatPosition> startBeat;
    juce::CachedValue<int> numerator, denominator;
    juce::CachedValue<bool> triplets;
    double startTime = 0.0;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { changed(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override              { changed(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override       { changed(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override               { changed(); }
    void valueTreeParentChanged (juce::ValueTree&) override                             { changed(); }
    void valueTreeRedirected (juce::ValueTree&) override                                { changed(); }

    JUCE_DECLARE_WEAK_REFERENCEABLE (TimeSigSetting)
};

//==============================================================================
/**
    The tempo changes and time-signature changes of an edit, and the one place where
    times, beats and bars convert into each other.

    The changes live as TEMPO and TIMESIG children of the bound TEMPOSEQUENCE node,
    mirrored by two object lists. Any change to that node schedules one rebuild of
    the section table per burst of changes; every query first delivers a pending
    rebuild, so it always sees the current map.
*/
class TempoSequence : public Selectable,
                      private juce::AsyncUpdater
{
public:
    explicit TempoSequence (Edit&);
    ~TempoSequence() override;

    Edit& getEdit() const noexcept                  { return edit; }
    const juce::ValueTree& getState() const noexcept { return state; }

    /** Binds to a TEMPOSEQUENCE node, adding a default tempo and time signature
        when it has none and putting the start beats in order. */
    void setState (const juce::ValueTree&, bool remapEdit);

    //==============================================================================
    BeatPosition toBeats (TimePosition) const;
    TimePosition toTime (BeatPosition) const;
    TimePosition toTimeOfBeat (double beats) const   { return toTime (BeatPosition::fromBeats (beats)); }
    BeatRange toBeats (TimeRange) const;
    TimeRange toTime (BeatRange) const;
    BeatRange toBeatRange (TimeRange r) const        { return toBeats (r); }
    TimeRange toTimeRange (BeatRange r) const        { return toTime (r); }
    TimeRange toTimeRangeFromBeats (BeatPosition a, BeatPosition b) const   { return toTime (BeatRange::between (a, b)); }

    BarsAndBeats toBarsAndBeats (TimePosition) const;
    TimePosition barsAndBeatsToTime (BarsAndBeats) const;

    /** Beats per second at a time (section beats), or quarter notes per second. */
    double getBeatRateAt (TimePosition, bool useSectionBeats) const;

    /** The section table in force, current after any pending rebuild. */
    const core::tempo::Sequence& getInternalSequence() const;

    //==============================================================================
    int getNumTempos() const;
    int getNumTimeSigs() const;
    TempoSetting* getTempo (int index) const;
    TimeSigSetting* getTimeSig (int index) const;
    juce::Array<TempoSetting*> getTempos() const;
    juce::Array<TimeSigSetting*> getTimeSigs() const;

    /** The last tempo starting at or before the time (the first when none does). */
    TempoSetting& getTempoAt (TimePosition) const;

    /** The last time signature starting at or before the beat (the first when none does). */
    TimeSigSetting& getTimeSigAtBeat (BeatPosition) const;

    int countTemposInRange (TimeRange) const;

    //==============================================================================
    TempoSetting::Ptr insertTempo (TimePosition, juce::UndoManager*);
    TempoSetting::Ptr insertTempoAtBeat (BeatPosition, double bpm, float curve, juce::UndoManager*);
    TimeSigSetting::Ptr insertTimeSig (TimePosition, juce::UndoManager*);

    void removeTempo (int index, bool remapEdit);
    void removeTemposBetween (TimeRange, bool remapEdit);
    void removeTimeSigsBetween (TimeRange);
    void shiftTimeSig (int index, BeatDuration delta, bool snapToWholeBeat);
    void deleteRegion (TimeRange);

    /** Rebuilds the section table now. */
    void rebuildTempoSections();

    /** Delivers a pending rebuild of the tempo and time-signature lists now. */
    void updateTempoDataIfNeeded() const;

    juce::String getSelectableDescription() override;

    class TempoSettingList;
    class TimeSigList;

private:
    Edit& edit;
    juce::ValueTree state;
    std::unique_ptr<TempoSettingList> tempos;
    std::unique_ptr<TimeSigList> timeSigs;
    std::unique_ptr<core::tempo::Sequence> sequence;
    juce::SpinLock sequenceLock;

    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (TempoSequence)
};

//==============================================================================
/** Conversions of edit times through a tempo sequence: a value that holds a time
    (or beats) converts to itself unchanged. */
TimePosition toTime (const EditPosition&, const TempoSequence&);
BeatPosition toBeats (const EditPosition&, const TempoSequence&);
TimeRange toTime (const EditTimeRange&, const TempoSequence&);
BeatRange toBeats (const EditTimeRange&, const TempoSequence&);

} // namespace quorvalen::engine
