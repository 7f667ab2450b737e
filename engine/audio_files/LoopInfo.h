#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Engine;
struct AudioFileInfo;

/** The musical description of an audio file or of an audio clip's source: beats,
    time signature, root note, one-shot flag, in/out markers, loop points and tags.

    A thin, thread-safe wrapper around one LOOPINFO juce::ValueTree, which is what
    is stored (inside an audio clip, or as XML text in audio files under the
    "quorvalen loop info" metadata key). Every change first detaches the tree when
    another holder shares it, so copies never see each other's changes; a loop info
    built over an edit's child replaces that child by a fresh copy in the same undo
    transaction.

    It also turns the loop metadata that audio files carry (REX, AIFF, WAV ACID and
    sampler data, the system codec's dictionary and the engine's own key) into this
    one model, and guesses tempo and key from a file name when the file says nothing.
*/
class LoopInfo
{
public:
    /** A fresh loop info with every attribute at its default. */
    explicit LoopInfo (Engine&);

    /** Reads the loop metadata of a file through the first of the engine's read formats
        that accepts it. A file that no format accepts, or that cannot be opened,
        leaves the tree empty (without defaults). */
    LoopInfo (Engine&, const juce::File&);

    /** Reads the metadata of an open reader made by the given format. */
    LoopInfo (Engine&, juce::AudioFormatReader*, juce::AudioFormat*, const juce::File&);

    /** Wraps an existing LOOPINFO tree itself (no copy); changes go through the undo manager. */
    LoopInfo (Engine&, const juce::ValueTree&, juce::UndoManager*);

    LoopInfo (const LoopInfo&);
    LoopInfo& operator= (const LoopInfo&);
    LoopInfo& operator= (const juce::ValueTree&);

    //==============================================================================
    double getNumBeats() const;                 void setNumBeats (double);
    int getNumerator() const;                   void setNumerator (int);
    int getDenominator() const;                 void setDenominator (int);
    int getRootNote() const;                    void setRootNote (int);
    bool isOneShot() const;                     void setOneShot (bool);
    juce::int64 getInMarker() const;            void setInMarker (juce::int64);
    juce::int64 getOutMarker() const;           void setOutMarker (juce::int64);

    /** The tempo found in the file's metadata or guessed from its name (0 = none). */
    double getBpm() const;

    void setIntProperty (const juce::Identifier&, int);
    void setDoubleProperty (const juce::Identifier&, double);
    void setInt64Property (const juce::Identifier&, juce::int64);

    /** Not a one-shot, and beats, numerator and denominator all above 0. */
    bool isLoopable() const;

    /** Beats per second of the file the info describes (between the markers);
        2.0 when it cannot be worked out. */
    double getBeatsPerSecond (const AudioFileInfo&) const;

    /** Changes the number of beats so that the loop plays at newBpm (30 to 1000). */
    void setBpm (double newBpm, const AudioFileInfo&);

    //==============================================================================
    struct LoopPoint
    {
        juce::int64 position = 0;
        int type = 0;
    };

    int getNumLoopPoints() const;
    LoopPoint getLoopPoint (int index) const;
    void addLoopPoint (juce::int64 position, int type);
    void changeLoopPoint (int index, juce::int64 position, int type);
    void deleteLoopPoint (int index);

    int getNumTags() const;
    juce::String getTag (int index) const;
    void addTag (const juce::String&);
    void clearTags();

    /** The first of the notes 60 to 71 one of whose names (sharp, flat, or both
        joined by " / ") equals the name exactly; 60 when none does. */
    static int rootNoteFromKeyName (Engine&, const juce::String& name);

    /** The metadata key under which audio files carry a loop info as XML text. */
    static constexpr const char* metadataKey = "quorvalen loop info";

    //==============================================================================
    Engine& engine;
    juce::ValueTree state;
    juce::CriticalSection lock;
    juce::UndoManager* undoManager = nullptr;
    bool stateHadParent = false;

private:
    void initialiseDefaults();
    void duplicateIfShared();
    void copyFrom (const juce::ValueTree&);
    void readMetadata (juce::AudioFormatReader*, juce::AudioFormat*, const juce::File&);
    void guessFromFileName (const juce::AudioFormatReader&, const juce::File&);
    juce::ValueTree getOrCreateChild (const juce::Identifier&);
};

} // namespace quorvalen::engine
