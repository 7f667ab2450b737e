#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

/**
    Upgrades edits and presets written by older versions to the current form.

    Every edit or preset state that enters the program from outside passes, as
    XML, through convert() before a state tree is built from it. The conversion
    is a fixed chain of stages; each looks for its own older shape and rewrites it
    in place, and leaves data that is already current alone. There is no version
    number: every stage runs every time and decides for itself.

    Conventions shared by the stages: tags compare without regard to case, except
    where a stage compares with a list of element kinds (track kinds, modifier
    kinds), which compare exactly; attribute names compare exactly; new children
    and attributes are appended last; "moving" an attribute copies its text to the
    new name and removes the old one, and does nothing when the old one is absent.
    Reading never fails: missing or unreadable numbers read as 0 or a stated
    default, and nothing is reported.
*/
struct OldEditConversion
{
    /** Runs every stage, in order, on the root (an EDIT element, or the root of a
        preset: a track, rack or plug-in element). */
    static void convert (juce::XmlElement& root);

    /** Converts a state tree through its XML form and returns a new tree; the given
        tree is not changed. A tree without state, or one that gives no XML, is
        returned as it is. */
    static juce::ValueTree convertTree (const juce::ValueTree&);

    //==============================================================================
    // The stages, in the order convert() runs them.

    /** Tempo changes that still carry the time signature (under the root, or inside
        TEMPOSEQUENCE) become separate TEMPO and TIMESIG elements. */
    static void splitLegacyTempos (juce::XmlElement& root);

    /** MARKER elements of the view state become marker clips on a marker track. */
    static void convertViewStateMarkers (juce::XmlElement& root);

    /** Video settings move from the view state to a VIDEO element. */
    static void convertVideoSettings (juce::XmlElement& root);

    /** Loop, punch and timecode settings move from the view state to TRANSPORT. */
    static void convertTransportSettings (juce::XmlElement& root);

    /** Key changes get "startBeat" instead of "start". */
    static void convertPitchStarts (juce::XmlElement& root);

    /** Several marker tracks are merged into the first. */
    static void mergeMarkerTracks (juce::XmlElement& root);

    /** MIDI sequences with times in seconds are rescaled to beats, and per-note
        expression kept as controller events is rebuilt. */
    static void convertMidiVersion (juce::XmlElement& root);

    /** Rescales the sequences below one element by the factor (beats per second of
        time) and rebuilds their note expression; recursive. A factor that is not a
        positive finite number leaves the times alone. */
    static void convertMidiSequences (juce::XmlElement&, double beatsPerSecond);

    /** Notes with expression children get their first values as attributes. */
    static void convertNoteExpressionAttributes (juce::XmlElement&);

    /** Plug-in state held as VSTDATA text, aux send levels held as gains, and step
        clips whose channels and patterns stand directly under the clip. */
    static void convertStepClipsAndPluginState (juce::XmlElement&);

    /** Track tag lists: "," becomes "|", and each tag is trimmed. */
    static void convertTrackTags (juce::XmlElement& root);

    /** Tracks that name their folder by "parentId" are moved into it. */
    static void convertFolderParents (juce::XmlElement& root);

    /** Track LFOs become modifiers, and the plug-ins' links to them become modifier
        assignments. */
    static void convertLegacyLFOs (juce::XmlElement& root);

    /** Older item IDs, attribute and element names, and the stored timecode format. */
    static void convertLegacyIDs (juce::XmlElement& root);

    //==============================================================================
    // Parts of the last stage.

    /** Renames older ID attributes in the element and all its descendants. */
    static void renameLegacyIDAttributes (juce::XmlElement&);

    /** Renames older element tags in the element and all its descendants. */
    static void renameLegacyElements (juce::XmlElement&);

    /** Renames "targetTrack" on every input-device destination below the element. */
    static void convertInputDeviceDestinations (juce::XmlElement&);

    /** Reads the stored timecode format of an edit root in any older form and writes
        it as "seconds", "beats", "fps24", "fps25" or "fps30"; removes "fps". */
    static void convertTimecodeFormat (juce::XmlElement& root);

    //==============================================================================
    // Helpers shared by the stages.

    /** Appends every descendant that is a track element, parents before their
        children; the element itself is not examined. */
    static void collectTrackElements (const juce::XmlElement&, juce::Array<juce::XmlElement*>& results);

    /** Appends the element when its tag matches, then does the same for every
        descendant, depth first. */
    static void collectElementsWithTag (juce::XmlElement&, juce::StringRef tag, juce::Array<juce::XmlElement*>& results);

    /** Moves an attribute to a new name (nothing when it is absent). */
    static void renameAttribute (juce::XmlElement&, juce::StringRef oldName, juce::StringRef newName);

    /** Makes an existing attribute the first one, keeping the others in order. */
    static void moveAttributeToFront (juce::XmlElement&, juce::StringRef name);

    /** Replaces every "|" in an existing attribute by ",". */
    static void replaceBarsWithCommas (juce::XmlElement&, juce::StringRef name);

    /** True for the tags of track elements (exact comparison). */
    static bool isTrackElement (const juce::XmlElement&);
};

} // namespace quorvalen::engine
