#pragma once

#include "engine/project/ProjectItemID.h"

#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

class Engine;
class Project;

/**
    One item of a project: an edit, or a media file (wave, MIDI, video) that edits
    use. It names its file by a stored path, relative to the folder of the project
    file or absolute, and keeps the file it last found.

    The description text holds free text, then, after the first "|", named
    properties written as "name=value" separated by "|".
*/
class ProjectItem : public juce::ReferenceCountedObject,
                    public juce::ChangeBroadcaster,
                    private juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ProjectItem>;

    ProjectItem (Engine&, const juce::String& name, const juce::String& type,
                 const juce::String& description, const juce::String& storedFile,
                 int category, double lengthInSeconds, ProjectItemID);
    /** Reads one item record of a project file from the stream's position: name,
        type, description and stored file as zero-terminated texts, then the length. */
    ProjectItem (Engine&, ProjectItemID, juce::InputStream&);

    ~ProjectItem() override;

    /** Writes the item's record in the form the stream constructor reads. */
    void writeToStream (juce::OutputStream&) const;

    Engine& engine;

    ProjectItemID getID() const noexcept                 { return itemID; }
    const juce::String& getType() const noexcept         { return type; }
    bool isEdit() const noexcept                         { return type == "edit"; }
    const juce::String& getName() const noexcept         { return name; }
    const juce::String& getDescription() const noexcept  { return description; }
    const juce::String& getStoredFile() const noexcept   { return storedFile; }
    double getLength() const noexcept                    { return length; }
    void setLength (double seconds);

    /** Renames the item: mode 1 renames its file too, mode 2 never does, any other
        mode follows the "renameMode" setting. Empty or unchanged names do nothing;
        names are kept to 256 characters. */
    void setName (const juce::String& newName, int mode);

    /** The number in the "MediaObjectCategory" property; edits without one count as 1. */
    int getCategory() const;

    /** A named property of the description, or empty text. */
    juce::String getNamedProperty (const juce::String& propertyName) const;
    void setNamedProperty (const juce::String& propertyName, const juce::String& value);

    void copyNameAndDescriptionFrom (const ProjectItem&);

    /** The item's file: the cached one, else the stored path resolved (for audio,
        a compressed copy of the same name, FLAC then Ogg Vorbis, when the original
        is gone). Empty when nothing is found. Any thread. */
    juce::File getSourceFile();

    /** The times (seconds) marked in the item's file, from its "marks" property:
        tokens split at white space, each read as a decimal number. */
    juce::Array<double> getMarkedPoints() const;

    /** Stores the file relative to the project folder (mode 1, or mode 2 when it lies
        inside the folder), else as an absolute path, and forgets the cached file. */
    void setSourceFile (const juce::File&, int mode = 2);

    /** True when the item stands for the file: its cached file is that file, or,
        when nothing is cached and the stored path ends with the file's name, its
        source file is that file. Paths are compared exactly (Linux file systems
        tell case apart). */
    bool isForFile (const juce::File&);

    /** The stored path made a file: backslashes read as slashes, relative paths below
        the folder of the item's project file. Empty when the project is unknown. */
    juce::File resolvePath (const juce::String& path) const;

    /** Sends the change message and marks the project as changed. */
    void changed();

    /** Where a pending rename moves the file (empty when none). */
    const juce::File& getPendingRenameTarget() const noexcept   { return renameTarget; }

private:
    const ProjectItemID itemID;
    juce::String type, name, description, storedFile;
    double length = 0.0;

    juce::SpinLock sourceFileLock;
    juce::String cachedSourceFile;

    juce::File renameTarget;

    juce::ReferenceCountedObjectPtr<Project> findProject() const;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (ProjectItem)
};

} // namespace quorvalen::engine
