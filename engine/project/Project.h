#pragma once

#include "engine/project/ProjectItem.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class Engine;

/**
    A project: a 32-bit ID, the project file whose folder relative item paths start
    from, its named text properties and the list of its items.

    The project file is one binary file: a header, the properties, one record per
    item, an item index and a word index for searching. Opening a project reads the
    header, the properties and the item index; each item's record is read the first
    time the item is asked for. Every change schedules a save on the message thread;
    saving writes the whole file beside the old one and renames it over it.

    The item list and the file are guarded by the project's (recursive) lock, the
    properties by their own; items are reference-counted, so an item handed out stays
    valid while it is held.
*/
class Project : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster,
                private juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Project>;

    /** A project with this ID that has no saved file yet (it is written on its first save). */
    Project (Engine&, std::uint32_t projectID, const juce::File& projectFile);

    /** Opens the project stored in the file. A missing, empty or broken file gives an
        invalid project (ID 0). */
    Project (Engine&, const juce::File& projectFile);

    /** Saves the project when it has unsaved changes. */
    ~Project() override;

    /** False for a project without an ID (no readable file). */
    bool isValid() const noexcept                       { return projectID != 0; }

    /** Writes the whole project file when there are unsaved changes. False for an
        invalid or read-only project, or when the file could not be replaced (the old
        file is then untouched and the changes stay unsaved). */
    bool save();

    //==============================================================================
    /** A named text property; empty when absent. */
    juce::String getProjectProperty (const juce::String& name) const;
    void setProjectProperty (const juce::String& name, const juce::String& value);

    juce::String getName() const                        { return getProjectProperty ("name"); }
    juce::String getDescription() const                 { return getProjectProperty ("description"); }

    /** Stores the first 512 characters as the description. */
    void setDescription (const juce::String&);

    /** The IDs of all items in order, whether or not their records were read yet. */
    juce::Array<ProjectItemID> getAllProjectItemIDs() const;

    /** The place of an item in the file: its item number, where its record starts
        (0 for one never written) and the item once it has been read. */
    struct ItemEntry
    {
        int localItemID = 0;
        int fileOffset = 0;
        ProjectItem::Ptr item;
    };

    Engine& engine;

    std::uint32_t getProjectID() const noexcept         { return projectID; }
    const juce::File& getProjectFile() const noexcept   { return file; }
    juce::File getProjectFolder() const                 { return file.getParentDirectory(); }

    bool isReadOnly() const noexcept                    { return readOnly; }
    void setReadOnly (bool shouldBeReadOnly) noexcept   { readOnly = shouldBeReadOnly; }

    /** The item for a file and type: the first existing item that stands for the
        file when its type is the same too, or a new one with a fresh
        ID. None for a read-only project or one without an ID. */
    ProjectItem::Ptr createNewItem (const juce::File&, const juce::String& type, const juce::String& name,
                                    const juce::String& description, int category, bool atFront);

    /** The item with this ID (searched from the end), or none. */
    ProjectItem::Ptr getProjectItemForID (ProjectItemID) const;

    /** The first item, in list order, that stands for the file, or none. */
    ProjectItem::Ptr getProjectItemForFile (const juce::File&) const;

    int getNumProjectItems() const;

    ProjectItem::Ptr getProjectItemAt (int index) const;

    /** An item part that no item of this project uses, never 0. */
    ProjectItemID createNewItemID() const;

    /** Marks the project as needing a save, schedules the save and announces the change. */
    void changed();
    bool hasChangedSinceSaved() const noexcept           { return changedSinceSaved; }

    const juce::CriticalSection& getLock() const noexcept   { return lock; }

private:
    std::uint32_t projectID = 0;
    const juce::File file;
    bool readOnly = false;
    bool changedSinceSaved = false;

    mutable juce::CriticalSection lock, propertyLock;
    mutable juce::Array<ItemEntry> itemEntries;
    juce::StringPairArray properties { false };
    mutable std::unique_ptr<juce::InputStream> cachedReader;
    int itemIndexOffset = 0, wordIndexOffset = 0;

    void handleAsyncUpdate() override;

    juce::InputStream* createInputStream() const;
    void readProjectHeader();
    bool loadProjectItem (ItemEntry&) const;
    bool loadAllProjectItems() const;
    ProjectItem::Ptr getLoadedItem (int index) const;
    bool writeProjectFile();

    JUCE_DECLARE_NON_COPYABLE (Project)
};

/** Appends the words of a text as the project word index cuts them: every run of
    letters and digits (of any script) with the separator before it, except a single
    character at the very start of the text. */
void splitIntoWords (const juce::String& text, juce::StringArray& words);

} // namespace quorvalen::engine
