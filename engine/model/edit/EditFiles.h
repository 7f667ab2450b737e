#pragma once

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditSnapshot.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Engine;

/** The extension of edit files, and the older one still recognised by name. */
inline constexpr const char* editFileSuffix = ".quorvalenedit";
inline constexpr const char* legacyEditFileSuffix = ".qvledit";

/** The two encodings of an edit file: text (XML) and JUCE's binary tree stream. */
enum class EditFileFormat
{
    xml,
    binary
};

/** Reads an edit file (either encoding) into an EDIT state tree, upgraded from older
    layouts; the stored project-item ID is kept. Invalid for a missing, empty or
    unreadable file and for a file whose root is not EDIT. */
juce::ValueTree readEditStateFromFile (const juce::File&);

/** Reads an edit file (either encoding) into an EDIT state tree, upgraded from
    older layouts and stamped with the given project-item ID. A missing, empty or
    folder path gives a new empty edit state; an existing non-empty file that is
    not an edit gives an invalid tree. */
juce::ValueTree loadEditFromFile (Engine&, const juce::File&, ProjectItemID);

/** Reads an edit file and builds an edit from it (none when it is not an edit). */
std::unique_ptr<Edit> loadEditFromFile (Engine&, const juce::File&, Edit::EditRole);

/** Builds an edit from a state tree; the tree's project-item ID is kept unless it
    is 0, in which case the edit gets a new one. None for an invalid tree. */
std::unique_ptr<Edit> createEditFromState (Engine&, const juce::ValueTree&,
                                           std::function<juce::File()> editFileProvider,
                                           Edit::EditRole, LoadContext* = nullptr);

/** A new empty edit that will be saved to the file (which is not touched now). */
std::unique_ptr<Edit> createEmptyEdit (Engine&, const juce::File&);

/** Writes a state tree to a file in one encoding. The data goes to a temporary file
    beside the target, which is then renamed over it, so the target is at every
    moment either the old complete file or the new complete one. */
bool writeEditStateToFile (const juce::ValueTree&, const juce::File&, EditFileFormat);

//==============================================================================
/**
    Saves one edit: to its own file, under a new name, or as a temporary version
    (".tmp_" and the file's name without extension, in the same folder).

    Saving writes the complete temporary version first and then renames it over
    the edit file, so a failed save never damages the edit file.
*/
class EditFileOperations
{
public:
    explicit EditFileOperations (Edit&);

    /** Writes the edit to a file now: XML, or the binary form for a temporary
        version written as an unforced auto-save. */
    bool writeToFile (const juce::File&, EditFileFormat = EditFileFormat::xml);

    /** Writes the temporary version: forced ones as XML; unforced ones (only when
        the edit changed) in the binary form. */
    bool saveTempVersion (bool force);

    /** Saves to the edit's own file. Fails with an error (never an exception) for an
        edit without a file. */
    bool save (bool warnOnFailure, bool evenIfUnchanged, bool askToDiscard);

    /** Saves to another file (given the ".quorvalenedit" extension). The edit's own
        file does not change, also when the save fails. */
    bool saveAs (const juce::File& chosenFile, bool warnOnFailure = true);

    void deleteTempVersion();

    static juce::File getTempVersionFile (const juce::File& editFile);

    /** The user-facing message of the last failure (empty after a success). */
    const juce::String& getLastError() const noexcept   { return lastError; }

    juce::int64 getLastSaveTime() const noexcept        { return lastSaveTime; }

    /** The summary of the edit's project item that saving keeps current (none
        without a valid project-item ID). */
    EditSnapshot* getSnapshot() const noexcept          { return snapshot.get(); }

private:
    Edit& edit;
    EditSnapshot::Ptr snapshot;
    juce::String lastError;
    juce::int64 lastSaveTime = 0;

    bool reportEditWriteFailure (const juce::File&, bool warn);
    juce::String getProjectItemName() const;
    void refreshSnapshot();
    void updateProjectItemLength();
};

} // namespace quorvalen::engine
