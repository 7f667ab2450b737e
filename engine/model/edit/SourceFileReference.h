#pragma once

#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectItemID.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;
class Project;

/**
    The audio source of one clip, as its node stores it in the `source` property:
    either the text form of a project item ID (the file is then whatever the
    project manager holds for that item) or a file path, absolute or relative to
    the edit.

    The reference turns that text into a file and a file into the text to store,
    and re-points the clip at a project item, creating the item when the project
    does not know the file yet. Whenever the file the reference resolves to
    changes, the edit is asked to restart playback so that the graph reads the
    new file. Message thread.
*/
class SourceFileReference
{
public:
    /** Binds to the `source` property of a clip's node; writes go through the
        edit's undo manager. */
    SourceFileReference (Edit&, juce::ValueTree clipState);

    /** The file a source text names, or no file: an empty text names none; an ID
        text names its item's file (none when the item is unknown); any other text
        goes to the edit's path resolver, or, without one, is taken relative to the
        source file of the edit's own project item (to the folder holding it when
        it exists as a file). */
    static juce::File findFileFromString (Edit&, const juce::String& sourceText);

    /** The text to store for a file: its full path, or, when a relative path is
        wanted, its path relative to the edit file (or to the file of the edit's
        own project item when the edit has no file provider or path resolver).
        Without any base to be relative to, the full path. */
    static juce::String findPathFromFile (Edit&, const juce::File&, bool useRelativePath);

    /** The project item ID in the source text (invalid when the text is no ID). */
    ProjectItemID getSourceProjectItemID() const;

    /** The project item the source names, or none. */
    ProjectItem::Ptr getSourceProjectItem() const;

    /** Points the reference at a project item. */
    void setToProjectFileReference (ProjectItemID);

    /** Points the reference at a file, through the edit's project.

        Without updating (false), the reference moves to the project's item for the
        file when there is one, and otherwise stays as it is.

        With updating (true): when the source names an item whose file still
        exists, the reference moves to the project's item for the file, created as
        an audio item when the project has none; when that item's file has gone
        missing, the item itself is re-pointed at the file (so every clip that uses
        it follows) and the reference keeps its ID; when the source names no known
        item, a new item is created for the file. */
    void setToProjectFileReference (const juce::File&, bool updateProjectItem);

    Edit& edit;
    juce::CachedValue<juce::String> source;

private:
    void pointAtNewItemFor (const juce::File&, Project&);
    void restartPlaybackIfChanged (const juce::File& oldFile);
};

} // namespace quorvalen::engine
