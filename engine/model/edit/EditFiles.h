#pragma once

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditSnapshot.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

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
    The process-wide writer of edit states queued for the background: a thread that
    writes each queued (state copy, file) pair in the binary form, oldest first.

    An entry counts as pending until its file has been written. Destroying the writer
    waits until every queued entry is written.
*/
class ThreadedEditFileWriter : private juce::Thread
{
public:
    ThreadedEditFileWriter();
    ~ThreadedEditFileWriter() override;

    /** Queues a state (which the caller must not change any more: pass a deep copy)
        to be written to the file, and wakes the thread. */
    void writeInBackground (const juce::ValueTree& stateCopy, const juce::File&);

    /** Waits (checking every 50 ms) until no queued write is pending. */
    void flushPendingWrites();

    bool hasPendingWrites() const;

private:
    struct Entry
    {
        juce::ValueTree state;
        juce::File file;
    };

    mutable juce::CriticalSection lock;
    std::vector<Entry> queue;
    juce::WaitableEvent wakeUp;

    void wake();
    void run() override;

    JUCE_DECLARE_NON_COPYABLE (ThreadedEditFileWriter)
};

//==============================================================================
/**
    What every EditFileOperations of one edit shares: the time of the last save and
    the edit's snapshot, in a record that lives while any such object of the edit
    exists, and the process-wide background writer.
*/
class SharedEditFileDataCache
{
public:
    explicit SharedEditFileDataCache (Edit&);
    ~SharedEditFileDataCache();

    struct Data : public juce::ReferenceCountedObject
    {
        Edit* edit = nullptr;
        juce::int64 lastSaveTime = 0;
        EditSnapshot::Ptr snapshot;
    };

    Data& getData() const noexcept                      { return *data; }
    ThreadedEditFileWriter& getWriter() const noexcept  { return *writer; }

private:
    juce::ReferenceCountedObjectPtr<Data> data;
    juce::SharedResourcePointer<ThreadedEditFileWriter> writer;

    JUCE_DECLARE_NON_COPYABLE (SharedEditFileDataCache)
};

//==============================================================================
/**
    Saves one edit: to its own file, under a new name, or as a temporary version
    (".tmp_" and the file's name without extension, in the same folder).

    Saving writes the complete temporary version first and then renames it over
    the edit file, so a failed save never damages the edit file. A short-lived
    object: what must outlive it lives in the edit's shared record.
*/
class EditFileOperations
{
public:
    explicit EditFileOperations (Edit&);
    ~EditFileOperations();

    /** Writes the edit as XML now (true when written), or queues a copy of its state
        for the background writer, which writes the binary form later (false). */
    bool writeToFile (const juce::File&, bool inBackground);

    /** Writes the temporary version: forced ones now as XML; unforced ones (only when
        the edit changed) queued for the background in the binary form, reporting false. */
    bool saveTempVersion (bool force);

    /** Saves to the edit's own file. Fails with an error (never an exception) for an
        edit without a file. */
    bool save (bool warnOnFailure, bool evenIfUnchanged, bool askToDiscard);

    /** Asks the user for a file (through the UI behaviour) and saves the edit there. */
    bool saveAs();

    /** Saves under a chosen file (given the ".quorvalenedit" extension), asking before
        overwriting another file. An edit of a loaded project gets a new item for the
        file; any other edit keeps its own file, also when the save fails. */
    bool saveAs (const juce::File& chosenFile, bool warnOnFailure = true);

    void deleteTempVersion();

    static juce::File getTempVersionFile (const juce::File& editFile);

    /** The user-facing message of the last failure (empty after a success). */
    const juce::String& getLastError() const noexcept   { return lastError; }

    /** When this edit was last saved (milliseconds since 1970), shared by every
        object of the edit. */
    juce::int64 getLastSaveTime() const noexcept        { return *lastSaveTime; }

    /** The summary of the edit's project item that saving keeps current (none
        without a valid project-item ID). */
    EditSnapshot* getSnapshot() const noexcept          { return snapshot->get(); }

private:
    Edit& edit;
    juce::ValueTree& state;
    std::unique_ptr<SharedEditFileDataCache> sharedData;
    juce::int64* lastSaveTime = nullptr;
    EditSnapshot::Ptr* snapshot = nullptr;
    juce::String lastError;

    bool reportEditWriteFailure (const juce::File&, bool warn);
    juce::String getProjectItemName() const;
    void refreshSnapshot();
    void updateProjectItemLength();
    bool saveAsIntoProject (const juce::File& target);

    JUCE_DECLARE_NON_COPYABLE (EditFileOperations)
};

} // namespace quorvalen::engine
