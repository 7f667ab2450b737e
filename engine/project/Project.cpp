#include "engine/project/Project.h"

#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

Project::Project (Engine& e, std::uint32_t id, const juce::File& f)
    : engine (e), projectID (id), file (f)
{
}

Project::~Project() = default;

ProjectItemID Project::createNewItemID() const
{
    const juce::ScopedLock sl (lock);

    for (;;)
    {
        const auto id = ProjectItemID::makeNew (projectID);
        bool used = false;

        for (auto* item : items)
            used = used || item->getID() == id;

        if (! used)
            return id;
    }
}

ProjectItem::Ptr Project::createNewItem (const juce::File& sourceFile, const juce::String& type,
                                         const juce::String& name, const juce::String& description,
                                         int category, bool atFront)
{
    if (projectID == 0 || readOnly)
        return {};

    if (auto existing = getProjectItemForFile (sourceFile))
        if (existing->getID().isValid() && existing->getType() == type)
            return existing;

    ProjectItem::Ptr item = new ProjectItem (engine, name, type, description, {}, category, 0.0, createNewItemID());

    {
        const juce::ScopedLock sl (lock);

        if (atFront)
            items.insert (0, item.get());
        else
            items.add (item.get());
    }

    item->setSourceFile (sourceFile, 2);
    changed();
    return item;
}

ProjectItem::Ptr Project::getProjectItemForID (ProjectItemID id) const
{
    if (id.getProjectID() != projectID)
        return {};

    const juce::ScopedLock sl (lock);

    for (int i = items.size(); --i >= 0;)
        if (items.getUnchecked (i)->getID() == id)
            return items.getUnchecked (i);

    return {};
}

ProjectItem::Ptr Project::getProjectItemForFile (const juce::File& f) const
{
    // The items are tested outside the lock: resolving a path asks the project
    // manager, which has its own lock.
    juce::ReferenceCountedArray<ProjectItem> snapshot;

    {
        const juce::ScopedLock sl (lock);
        snapshot = items;
    }

    for (auto* item : snapshot)
        if (item->isForFile (f))
            return item;

    return {};
}

juce::Array<ProjectItemID> Project::getAllProjectItemIDs() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<ProjectItemID> ids;

    for (auto* item : items)
        ids.add (item->getID());

    return ids;
}

int Project::getNumProjectItems() const
{
    const juce::ScopedLock sl (lock);
    return items.size();
}

ProjectItem::Ptr Project::getProjectItemAt (int index) const
{
    const juce::ScopedLock sl (lock);
    return items[index];
}

void Project::changed()
{
    changedSinceSaved = true;
    sendChangeMessage();
}

} // namespace quorvalen::engine
