#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;
class Engine;
class Project;
class ProjectItem;
class ProjectItemID;

/** Keeps the user's folder tree of known projects (an area of active projects, an
    area of library projects and nested folders), stored between runs as XML in the
    "projectList" setting. */
class ProjectManager
{
public:
    explicit ProjectManager (Engine&);
    ~ProjectManager();

    /** Loads the tree from the settings (converting an older list once) and gives
        every node a uid. Called once by the engine. */
    void initialise();

    /** Stores a copy of the tree, without run-time properties, in "projectList". */
    void saveList();

    /** The whole tree (root of type ROOT). Hold getLock() while it can change. */
    juce::ValueTree getFolders() const            { return folders; }
    juce::ValueTree getActiveProjectsFolder() const;
    juce::ValueTree getLibraryProjectsFolder() const;

    const juce::CriticalSection& getLock() const noexcept   { return lock; }

    /** Gives every node of the tree without a uid a new one. */
    static void assignMissingUIDs (juce::ValueTree);

    /** Removes the run-time "project" property from the node and all below it. */
    static void removeProjectProperties (juce::ValueTree);

    //==============================================================================
    /** Adds a project to the open projects (once). */
    void addOpenProject (juce::ReferenceCountedObjectPtr<Project>);
    void removeOpenProject (Project*);

    /** The project with this ID: an open one, else one listed in the folder tree
        (opened from its file and kept on its node from then on), or none. */
    juce::ReferenceCountedObjectPtr<Project> getProject (std::uint32_t projectID) const;

    /** The first project at or below the node (pre-order) with this ID, opening
        listed project files as needed. */
    juce::ReferenceCountedObjectPtr<Project> getProject (const juce::ValueTree& folderNode, std::uint32_t projectID) const;

    /** The project a PROJECT node stands for: the one kept on the node, an open one
        with its file, or the file opened now (then kept on the node). None when the
        file is missing or is not a readable project. */
    juce::ReferenceCountedObjectPtr<Project> getProjectForNode (juce::ValueTree) const;

    /** The project (open or listed in the folder tree) whose ID is the project part
        of the edit's project-item ID; none when that part is 0 or there is no such
        project. */
    juce::ReferenceCountedObjectPtr<Project> getProjectForEdit (const Edit&) const;

    /** The item with this ID in its project (open or listed), or none. */
    juce::ReferenceCountedObjectPtr<ProjectItem> getProjectItem (ProjectItemID) const;

    /** Appends, node first and then each child in order, the project of every node
        below (and including) the folder node. Hold getLock() while the tree can change. */
    void getAllProjects (const juce::ValueTree& folder, juce::ReferenceCountedArray<Project>&) const;

    Engine& engine;

private:
    juce::ReferenceCountedArray<Project> openProjects;
    juce::ValueTree folders;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ProjectManager)
};

} // namespace quorvalen::engine
