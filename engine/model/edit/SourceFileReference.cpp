#include "engine/model/edit/SourceFileReference.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    // The category and type of an audio item made when a reference is re-pointed at a file.
    constexpr int importedAudioCategory = 5;
    const char* const waveItemType = "wave";

    juce::File getEditProjectItemFile (Edit& edit)
    {
        if (auto item = edit.engine.getProjectManager().getProjectItem (edit.getProjectItemID()))
            return item->getSourceFile();

        return {};
    }
}

SourceFileReference::SourceFileReference (Edit& e, juce::ValueTree clipState)
    : edit (e)
{
    source.referTo (clipState, IDs::source, &edit.getUndoManager());
}

juce::File SourceFileReference::findFileFromString (Edit& edit, const juce::String& sourceText)
{
    if (sourceText.isEmpty())
        return {};

    if (const auto id = ProjectItemID::fromString (sourceText); id.isValid())
    {
        if (auto item = edit.engine.getProjectManager().getProjectItem (id))
            return item->getSourceFile();

        return {};
    }

    if (edit.pathResolver)
        return edit.pathResolver (sourceText);

    if (juce::File::isAbsolutePath (sourceText))
        return juce::File (sourceText);

    // Read against the same folder that findPathFromFile writes relative to, so that
    // a stored text finds its file again.
    if (const auto base = getEditProjectItemFile (edit); base != juce::File())
        return (base.existsAsFile() ? base.getParentDirectory() : base).getChildFile (sourceText);

    return {};
}

juce::String SourceFileReference::findPathFromFile (Edit& edit, const juce::File& file, bool useRelativePath)
{
    if (! useRelativePath)
        return file.getFullPathName();

    const auto base = (edit.editFileProvider && edit.pathResolver) ? edit.editFileProvider()
                                                                   : getEditProjectItemFile (edit);

    // With nothing to be relative to, a relative text could never be resolved again.
    if (base == juce::File())
        return file.getFullPathName();

    // Relative to the folder that holds the base when it exists as a file, else to the base itself.
    return file.getRelativePathFrom (base);
}

ProjectItemID SourceFileReference::getSourceProjectItemID() const
{
    return ProjectItemID::fromString (source.get());
}

ProjectItem::Ptr SourceFileReference::getSourceProjectItem() const
{
    if (const auto id = getSourceProjectItemID(); id.isValid())
        return edit.engine.getProjectManager().getProjectItem (id);

    return {};
}

void SourceFileReference::setToProjectFileReference (ProjectItemID id)
{
    const auto oldFile = findFileFromString (edit, source.get());
    source = id.toString();
    restartPlaybackIfChanged (oldFile);
}

void SourceFileReference::setToProjectFileReference (const juce::File& file, bool updateProjectItem)
{
    const auto oldFile = findFileFromString (edit, source.get());
    const auto project = edit.engine.getProjectManager().getProjectForEdit (edit);

    if (! updateProjectItem)
    {
        if (project != nullptr)
            if (auto item = project->getProjectItemForFile (file))
                setToProjectFileReference (item->getID());
    }
    else if (auto current = getSourceProjectItem())
    {
        if (current->getSourceFile().existsAsFile())
        {
            if (project != nullptr)
            {
                if (auto item = project->getProjectItemForFile (file))
                    setToProjectFileReference (item->getID());
                else
                    pointAtNewItemFor (file, *project);
            }
        }
        else
        {
            // The item's file has gone: the item itself moves, and every clip using it follows.
            current->setSourceFile (file, 2);
            current->changed();
        }
    }
    else if (project != nullptr)
    {
        pointAtNewItemFor (file, *project);
    }

    restartPlaybackIfChanged (oldFile);
}

void SourceFileReference::pointAtNewItemFor (const juce::File& file, Project& project)
{
    if (auto item = project.createNewItem (file, waveItemType, file.getFileNameWithoutExtension(),
                                           {}, importedAudioCategory, false))
        setToProjectFileReference (item->getID());
}

void SourceFileReference::restartPlaybackIfChanged (const juce::File& oldFile)
{
    if (findFileFromString (edit, source.get()) != oldFile)
        edit.restartPlayback();
}

} // namespace quorvalen::engine
