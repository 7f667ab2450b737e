#pragma once

#include "engine/midi/MidiChannel.h"
#include "engine/midi/MidiControllerEvent.h"
#include "engine/midi/MidiNote.h"
#include "engine/midi/MidiSysexEvent.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quorvalen::engine
{

class MidiClip;

/**
    The editable content of one MIDI take: notes, controller events and
    system-exclusive events positioned in beats from the start of the clip's
    content, over a SEQUENCE state tree.

    Every edit goes through the tree (with the undo manager passed in), so undo,
    redo, saving and loading come from the tree; the event objects follow the
    tree's NOTE, CONTROL and SYSEX children through three event lists, each of
    which also keeps a copy of its objects sorted by beat for readers.
*/
class MidiList
{
public:
    //==============================================================================
    /** Keeps one event object per child of one tag, in child order, plus a copy of
        the objects sorted by beat that is rebuilt lazily behind a dirty flag. */
    template <typename EventType>
    class EventList  : public ValueTreeObjectList<EventType>
    {
    public:
        explicit EventList (const juce::ValueTree& sequenceState);
        ~EventList() override;

        /** The objects sorted ascending by beat (ties in no defined order); the
            reference stays valid until the next rebuild after a change. */
        const juce::Array<EventType*>& getSortedList();

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

        bool acceptsChild (const juce::ValueTree&) const override;
        EventType* createNewObject (const juce::ValueTree&) override;
        void deleteObject (EventType*) override;
        void newObjectAdded (EventType*) override;
        void objectRemoved (EventType*) override;
        void objectOrderChanged() override;

        /** Marks the sorted copy as out of date. */
        void markDirty();

        /** The object made for the given child, or nullptr. */
        EventType* findObjectFor (const juce::ValueTree&) const noexcept;

    private:
        bool dirty = true;
        juce::Array<EventType*> sorted;
        juce::CriticalSection lock;
    };

    //==============================================================================
    /** An empty list over a new SEQUENCE tree, without undo. */
    MidiList();

    /** A list over an existing SEQUENCE tree: sets "ver" to 1 through the undo
        manager, turns text-valued numeric attributes into numbers and builds the
        event objects. */
    MidiList (const juce::ValueTree& sequenceState, juce::UndoManager*);

    ~MidiList();

    const juce::ValueTree& getState() const noexcept    { return state; }

    //==============================================================================
    MidiChannel getMidiChannel() const                  { return midiChannel.get(); }
    void setMidiChannel (MidiChannel);

    bool isCompList() const                             { return isComp.get(); }
    void setCompList (bool shouldBeComp)                { isComp = shouldBeComp; }

    /** The name of the file this list was imported from (not stored). */
    const juce::String& getSourceFileName() const noexcept      { return sourceFileName; }
    void setSourceFileName (const juce::String& s)              { sourceFileName = s; }

    /** A display name proposed by the last import (not stored). */
    const juce::String& getImportedName() const noexcept        { return importedName; }
    void setImportedName (const juce::String& s)                { importedName = s; }

    //==============================================================================
    /** The events sorted by beat. */
    const juce::Array<MidiNote*>& getNotes() const                          { return noteList->getSortedList(); }
    const juce::Array<MidiControllerEvent*>& getControllerEvents() const    { return controllerList->getSortedList(); }
    const juce::Array<MidiSysexEvent*>& getSysexEvents() const              { return sysexList->getSortedList(); }

    bool isEmpty() const noexcept       { return state.getNumChildren() == 0; }

    MidiNote* findNoteForState (const juce::ValueTree&) const;

    //==============================================================================
    /** Replaces this list's children and attributes with copies of the other's. */
    void copyFrom (const MidiList& other, juce::UndoManager*);

    /** Appends deep copies of the other list's children. */
    void appendEventsFrom (const MidiList& other, juce::UndoManager*);

    /** Removes every child of the state, from the last to the first. */
    void clear (juce::UndoManager*);

    //==============================================================================
    MidiNote* addNote (const MidiNote&, juce::UndoManager*);
    MidiNote* addNote (int pitch, double startBeat, double lengthInBeats, int velocity, int colourIndex, juce::UndoManager*);
    void removeNote (MidiNote&, juce::UndoManager*);

    MidiControllerEvent* addControllerEvent (const MidiControllerEvent&, juce::UndoManager*);
    MidiControllerEvent* addControllerEvent (int type, int value, double beat, juce::UndoManager*);
    MidiControllerEvent* addControllerEvent (int type, int value, int metadata, double beat, juce::UndoManager*);

    /** Adds a run of events of one type interpolating between two values. */
    void addControllerRamp (int type, int startValue, int endValue, juce::UndoManager*,
                            double startBeat, double endBeat, double intervalBeats);

    /** Removes the controller events of a type with startBeat <= beat < endBeat. */
    void removeControllersInRange (int type, juce::UndoManager*, double startBeat, double endBeat);

    MidiSysexEvent* addSysExEvent (const juce::MidiMessage&, double beat, juce::UndoManager*);

    //==============================================================================
    void shiftAllEvents (juce::UndoManager*, double deltaBeats);
    void rescaleAllEvents (juce::UndoManager*, double factor);
    void trimToRange (juce::UndoManager*, double startBeat, double endBeat);

    //==============================================================================
    /** Adds the notes, controller and system-exclusive events of the list's channel
        from a sequence whose timestamps are beats; note-ons must be linked to their
        note-offs. */
    void importMidiSequence (const juce::MidiMessageSequence&, juce::UndoManager*);

    /** Turns an MPE performance (timestamps in beats) into notes with expression,
        plus the ordinary events it carries. */
    void importFromMPESequence (const juce::MidiMessageSequence&, juce::UndoManager*);

    /** Reads a standard MIDI file into new lists, one per track and channel (or one
        per track with note expression), and its tempo and time-signature changes.
        Returns false, with a message when one is asked for, when the file cannot
        be opened, is no valid MIDI file or carries invalid timing data. */
    static bool readSeparateTracksFromFile (const juce::File&,
                                            juce::OwnedArray<MidiList>& lists,
                                            juce::Array<double>& tempoChangeBeats,
                                            juce::Array<double>& bpms,
                                            juce::Array<int>& numerators,
                                            juce::Array<int>& denominators,
                                            double& lengthInBeats,
                                            bool importAsNoteExpression,
                                            juce::String* errorMessage = nullptr);

    /** True when the file reads and holds a tempo or time-signature event. */
    static bool fileHasTempoOrTimeSigEvents (const juce::File&);

    /** True when notes start on at least two channels and expression (controllers,
        pitch wheel, channel pressure) arrives on at least two channels. */
    static bool fileLooksLikeMPE (const juce::File&);

    //==============================================================================
    /** The unit of the timestamps of a playback sequence. */
    enum class PlaybackTimeBase : int
    {
        clipTime  = 0,  ///< seconds from the clip's start, after quantisation, groove and the tempo map
        clipBeats = 1,  ///< beats from the clip's start, after quantisation and groove
        listBeats = 2   ///< the list's own beats, with no quantisation, groove or clip limits
    };

    /** The MIDI messages that play this list in a clip: notes limited to the clip's
        visible range, controllers (with a value for each controller type used before
        the range), bank selects before program changes when the clip asks for them
        and system-exclusive events. With generateMPE the notes are spread over the
        member channels of an MPE zone and carry their expression. */
    juce::MidiMessageSequence createPlaybackSequence (MidiClip&, PlaybackTimeBase, bool generateMPE) const;

    /** Appends the messages of one controller event at its playback time. */
    static void addControllerMessages (juce::MidiMessageSequence&, MidiClip&, PlaybackTimeBase,
                                       const MidiControllerEvent&, int channel);

    /** The format version written to "ver". */
    static constexpr int currentVersion = 1;

private:
    juce::ValueTree state;
    juce::CachedValue<MidiChannel> midiChannel;
    juce::CachedValue<bool> isComp;
    juce::String sourceFileName, importedName;

    std::unique_ptr<EventList<MidiNote>> noteList;
    std::unique_ptr<EventList<MidiControllerEvent>> controllerList;
    std::unique_ptr<EventList<MidiSysexEvent>> sysexList;

    void initialise (juce::UndoManager*);

    template <typename EventType>
    static EventType* appendAndFind (juce::ValueTree& parent, EventList<EventType>&, const juce::ValueTree& child, juce::UndoManager*);

    JUCE_DECLARE_NON_COPYABLE (MidiList)
};

/** Appends an expression point (a PITCHBEND, PRESSURE or TIMBRE child with "b" and
    "v") to a note's state and returns it. */
juce::ValueTree addExpressionPoint (juce::ValueTree& noteState, const juce::Identifier& kind,
                                    double beatFromNoteStart, float value, juce::UndoManager*);

} // namespace quorvalen::engine
