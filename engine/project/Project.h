#pragma once

#include "engine/project/ProjectItem.h"

#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

class Engine;

/**
    A project: a 32-bit ID, the project file whose folder relative item paths start
    from, and the list of its items.

    The item list is guarded by the project's lock; items are reference-counted, so
    an item handed out stays valid while it is held.
*/
class Project : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Project>;

    Project (Engine&, std::uint32_t projectID, const juce::File& projectFile);
    ~Project() override;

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

    /** A copy of the IDs of every item, taken under the project's lock. */
    juce::Array<ProjectItemID> getAllProjectItemIDs() const;
    ProjectItem::Ptr getProjectItemAt (int index) const;

    /** An item part that no item of this project uses, never 0. */
    ProjectItemID createNewItemID() const;

    /** Marks the project as needing a save and announces the change. */
    void changed();
    bool hasChangedSinceSaved() const noexcept           { return changedSinceSaved; }

    const juce::CriticalSection& getLock() const noexcept   { return lock; }

private:
    const std::uint32_t projectID;
    const juce::File file;
    bool readOnly = false;
    bool changedSinceSaved = false;

    juce::CriticalSection lock;
    juce::ReferenceCountedArray<ProjectItem> items;

    JUCE_DECLARE_NON_COPYABLE (Project)
};

} // namespace quorvalen::engine
