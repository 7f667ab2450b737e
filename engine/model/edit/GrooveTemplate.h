#pragma once

#include "core/EditTime.h"

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

class Edit;
class Engine;

/**
    A timing feel: a repeating pattern of shifts applied to an evenly spaced grid of
    notes. Each shift is in -1..1; a shift of 1 moves its grid point later by half a
    note slot. Times between two grid points move linearly with them.

    A parameterized template is scaled by a strength when applied; a plain one
    always applies in full.

    XML form: <GROOVETEMPLATE name=".." numberOfNotes=".." notesPerBeat=".."
    parameterized="0|1"> with one <SHIFT delta=".."/> per note.
*/
class GrooveTemplate
{
public:
    GrooveTemplate();

    /** Reads the XML form; a null element or one with another tag gives the
        defaults. A pattern length or note rate below 1 is read as 1, so that moving
        a time through the template never divides by zero. */
    explicit GrooveTemplate (const juce::XmlElement*);

    GrooveTemplate (const GrooveTemplate&) = default;
    GrooveTemplate& operator= (const GrooveTemplate&) = default;

    /** Equal shifts, pattern length, note rate and parameterized flag; the name is
        not compared. */
    bool operator== (const GrooveTemplate&) const;
    bool operator!= (const GrooveTemplate& other) const     { return ! operator== (other); }

    /** The XML form; trailing zero shifts are not written, each shift is rounded to
        three decimal places. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Sets the shift of one note, divided by scale for a parameterized template,
        held to -1..1. Missing shifts before it are filled with zeros. */
    void setLatenessProportion (int noteIndex, float lateness, float scale);

    /** Moves a time through the template at a strength (used only when the template
        is parameterized). */
    TimePosition editTimeToGroovyTime (TimePosition, const Edit&, float strength) const;

    /** Moves a time in beats through the template at a strength (the strength only
        counts for a parameterized template; shifts are scaled in single precision). */
    double beatToGroovyBeat (double beat, float strength) const noexcept;

    /** True when some note of the pattern has a non-zero shift. */
    bool hasAnyLateness() const noexcept;

    juce::Array<float> latenesses;
    int numberOfNotes = 16;
    int notesPerBeat = 2;
    juce::String name;
    bool parameterized = false;

private:
    JUCE_LEAK_DETECTOR (GrooveTemplate)
};

//==============================================================================
/**
    The engine-wide library of groove templates. It loads the user's templates from
    the "GrooveTemplates" setting, falls back to the factory libraries, adds the two
    basic swing templates, and stores, renames and deletes templates, saving the
    library to the settings after each change.
*/
class GrooveTemplateManager
{
public:
    explicit GrooveTemplateManager (Engine&);
    ~GrooveTemplateManager();

    /** Replaces every known template with those of a "GROOVETEMPLATES" element
        (none for null or another tag). */
    void reloadFromXml (const juce::XmlElement*);

    /** Writes the whole library to the "GrooveTemplates" setting. */
    void saveToSettings();

    int getNumTemplates() const                             { return activeGrooves.size(); }
    const GrooveTemplate* getTemplate (int activeIndex) const { return activeGrooves[activeIndex]; }
    juce::StringArray getTemplateNames() const;

    /** The first template with exactly that name, or null. */
    const GrooveTemplate* getTemplateByName (const juce::String&) const;

    /** Stores an edited template in place of the one at activeIndex, or as a new one
        at the end when the index is out of range. The name is trimmed, cut to 32
        characters and made unique with a number ("Groove (2)"); the stored template
        is parameterized. Saves and restarts playback of the open edits. */
    void updateTemplate (int activeIndex, const GrooveTemplate&);

    /** Deletes the template at activeIndex (nothing when out of range), saves and
        restarts playback of the open edits. */
    void deleteTemplate (int activeIndex);

    /** The built-in library texts the manager falls back to. */
    static juce::String getFactoryLibraryXml();
    static juce::String getParameterizedLibraryXml();
    static juce::StringArray getBasicTemplateXml();

private:
    Engine& engine;
    juce::OwnedArray<GrooveTemplate> knownGrooves;
    juce::Array<GrooveTemplate*> activeGrooves;

    void rebuildActiveList();
    void restartAllTransports();

    JUCE_DECLARE_NON_COPYABLE (GrooveTemplateManager)
};

} // namespace quorvalen::engine
