#include "engine/project/ProjectManager.h"
#include "engine/project/Project.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace ids
{
    // Vocabulary of the stored folder tree.
    static const juce::Identifier ROOT ("ROOT"), ACTIVE ("ACTIVE"), LIBRARY ("LIBRARY"),
                                  uid ("uid"), name ("name"), project ("project"),
                                  PROJECT ("PROJECT"), file ("file");
}

ProjectManager::ProjectManager (Engine& e) : engine (e) {}

ProjectManager::~ProjectManager()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~ProjectManager");
    const juce::ScopedLock sl (lock);
    folders = {};
}

void ProjectManager::initialise()
{
    const juce::ScopedLock sl (lock);
    auto& storage = engine.getPropertyStorage();

    folders = {};
    const auto savedList = storage.getXmlProperty (EngineSetting::projectList);

    if (savedList != nullptr)
        folders = juce::ValueTree::fromXml (*savedList);

    if (! folders.isValid() || ! folders.hasType (ids::ROOT))
        folders = juce::ValueTree (ids::ROOT);

    if (! folders.getChildWithName (ids::LIBRARY).isValid())
        folders.appendChild (juce::ValueTree (ids::LIBRARY), nullptr);

    if (! folders.getChildWithName (ids::ACTIVE).isValid())
        folders.addChild (juce::ValueTree (ids::ACTIVE), 0, nullptr);

    if (savedList == nullptr)
    {
        // The folder list of older versions, read once.
        if (auto legacy = storage.getXmlProperty (EngineSetting::projects))
        {
            auto old = juce::ValueTree::fromXml (*legacy);

            auto moveChildren = [&old] (const juce::String& oldName, juce::ValueTree target)
            {
                auto source = old.getChildWithProperty (ids::name, oldName);

                for (int i = source.getNumChildren(); --i >= 0;)
                {
                    auto child = source.getChild (i);
                    source.removeChild (child, nullptr);
                    target.addChild (child, 0, nullptr);
                }
            };

            if (old.isValid())
            {
                moveChildren ("Library Projects", folders.getChildWithName (ids::LIBRARY));
                moveChildren ("Active Projects", folders.getChildWithName (ids::ACTIVE));
            }
        }
    }

    assignMissingUIDs (folders);
}

void ProjectManager::saveList()
{
    const juce::ScopedLock sl (lock);

    auto copy = folders.createCopy();
    removeProjectProperties (copy);

    if (auto xml = copy.createXml())
        engine.getPropertyStorage().setXmlProperty (EngineSetting::projectList, *xml);
}

juce::ValueTree ProjectManager::getActiveProjectsFolder() const   { return folders.getChildWithName (ids::ACTIVE); }
juce::ValueTree ProjectManager::getLibraryProjectsFolder() const  { return folders.getChildWithName (ids::LIBRARY); }

void ProjectManager::assignMissingUIDs (juce::ValueTree node)
{
    if (! node.hasProperty (ids::uid))
    {
        juce::Random random;   // seeded randomly for each value
        node.setProperty (ids::uid, juce::String::toHexString ((juce::int64) (juce::uint32) random.nextInt()), nullptr);
    }

    for (auto child : node)
        assignMissingUIDs (child);
}

void ProjectManager::removeProjectProperties (juce::ValueTree node)
{
    node.removeProperty (ids::project, nullptr);

    for (auto child : node)
        removeProjectProperties (child);
}

//==============================================================================
void ProjectManager::addOpenProject (juce::ReferenceCountedObjectPtr<Project> p)
{
    const juce::ScopedLock sl (lock);

    if (p != nullptr)
        openProjects.addIfNotAlreadyThere (p.get());
}

void ProjectManager::removeOpenProject (Project* p)
{
    const juce::ScopedLock sl (lock);
    openProjects.removeObject (p);
}

juce::ReferenceCountedObjectPtr<Project> ProjectManager::getProject (std::uint32_t projectID) const
{
    if (projectID == 0)
        return {};

    const juce::ScopedLock sl (lock);

    for (auto* p : openProjects)
        if (p->getProjectID() == projectID)
            return p;

    return getProject (folders, projectID);
}

juce::ReferenceCountedObjectPtr<Project> ProjectManager::getProjectForNode (juce::ValueTree node) const
{
    if (auto* cached = dynamic_cast<Project*> (node[ids::project].getObject()))
        return cached;

    if (! node.hasType (ids::PROJECT))
        return {};

    const auto path = node[ids::file].toString();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return {};

    const juce::File projectFile (path);

    for (auto* p : openProjects)
        if (p->getProjectFile() == projectFile)
            return p;

    Project::Ptr opened = new Project (engine, projectFile);

    if (! opened->isValid())
        return {};

    // The node keeps the project loaded from now on.
    node.setProperty (ids::project, juce::var (opened.get()), nullptr);
    return opened;
}

juce::ReferenceCountedObjectPtr<Project> ProjectManager::getProject (const juce::ValueTree& node, std::uint32_t projectID) const
{
    if (auto p = getProjectForNode (node))
        if (p->getProjectID() == projectID)
            return p;

    for (const auto& child : node)
        if (auto p = getProject (child, projectID))
            return p;

    return {};
}

juce::ReferenceCountedObjectPtr<Project> ProjectManager::getProjectForEdit (const Edit& edit) const
{
    const auto projectID = edit.getProjectItemID().getProjectID();
    return projectID != 0 ? getProject (projectID) : nullptr;
}

juce::ReferenceCountedObjectPtr<ProjectItem> ProjectManager::getProjectItem (ProjectItemID id) const
{
    if (auto project = getProject (id.getProjectID()))
        return project->getProjectItemForID (id);

    return {};
}

void ProjectManager::getAllProjects (const juce::ValueTree& folder, juce::ReferenceCountedArray<Project>& results) const
{
    if (auto p = getProjectForNode (folder))
        results.add (p);

    for (auto child : folder)
        getAllProjects (child, results);
}

} // namespace quorvalen::engine
