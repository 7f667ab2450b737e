#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class AudioClipBase;
class AudioFile;
class LoopInfo;
class WarpTimeManager;
struct AudioFileInfo;

/** The pieces of its source that an audio clip plays, with the rules for linking pieces
    that touch (so that they crossfade), splitting a piece at a time, the transposition
    that applies at a time when the clip follows the edit's key or chord track, and
    splitting the pieces where the chords change.

    The list does not reach into the clip or the edit itself: its owner fills in the
    clip's pitch values and the look-ups of the edit's pitch sequence, chord progression
    and tempo (see PitchContext). */
class AudioSegmentList
{
public:
    struct Segment
    {
        double start = 0.0;                 // seconds on the edit's time line
        double length = 0.0;                // seconds
        juce::int64 startSample = 0;        // first source sample
        juce::int64 lengthInSamples = 0;    // source samples played
        float speedRatio = 1.0f;
        float transposition = 0.0f;         // semitones
        bool fadeIn = false;                // continues a linked piece
        bool fadeOut = false;               // fades into the next piece
        bool followedBySilence = false;     // nothing follows directly
    };

    /** The key in force at a time: its key note and its scale. */
    struct KeyAt
    {
        int pitch = 60;
        int scale = 0;
    };

    /** A chord of the progression covering a time: its root (for the key and scale in
        force) and its octave. */
    struct ChordAt
    {
        int chordRoot = 0;
        int octave = 0;
    };

    /** What the list reads of its clip and edit. */
    struct PitchContext
    {
        bool autoPitch = false;
        int autoPitchMode = 0;          // 1 follows the chord track
        int transpose = 0;              // semitones
        float pitchChange = 0.0f;       // semitones
        double speedRatio = 1.0;
        int loopRootNote = 60;          // the loop info's root note

        /** The pitch setting in effect at a time (the edit's pitch sequence). */
        std::function<KeyAt (double time)> keyAt;

        /** The first non-rest chord of the progression covering the time, for the key in
            force; none when the progression is empty or no chord covers it. */
        std::function<std::optional<ChordAt> (double time, const KeyAt&)> chordAt;

        /** The times at which the progression's chords start, in order (beats converted
            through the tempo sequence); empty when there is no progression. */
        std::function<juce::Array<double>()> chordStartTimes;
    };

    AudioSegmentList() = default;

    /** Builds the list for the clip's current settings: following the edit's tempo
        beat by beat with auto-tempo, else at the clip's speed (looped or not). With
        relativeTime the first segment starts at 0; with crossfade touching segments
        are linked over the "crossfadeBlock" setting (0.012 s by default). A missing
        source (and no readable take), a sample rate of 0, a loop length of 0 or an
        empty marker range give an empty list. Message thread. */
    AudioSegmentList (AudioClipBase&, bool relativeTime, bool crossfade);

    /** The pieces between consecutive warp markers of the clip, each mapped through
        the markers onto the source (whose rate and in and out markers come from the
        info and loop info). Times start at the first piece's warp time; touching
        pieces are linked over 0.01 s. Message thread, or a thread that may wait for
        it (the markers are read there). */
    static std::unique_ptr<AudioSegmentList> create (AudioClipBase&, const WarpTimeManager&,
                                                     const AudioFileInfo&, const LoopInfo&);

    /** The same with the clip's own warp markers, source info and loop info. */
    static std::unique_ptr<AudioSegmentList> create (AudioClipBase&);

    /** The same for a file other than the clip's source. */
    static std::unique_ptr<AudioSegmentList> create (AudioClipBase&, const WarpTimeManager&, const AudioFile&);

    /** What the list reads of a clip's pitch settings, its edit's key and chord track
        and its pattern generator's chord progression. */
    static PitchContext makePitchContext (AudioClipBase&);

    juce::Array<Segment> segments;
    double crossfadeLength = 0.0;
    PitchContext pitch;
    AudioClipBase* clip = nullptr;
    bool relativeTime = false;

    /** Links every pair of touching pieces: the first fades out and is lengthened by the
        crossfade, the second fades in; pieces followed by nothing are marked so. */
    void linkAdjacentSegments();

    /** Splits segments[segmentIndex] at time t and inserts the tail at insertIndex;
        returns the tail's transposition. */
    float splitSegmentAt (int segmentIndex, int insertIndex, double t);

    /** The clip's transposition at a time: chord mode, key mode, or its fixed pitch change. */
    float getTransposeAt (double time) const;

    /** Splits the pieces at every chord start (chord mode only). */
    void splitAtChordChanges();

    /** d folded into -6 ... +6 semitones (exact halves towards zero). */
    static int foldToNearestOctave (int d) noexcept;

private:
    void buildNormal (AudioClipBase&, bool crossfade);
    void buildAutoTempo (AudioClipBase&, bool crossfade);
};

} // namespace quorvalen::engine
