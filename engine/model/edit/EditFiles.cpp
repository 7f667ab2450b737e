#include "engine/model/edit/EditFiles.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/OldEditConversion.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/FileUtilities.h"
#include "engine/utilities/UIBehaviour.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace quorvalen::engine
{

namespace
{
    juce::ValueTree readBinaryEditTree (const juce::File& file)
    {
        juce::FileInputStream fileStream (file);

        if (! fileStream.openedOk())
            return {};

        // The tree is read in many small pieces: buffer them.
        juce::BufferedInputStream in (fileStream, 65536);
        auto tree = juce::ValueTree::readFromStream (in);

        if (! tree.isValid() || ! tree.hasType (IDs::EDIT))
            return {};

        if (auto xml = tree.createXml())
        {
            OldEditConversion::convert (*xml);
            return juce::ValueTree::fromXml (*xml);
        }

        return tree;
    }
}

//==============================================================================
juce::ValueTree readEditStateFromFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return {};

    juce::ValueTree tree;

    if (auto xml = juce::parseXML (file))
    {
        OldEditConversion::convert (*xml);
        tree = juce::ValueTree::fromXml (*xml);
    }

    if (! tree.isValid())
        tree = readBinaryEditTree (file);

    if (! tree.isValid() || ! tree.hasType (IDs::EDIT))
        return {};

    return tree;
}

juce::ValueTree loadEditFromFile (Engine& engine, const juce::File& file, ProjectItemID id)
{
    juce::ValueTree tree;

    if (file.existsAsFile() && file.getSize() > 0)
    {
        tree = readEditStateFromFile (file);

        if (! tree.isValid())
            return {};
    }
    else
    {
        tree = juce::ValueTree (IDs::EDIT);
        tree.setProperty (IDs::appVersion, engine.getPropertyStorage().getApplicationVersion(), nullptr);
    }

    tree.setProperty (IDs::projectID, id.toString(), nullptr);
    return tree;
}

std::unique_ptr<Edit> createEditFromState (Engine& engine, const juce::ValueTree& tree,
                                           std::function<juce::File()> editFileProvider,
                                           Edit::EditRole role, LoadContext* loadContext)
{
    if (! tree.isValid())
        return {};

    auto id = ProjectItemID::fromString (tree[IDs::projectID].toString());

    if (! id.isValid())
        id = createNewProjectItemID();

    Edit::Options options (engine, tree, id, role);
    options.numUndoLevelsToStore = 30;
    options.editFileProvider = std::move (editFileProvider);
    options.loadContext = loadContext;
    return Edit::createEdit (std::move (options));
}

std::unique_ptr<Edit> loadEditFromFile (Engine& engine, const juce::File& file, Edit::EditRole role)
{
    return createEditFromState (engine, loadEditFromFile (engine, file, ProjectItemID()),
                                [file] { return file; }, role);
}

std::unique_ptr<Edit> createEmptyEdit (Engine& engine, const juce::File& file)
{
    const auto id = createNewProjectItemID();
    Edit::Options options (engine, loadEditFromFile (engine, juce::File(), id), id, Edit::editing);
    options.editFileProvider = [file] { return file; };
    return Edit::createEdit (std::move (options));
}

bool writeEditStateToFile (const juce::ValueTree& state, const juce::File& file, EditFileFormat format)
{
    if (! state.isValid() || file == juce::File() || file.isDirectory() || ! file.hasWriteAccess())
        return false;

    const auto temp = file.getSiblingFile ("." + file.getFileName())
                          .getNonexistentSibling (false)
                          .withFileExtension (".partial");

    {
        juce::FileOutputStream out (temp, 16384);

        if (! out.openedOk())
            return false;

        if (format == EditFileFormat::xml)
        {
            auto xml = state.createXml();

            if (xml == nullptr)
            {
                out.flush();
                temp.deleteFile();
                return false;
            }

            xml->writeTo (out, juce::XmlElement::TextFormat());
        }
        else
        {
            state.writeToStream (out);
        }

        out.flush();

        if (out.getStatus().failed())
        {
            temp.deleteFile();
            return false;
        }
    }

    if (! replaceFileAtomically (temp, file))
    {
        temp.deleteFile();
        return false;
    }

    return true;
}

//==============================================================================
ThreadedEditFileWriter::ThreadedEditFileWriter() : juce::Thread ("TemporyFileWriter") {}

ThreadedEditFileWriter::~ThreadedEditFileWriter()
{
    flushPendingWrites();
    stopThread (10000);
}

void ThreadedEditFileWriter::wake()
{
    wakeUp.signal();

    if (! isThreadRunning())
        startThread();
}

void ThreadedEditFileWriter::writeInBackground (const juce::ValueTree& stateCopy, const juce::File& file)
{
    {
        const juce::ScopedLock sl (lock);
        queue.push_back ({ stateCopy, file });
    }

    wake();
}

bool ThreadedEditFileWriter::hasPendingWrites() const
{
    const juce::ScopedLock sl (lock);
    return ! queue.empty();
}

void ThreadedEditFileWriter::flushPendingWrites()
{
    if (! hasPendingWrites())
        return;

    wake();

    while (hasPendingWrites())
        juce::Thread::sleep (50);
}

void ThreadedEditFileWriter::run()
{
    while (! threadShouldExit())
    {
        Entry next;

        {
            const juce::ScopedLock sl (lock);

            if (! queue.empty())
                next = queue.front();
        }

        if (! next.state.isValid() && next.file == juce::File())
        {
            wakeUp.wait (1000);
            continue;
        }

        // Written beside the target and renamed over it, like every edit file.
        writeEditStateToFile (next.state, next.file, EditFileFormat::binary);

        // The entry stops counting as pending only once its file is written.
        const juce::ScopedLock sl (lock);
        queue.erase (queue.begin());
    }
}

//==============================================================================
namespace
{
    struct SharedEditFileRecords
    {
        juce::CriticalSection lock;
        juce::ReferenceCountedArray<SharedEditFileDataCache::Data> records;
    };

    SharedEditFileRecords& getSharedEditFileRecords()
    {
        static SharedEditFileRecords records;
        return records;
    }
}

SharedEditFileDataCache::SharedEditFileDataCache (Edit& edit)
{
    auto& shared = getSharedEditFileRecords();
    const juce::ScopedLock sl (shared.lock);

    for (auto* d : shared.records)
        if (d->edit == &edit)
            data = d;

    if (data == nullptr)
    {
        data = new Data();
        data->edit = &edit;
        data->lastSaveTime = juce::Time::currentTimeMillis();
        data->snapshot = EditSnapshot::getEditSnapshot (edit.engine, edit.getProjectItemID());
        shared.records.add (data.get());
    }
}

SharedEditFileDataCache::~SharedEditFileDataCache()
{
    auto& shared = getSharedEditFileRecords();
    const juce::ScopedLock sl (shared.lock);
    data = nullptr;

    // A record that only the list still holds belongs to no live object any more.
    for (int i = shared.records.size(); --i >= 0;)
        if (shared.records.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            shared.records.remove (i);
}

//==============================================================================
EditFileOperations::EditFileOperations (Edit& e)
    : edit (e), state (e.state), sharedData (std::make_unique<SharedEditFileDataCache> (e))
{
    lastSaveTime = &sharedData->getData().lastSaveTime;
    snapshot = &sharedData->getData().snapshot;
}

EditFileOperations::~EditFileOperations() = default;

juce::String EditFileOperations::getProjectItemName() const
{
    if (auto item = edit.engine.getProjectManager().getProjectItem (edit.getProjectItemID()))
        return item->getName();

    return {};
}

void EditFileOperations::refreshSnapshot()
{
    auto s = *snapshot;

    if (s == nullptr)
        return;

    s->refreshFromState();
    s->listeners.call ([&s] (EditSnapshot::Listener& l) { l.editChanged (*s); });
}

void EditFileOperations::updateProjectItemLength()
{
    if (auto item = edit.engine.getProjectManager().getProjectItem (edit.getProjectItemID()))
    {
        const auto editLength = edit.getLength().inSeconds();

        if (std::abs (item->getLength() - editLength) > 0.001)
        {
            item->setLength (editLength);
            item->changed();
        }
    }
}

juce::File EditFileOperations::getTempVersionFile (const juce::File& editFile)
{
    if (editFile == juce::File())
        return {};

    return editFile.getSiblingFile (".tmp_" + editFile.getFileNameWithoutExtension());
}

bool EditFileOperations::writeToFile (const juce::File& file, bool inBackground)
{
    if (! inBackground)
    {
        // Only an application has a cursor to show.
        const bool showCursor = juce::JUCEApplicationBase::getInstance() != nullptr;

        if (showCursor)
            juce::MouseCursor::showWaitCursor();

        // An older queued temporary version must not land after this write.
        sharedData->getWriter().flushPendingWrites();

        if (showCursor)
            juce::MouseCursor::hideWaitCursor();
    }

    if (! file.hasWriteAccess() || file.isDirectory())
        return false;

    if (inBackground)
    {
        sharedData->getWriter().writeInBackground (state.createCopy(), file);
        return false;
    }

    edit.flushState();

    // The summary follows what is being written, whatever the outcome of the write.
    if (auto s = *snapshot)
    {
        s->state = s->state.getReferenceCount() <= 1 ? state : state.createCopy();
        s->length = edit.getLength().inSeconds();
    }

    if (! writeEditStateToFile (state, file, EditFileFormat::xml))
        return false;

    *lastSaveTime = juce::Time::currentTimeMillis();
    return true;
}

bool EditFileOperations::saveTempVersion (bool force)
{
    if (! force && ! edit.hasChangedSinceSaved())
        return true;

    const auto temp = getTempVersionFile (edit.getEditFile());

    if (temp == juce::File())
        return false;

    return writeToFile (temp, ! force);
}

bool EditFileOperations::save (bool warnOnFailure, bool evenIfUnchanged, bool askToDiscard)
{
    lastError = {};
    const auto editFile = edit.getEditFile();

    if (editFile == juce::File())
    {
        lastError = TRANS ("This edit has no file to save to");
        return false;
    }

    const auto temp = getTempVersionFile (editFile);

    if (! saveTempVersion (true))
        return reportEditWriteFailure (temp, warnOnFailure);

    if (evenIfUnchanged || edit.hasChangedSinceSaved())
    {
        if (auto project = edit.engine.getProjectManager().getProjectForEdit (edit))
            project->sendChangeMessage();

        if (askToDiscard)
        {
            auto message = TRANS ("Do you want to save your changes to \"XNMX\" before closing it?")
                               .replace ("XNMX", getProjectItemName());
            const auto answer = edit.engine.getUIBehaviour().showYesNoCancelAlertBox (TRANS ("Closing Edit"), message,
                                                                                      TRANS ("Save"),
                                                                                      TRANS ("Discard changes"),
                                                                                      TRANS ("Cancel"));
            if (answer != 1)
            {
                temp.deleteFile();
                return answer == 2;
            }
        }

        refreshSnapshot();

        if (! replaceFileAtomically (temp, editFile))
            return reportEditWriteFailure (editFile, warnOnFailure);

        edit.engine.getEngineBehaviour().editSaved (edit, editFile);
    }

    temp.deleteFile();
    updateProjectItemLength();
    edit.resetChangedStatus();
    return true;
}

bool EditFileOperations::saveAs()
{
    const auto editFile = edit.getEditFile();
    const auto start = getNonExistentSiblingWithIncrementedNumberSuffix (editFile, false);

    const auto chosen = edit.engine.getUIBehaviour().browseForFileToSave (TRANS ("Save As") + "...", start,
                                                                         juce::String ("*") + editFileSuffix);
    if (chosen == juce::File())
        return false;

    return saveAs (chosen, true);
}

bool EditFileOperations::saveAs (const juce::File& chosen, bool warnOnFailure)
{
    lastError = {};
    const auto target = chosen.withFileExtension (editFileSuffix);

    // Paths are compared exactly: Linux file systems tell case apart.
    if (target == edit.getEditFile())
        return save (true, false, false);

    if (target.existsAsFile())
    {
        const auto message = TRANS ("The file XFNX already exists. Do you want to overwrite it?")
                                 .replace ("XFNX", "\n\n" + target.getFullPathName() + "\n\n");

        if (! edit.engine.getUIBehaviour().showOkCancelAlertBox (TRANS ("Save Edit") + "...", message,
                                                                 TRANS ("Overwrite"), TRANS ("Cancel")))
            return false;
    }

    if (edit.engine.getProjectManager().getProjectForEdit (edit) != nullptr)
        return saveAsIntoProject (target);

    // Not in a project: the edit is written beside its own file (or beside the chosen
    // one when it has none) and moved to the chosen file; its own file stays as it is.
    const auto ownFile = edit.getEditFile();
    juce::File temp;
    bool written = false;

    if (ownFile != juce::File())
    {
        temp = getTempVersionFile (ownFile);
        written = saveTempVersion (true);
    }
    else
    {
        temp = getTempVersionFile (target);
        written = writeToFile (temp, false);
    }

    if (! written)
        return reportEditWriteFailure (temp, warnOnFailure);

    refreshSnapshot();

    if (target.isDirectory() || ! replaceFileAtomically (temp, target))
    {
        temp.deleteFile();
        return reportEditWriteFailure (target, warnOnFailure);
    }

    edit.resetChangedStatus();
    edit.engine.getEngineBehaviour().editSaved (edit, target);
    return true;
}

bool EditFileOperations::saveAsIntoProject (const juce::File& target)
{
    auto& pm = edit.engine.getProjectManager();
    auto project = pm.getProjectForEdit (edit);
    auto oldItem = pm.getProjectItem (edit.getProjectItemID());

    if (project == nullptr || oldItem == nullptr)
        return false;

    if (! target.existsAsFile() && ! target.create().wasOk())
        return false;

    const auto newName = target.getFileNameWithoutExtension();
    auto newItem = project->createNewItem (target, oldItem->getType(), newName,
                                           oldItem->getDescription().upToFirstOccurrenceOf ("|", false, false),
                                           oldItem->getCategory(), true);
    if (newItem == nullptr)
        return false;

    const auto oldTemp = getTempVersionFile (edit.getEditFile());

    newItem->copyNameAndDescriptionFrom (*oldItem);
    newItem->setName (newName, 2);

    // From here on the edit's file retriever gives the new item's file.
    edit.setProjectItemID (newItem->getID());
    *snapshot = EditSnapshot::getEditSnapshot (edit.engine, newItem->getID());

    const bool saved = save (true, true, false);

    if (saved)
        oldTemp.deleteFile();

    // Readers and thumbnails of the edit's sources pick up the new place.
    edit.sendSourceFileUpdate();
    return saved;
}

void EditFileOperations::deleteTempVersion()
{
    getTempVersionFile (edit.getEditFile()).deleteFile();
}

bool EditFileOperations::reportEditWriteFailure (const juce::File& file, bool warn)
{
    juce::Logger::writeToLog ("*** ERROR: Can't write to edit file: " + file.getFullPathName());

    lastError = TRANS ("Unable to save edit \"XEDTX\" to file: XFNX")
                    .replace ("XEDTX", getProjectItemName())
                    .replace ("XFNX", file.getFullPathName());

    if (! file.hasWriteAccess())
        lastError << "\n\n(" << TRANS ("File or directory is read-only") << ")";

    if (! warn)
        return false;

    return edit.engine.getUIBehaviour().showOkCancelAlertBox (TRANS ("Save edit"), lastError,
                                                              TRANS ("Carry on anyway"), TRANS ("Cancel"));
}

} // namespace quorvalen::engine
