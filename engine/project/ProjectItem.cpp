#include "engine/project/ProjectItem.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    constexpr int maxItemNameLength = 256;

    bool isUsableFile (const juce::File& f)
    {
        return f != juce::File() && f.exists() && ! f.isDirectory();
    }
}

ProjectItem::ProjectItem (Engine& e, const juce::String& n, const juce::String& t,
                          const juce::String& desc, const juce::String& stored,
                          int category, double len, ProjectItemID id)
    : engine (e), itemID (id), type (t), name (n), description (desc), storedFile (stored), length (len)
{
    if (category != 0 && getNamedProperty ("MediaObjectCategory").isEmpty())
        setNamedProperty ("MediaObjectCategory", juce::String (category));
}

ProjectItem::ProjectItem (Engine& e, ProjectItemID id, juce::InputStream& in)
    : engine (e), itemID (id)
{
    name = in.readString();
    type = in.readString();
    description = in.readString();
    storedFile = in.readString();
    length = in.readDouble();
}

void ProjectItem::writeToStream (juce::OutputStream& out) const
{
    out.writeString (name);
    out.writeString (type);
    out.writeString (description);
    out.writeString (storedFile);
    out.writeDouble (length);
}

ProjectItem::~ProjectItem()
{
    stopTimer();
}

void ProjectItem::setLength (double seconds)
{
    length = seconds;
}

//==============================================================================
juce::Array<double> ProjectItem::getMarkedPoints() const
{
    juce::StringArray tokens;
    tokens.addTokens (getNamedProperty ("marks"), " \t\r\n", "\"");

    juce::Array<double> points;

    for (auto& t : tokens)
        if (t.isNotEmpty())
            points.add (t.unquoted().getDoubleValue());

    return points;
}

juce::String ProjectItem::getNamedProperty (const juce::String& propertyName) const
{
    const auto properties = juce::StringArray::fromTokens (description.fromFirstOccurrenceOf ("|", false, false), "|", {});

    for (auto& p : properties)
        if (p.upToFirstOccurrenceOf ("=", false, false).trim() == propertyName)
            return p.fromFirstOccurrenceOf ("=", false, false);

    return {};
}

void ProjectItem::setNamedProperty (const juce::String& propertyName, const juce::String& value)
{
    auto text = description.upToFirstOccurrenceOf ("|", false, false);
    auto properties = juce::StringArray::fromTokens (description.fromFirstOccurrenceOf ("|", false, false), "|", {});
    properties.removeEmptyStrings();
    bool replaced = false;

    for (auto& p : properties)
    {
        if (p.upToFirstOccurrenceOf ("=", false, false).trim() == propertyName)
        {
            p = propertyName + "=" + value;
            replaced = true;
        }
    }

    if (! replaced)
        properties.add (propertyName + "=" + value);

    description = text + "|" + properties.joinIntoString ("|");
}

int ProjectItem::getCategory() const
{
    // Leading white space and a sign are read; reading stops at the first other character.
    const auto category = getNamedProperty ("MediaObjectCategory").getIntValue();

    if (category != 0)
        return category;

    return isEdit() ? 1 : 0;
}

void ProjectItem::copyNameAndDescriptionFrom (const ProjectItem& other)
{
    name = other.name;
    description = other.description;
}

//==============================================================================
juce::ReferenceCountedObjectPtr<Project> ProjectItem::findProject() const
{
    return engine.getProjectManager().getProject (itemID.getProjectID());
}

juce::File ProjectItem::resolvePath (const juce::String& path) const
{
    auto project = findProject();

    if (project == nullptr || path.isEmpty())
        return {};

    return project->getProjectFolder().getChildFile (path.replaceCharacter ('\\', '/'));
}

void ProjectItem::setSourceFile (const juce::File& f, int mode)
{
    const auto project = findProject();
    const auto folder = project != nullptr ? project->getProjectFolder() : juce::File();

    if (folder != juce::File() && (mode == 1 || (mode == 2 && f.isAChildOf (folder))))
        storedFile = f.getRelativePathFrom (folder);
    else
        storedFile = f.getFullPathName();

    const juce::SpinLock::ScopedLockType sl (sourceFileLock);
    cachedSourceFile = {};
}

juce::File ProjectItem::getSourceFile()
{
    {
        const juce::SpinLock::ScopedLockType sl (sourceFileLock);

        if (cachedSourceFile.isNotEmpty())
            return juce::File (cachedSourceFile);
    }

    const auto resolved = resolvePath (storedFile);
    juce::File found;

    if (isUsableFile (resolved))
    {
        found = resolved;
    }
    else if (resolved != juce::File())
    {
        // A file replaced by a compressed copy of the same name is found under its new extension.
        for (auto* format : engine.getAudioFileFormatManager().getAllFormats())
        {
            if (format->canHandleFile (resolved))
            {
                auto candidate = resolved.withFileExtension ("flac");

                if (! isUsableFile (candidate))
                    candidate = resolved.withFileExtension ("ogg");

                if (isUsableFile (candidate))
                    found = candidate;

                break;
            }
        }
    }

    const juce::SpinLock::ScopedLockType sl (sourceFileLock);

    if (found != juce::File())
        cachedSourceFile = found.getFullPathName();

    return cachedSourceFile.isNotEmpty() ? juce::File (cachedSourceFile) : juce::File();
}

bool ProjectItem::isForFile (const juce::File& f)
{
    {
        const juce::SpinLock::ScopedLockType sl (sourceFileLock);

        if (cachedSourceFile.isNotEmpty())
            return juce::File (cachedSourceFile) == f;
    }

    // Only a stored path that names the file is worth resolving.
    if (f.getFileName().isNotEmpty() && storedFile.replaceCharacter ('\\', '/').endsWith (f.getFileName()))
        return getSourceFile() == f;

    return false;
}

//==============================================================================
void ProjectItem::setName (const juce::String& newName, int mode)
{
    if (newName.isEmpty() || newName == name)
        return;

    auto project = findProject();

    if (project == nullptr)
        return;

    name = newName.substring (0, maxItemNameLength);

    const auto file = getSourceFile();
    bool rename = false;

    if (mode == 1)
    {
        rename = true;
    }
    else if (mode != 2)
    {
        const int renameMode = engine.getPropertyStorage().getProperty (EngineSetting::renameMode, 1);
        rename = renameMode == 0 || (renameMode == 1 && file.isAChildOf (project->getProjectFolder()));
    }

    if (rename && file != juce::File())
    {
        renameTarget = file.getParentDirectory()
                           .getChildFile (juce::File::createLegalFileName (name))
                           .withFileExtension (file.getFileExtension());
        startTimer (1);
    }
    else
    {
        engine.getUIBehaviour().editNamesMayHaveChanged();
    }

    changed();
}

void ProjectItem::timerCallback()
{
    stopTimer();

    const auto target = renameTarget;
    renameTarget = juce::File();
    const auto file = getSourceFile();

    // An existing file of the target's name is never overwritten.
    if (target == juce::File() || file == juce::File() || target == file || target.exists())
        return;

    if (file.moveFileTo (target))
    {
        setSourceFile (target, 2);
        changed();
    }
}

void ProjectItem::changed()
{
    sendChangeMessage();

    if (auto project = findProject())
        project->changed();
}

} // namespace quorvalen::engine
