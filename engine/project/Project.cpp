#include "engine/project/Project.h"

#include "engine/project/SearchOperation.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/FileUtilities.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    const char projectFileMagic[] = { 'Q', 'P', '0', '1' };
    constexpr int maxItemIndexCount = 19999;
    constexpr int maxIdsPerWord = 32767;
    constexpr int maxDescriptionLength = 512;

    /** The key a word is indexed under: lower-cased, with only a-z and 0-9 kept. */
    std::string wordIndexKey (const juce::String& word)
    {
        std::string key;

        for (auto c : word.toLowerCase())
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                key += (char) c;

        return key;
    }

    /** Text of at most `size` bytes up to its first zero byte; false when the stream
        holds fewer bytes than that. */
    bool readSizedText (juce::InputStream& in, int size, juce::String& result)
    {
        const auto remaining = in.getNumBytesRemaining();

        if (size < 0 || (remaining >= 0 && size > remaining))
            return false;

        juce::MemoryBlock block;

        if (size > 0 && in.readIntoMemoryBlock (block, size) != (size_t) size)
            return false;

        result = juce::String::fromUTF8 (static_cast<const char*> (block.getData()),
                                         (int) strnlen (static_cast<const char*> (block.getData()), block.getSize()));
        return true;
    }
}

void splitIntoWords (const juce::String& text, juce::StringArray& words)
{
    auto pieceStart = text.getCharPointer();
    int pieceLength = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (! juce::CharacterFunctions::isLetterOrDigit (*p))
        {
            // Each piece after the first starts with its separator, which the index key drops.
            if (pieceLength > 1)
                words.add (juce::String (pieceStart, (size_t) pieceLength));

            pieceStart = p;
            pieceLength = 0;
        }

        ++pieceLength;
    }

    if (pieceLength > 1)
        words.add (juce::String (pieceStart, (size_t) pieceLength));
}

//==============================================================================
Project::Project (Engine& e, std::uint32_t id, const juce::File& f)
    : engine (e), projectID (id), file (f)
{
    readOnly = file.exists() && (! file.hasWriteAccess() || file.isDirectory());
}

Project::Project (Engine& e, const juce::File& f)
    : engine (e), file (f)
{
    QUORVALEN_CRASH_TRACER_NAMED ("load");
    const juce::ScopedLock sl (lock);

    readOnly = ! file.hasWriteAccess() || file.isDirectory();
    projectID = 0;
    readProjectHeader();
    changedSinceSaved = false;
}

Project::~Project()
{
    cancelPendingUpdate();
    save();

    const juce::ScopedLock sl (lock);
    itemEntries.clear();
    cachedReader.reset();
}

//==============================================================================
juce::InputStream* Project::createInputStream() const
{
    if (cachedReader != nullptr)
        return cachedReader.get();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile() || file.getSize() == 0)
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return nullptr;

    cachedReader = std::make_unique<juce::BufferedInputStream> (stream.release(), 16384, true);
    return cachedReader.get();
}

void Project::readProjectHeader()
{
    QUORVALEN_CRASH_TRACER_NAMED ("readProjectHeader");
    const juce::ScopedLock sl (lock);

    projectID = 0;
    itemEntries.clear();

    {
        const juce::ScopedLock pl (propertyLock);
        properties.clear();
    }

    auto* in = createInputStream();

    if (in == nullptr)
        return;

    char magic[4] = {};

    if (in->read (magic, 4) != 4 || std::memcmp (magic, projectFileMagic, 4) != 0)
    {
        cachedReader.reset();
        return;
    }

    const auto id = (std::uint32_t) in->readInt();
    itemIndexOffset = in->readInt();
    wordIndexOffset = in->readInt();
    const int numProperties = in->readInt();

    {
        const juce::ScopedLock pl (propertyLock);

        for (int i = 0; i < numProperties && ! in->isExhausted(); ++i)
        {
            const auto name = in->readString();
            juce::String value;

            // A size that the file cannot hold marks a broken file: nothing more is trusted.
            if (! readSizedText (*in, in->readInt(), value))
            {
                cachedReader.reset();
                return;
            }

            properties.set (name, value);
        }
    }

    const auto fileSize = file.getSize();

    if (itemIndexOffset <= 0 || wordIndexOffset <= 0 || itemIndexOffset >= fileSize || wordIndexOffset > fileSize)
    {
        cachedReader.reset();
        return;
    }

    projectID = id;

    if (! in->setPosition (itemIndexOffset))
        return;

    const int count = in->readInt();

    if (count < 1 || count > maxItemIndexCount)
        return;

    for (int i = 0; i < count && ! in->isExhausted(); ++i)
    {
        ItemEntry entry;
        entry.localItemID = in->readInt();
        entry.fileOffset = in->readInt();

        if (entry.localItemID != 0 && entry.fileOffset > 0)
            itemEntries.add (entry);
    }
}

bool Project::loadProjectItem (ItemEntry& entry) const
{
    const juce::ScopedLock sl (lock);

    if (entry.fileOffset <= 0)
        return false;

    auto* in = createInputStream();

    if (in == nullptr || ! in->setPosition (entry.fileOffset))
        return false;

    entry.item = new ProjectItem (engine, ProjectItemID (projectID, (std::uint32_t) entry.localItemID), *in);
    return true;
}

bool Project::loadAllProjectItems() const
{
    QUORVALEN_CRASH_TRACER_NAMED ("loadAllProjectItems");
    const juce::ScopedLock sl (lock);

    for (auto& entry : itemEntries)
        if (entry.item == nullptr && ! loadProjectItem (entry))
            return false;

    return true;
}

ProjectItem::Ptr Project::getLoadedItem (int index) const
{
    const juce::ScopedLock sl (lock);

    if (! juce::isPositiveAndBelow (index, itemEntries.size()))
        return {};

    auto& entry = itemEntries.getReference (index);

    if (entry.item == nullptr)
        loadProjectItem (entry);

    return entry.item;
}

//==============================================================================
bool Project::save()
{
    QUORVALEN_CRASH_TRACER_NAMED ("save");

    if (projectID == 0 || readOnly)
        return false;

    if (! changedSinceSaved)
        return true;

    const juce::ScopedLock sl (lock);
    loadAllProjectItems();

    changedSinceSaved = ! writeProjectFile();
    cancelPendingUpdate();
    return ! changedSinceSaved;
}

bool Project::writeProjectFile()
{
    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        return false;

    // The whole file goes to a temporary file beside the project file first, which
    // then replaces it, so a failed save never damages the project file.
    const auto temp = folder.getNonexistentChildFile ("temp", ".tmp", true);

    {
        juce::FileOutputStream out (temp, 32768);

        if (! out.openedOk())
            return false;

        out.write (projectFileMagic, 4);
        out.writeInt ((int) projectID);
        out.writeInt (0);
        out.writeInt (0);

        {
            const juce::ScopedLock pl (propertyLock);
            const auto& keys = properties.getAllKeys();
            const auto& values = properties.getAllValues();
            out.writeInt (keys.size());

            for (int i = 0; i < keys.size(); ++i)
            {
                out.writeString (keys[i]);
                out.writeInt ((int) values[i].getNumBytesAsUTF8() + 1);
                out.writeString (values[i]);
            }
        }

        for (auto& entry : itemEntries)
        {
            if (entry.item != nullptr)
            {
                entry.fileOffset = (int) out.getPosition();
                entry.item->writeToStream (out);
            }
        }

        itemIndexOffset = (int) out.getPosition();
        out.writeInt (itemEntries.size());

        for (auto& entry : itemEntries)
        {
            out.writeInt (entry.localItemID);
            out.writeInt (entry.fileOffset);
        }

        wordIndexOffset = (int) out.getPosition();

        // Words in ascending byte order, each with the items that use it, in item order.
        std::map<std::string, std::vector<int>> words;

        for (auto& entry : itemEntries)
        {
            if (entry.item == nullptr)
                continue;

            juce::StringArray texts;
            splitIntoWords (entry.item->getName(), texts);
            splitIntoWords (entry.item->getDescription().upToFirstOccurrenceOf ("|", false, false), texts);

            for (auto& text : texts)
            {
                auto key = wordIndexKey (text);

                if (key.empty() || isSearchStopWord (juce::String (key)))
                    continue;

                auto& ids = words[key];

                if ((ids.empty() || ids.back() != entry.localItemID) && (int) ids.size() < maxIdsPerWord)
                    ids.push_back (entry.localItemID);
            }
        }

        out.writeInt ((int) words.size());

        for (auto& [word, ids] : words)
        {
            out.writeString (juce::String (word));
            out.writeShort ((short) ids.size());

            for (auto id : ids)
                out.writeInt (id);
        }

        out.setPosition (8);
        out.writeInt (itemIndexOffset);
        out.writeInt (wordIndexOffset);
        out.flush();

        if (out.getStatus().failed())
        {
            out.flush();
            temp.deleteFile();
            return false;
        }
    }

    cachedReader.reset();

    if (replaceFileAtomically (temp, file) || replaceFileAtomically (temp, file))
        return true;

    temp.deleteFile();
    return false;
}

void Project::handleAsyncUpdate()
{
    save();
}

void Project::changed()
{
    changedSinceSaved = true;
    triggerAsyncUpdate();
    sendChangeMessage();
}

//==============================================================================
juce::String Project::getProjectProperty (const juce::String& name) const
{
    const juce::ScopedLock pl (propertyLock);
    return properties.getValue (name, {});
}

void Project::setProjectProperty (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock pl (propertyLock);
    properties.set (name, value);
    changed();
}

void Project::setDescription (const juce::String& text)
{
    setProjectProperty ("description", text.substring (0, maxDescriptionLength));
}

juce::Array<ProjectItemID> Project::getAllProjectItemIDs() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<ProjectItemID> ids;

    for (auto& entry : itemEntries)
        ids.add (ProjectItemID (projectID, (std::uint32_t) entry.localItemID));

    return ids;
}

//==============================================================================
ProjectItemID Project::createNewItemID() const
{
    const juce::ScopedLock sl (lock);

    for (;;)
    {
        const auto id = ProjectItemID::makeNew (projectID);
        bool used = id.getItemID() == 0;

        for (auto& entry : itemEntries)
            used = used || (std::uint32_t) entry.localItemID == id.getItemID();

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

        ItemEntry entry;
        entry.localItemID = (int) item->getID().getItemID();
        entry.item = item;

        if (atFront)
            itemEntries.insert (0, entry);
        else
            itemEntries.add (entry);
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

    for (int i = itemEntries.size(); --i >= 0;)
        if ((std::uint32_t) itemEntries.getReference (i).localItemID == id.getItemID())
            return getLoadedItem (i);

    return {};
}

ProjectItem::Ptr Project::getProjectItemForFile (const juce::File& f) const
{
    // The items are tested outside the lock: resolving a path asks the project
    // manager, which has its own lock.
    for (int i = 0; i < getNumProjectItems(); ++i)
        if (auto item = getLoadedItem (i))
            if (item->isForFile (f))
                return item;

    return {};
}

int Project::getNumProjectItems() const
{
    const juce::ScopedLock sl (lock);
    return itemEntries.size();
}

ProjectItem::Ptr Project::getProjectItemAt (int index) const
{
    return getLoadedItem (index);
}

} // namespace quorvalen::engine
