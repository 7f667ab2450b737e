#pragma once

#include "core/EditTime.h"
#include "core/VariantConverters.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class Edit;

//==============================================================================
/** One key change of an edit: from its start beat on, the edit is in the key of
    `pitch` (only its pitch class matters for the name) and `scale`. */
class PitchSetting : public juce::ReferenceCountedObject,
                     public TrackItem,
                     private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PitchSetting>;

    PitchSetting (Edit&, const juce::ValueTree&);
    ~PitchSetting() override;

    juce::String getSelectableDescription() override;

    /** The key's note name ("C#" or "Db" ...), empty for a pitch outside 0..127. */
    juce::String getName() const;

    void setPitch (int);                    // held to 0..127
    void setScale (int);
    void setStartBeat (BeatPosition);       // re-sorts the sequence

    /** From this change's start to the next change's start (one second for the last). */
    ClipPosition getPosition() const override;

    juce::ValueTree state;
    juce::CachedValue<BeatPosition> startBeat;
    juce::CachedValue<int> pitch;
    juce::CachedValue<bool> accidentalsSharp;
    juce::CachedValue<int> scale;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { changed(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override              { changed(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override       { changed(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override               { changed(); }
    void valueTreeParentChanged (juce::ValueTree&) override                             { changed(); }
    void valueTreeRedirected (juce::ValueTree&) override                                { changed(); }

    JUCE_DECLARE_WEAK_REFERENCEABLE (PitchSetting)
};

//==============================================================================
/** The key changes of an edit, as PITCH children of its PITCHSEQUENCE node, kept in
    start-beat order. Any change schedules a rebuild of the edit's tempo table,
    whose sections carry the key in force. */
class PitchSequence
{
public:
    PitchSequence();
    ~PitchSequence();

    /** Binds to a PITCHSEQUENCE node; adds a C key change at beat 0 when it has none. */
    void initialise (Edit&, const juce::ValueTree&);

    /** Releases the settings list (the edit does this first when it is destroyed). */
    void freeList();

    const juce::ValueTree& getState() const noexcept   { return state; }

    juce::Array<PitchSetting*> getPitches() const;
    int getNumPitches() const;
    PitchSetting* getPitch (int index) const;

    /** Adds a key change at a beat, or updates the one already there. A negative
        pitch stands for the pitch in force at that beat. */
    PitchSetting::Ptr insertPitch (BeatPosition, int pitch);

    /** Adds a key change at the beat of a time, with the pitch in force there. */
    PitchSetting::Ptr insertPitch (TimePosition);

    /** The last key change starting at or before the time (the first when none does). */
    PitchSetting& getPitchAt (TimePosition) const;

    void shiftPitch (PitchSetting&, BeatDuration delta, bool snapToWholeBeat);
    void sortPitchesByBeat();

    class PitchList;

private:
    Edit* edit = nullptr;
    juce::ValueTree state;
    std::unique_ptr<PitchList> list;

    JUCE_DECLARE_NON_COPYABLE (PitchSequence)
};

/** Puts the content of source into destination: a destination with a parent keeps
    its place and identity and takes over the source's properties and children;
    a free-standing one becomes a copy of the source. Returns the destination. */
juce::ValueTree assignStateTree (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager*);

} // namespace quorvalen::engine
