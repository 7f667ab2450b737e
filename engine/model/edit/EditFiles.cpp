#include "engine/model/edit/EditFiles.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/OldEditConversion.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"

#include <cstdio>

namespace quorvalen::engine
{

namespace
{
    // rename() replaces the target in one step on the same file system.
    bool replaceFileAtomically (const juce::File& source, const juce::File& target)
    {
        return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }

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
EditFileOperations::EditFileOperations (Edit& e)
    : edit (e), snapshot (EditSnapshot::getEditSnapshot (e.engine, e.getProjectItemID()))
{
}

juce::String EditFileOperations::getProjectItemName() const
{
    if (auto item = edit.engine.getProjectManager().getProjectItem (edit.getProjectItemID()))
        return item->getName();

    return {};
}

void EditFileOperations::refreshSnapshot()
{
    if (snapshot == nullptr)
        return;

    snapshot->refreshFromState();
    snapshot->listeners.call ([this] (EditSnapshot::Listener& l) { l.editChanged (*snapshot); });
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

bool EditFileOperations::writeToFile (const juce::File& file, EditFileFormat format)
{
    if (! file.hasWriteAccess() || file.isDirectory())
        return false;

    if (format == EditFileFormat::xml)
        edit.flushState();

    // The summary follows what is being written, whatever the outcome of the write.
    if (snapshot != nullptr)
    {
        snapshot->state = snapshot->state.getReferenceCount() <= 1 ? edit.state : edit.state.createCopy();
        snapshot->length = edit.getLength().inSeconds();
    }

    if (! writeEditStateToFile (edit.state, file, format))
        return false;

    lastSaveTime = juce::Time::currentTimeMillis();
    return true;
}

bool EditFileOperations::saveTempVersion (bool force)
{
    if (! force && ! edit.hasChangedSinceSaved())
        return true;

    const auto temp = getTempVersionFile (edit.getEditFile());

    if (temp == juce::File())
        return false;

    return writeToFile (temp, force ? EditFileFormat::xml : EditFileFormat::binary);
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
    edit.resetChangedStatus();
    updateProjectItemLength();
    return true;
}

bool EditFileOperations::saveAs (const juce::File& chosen, bool warnOnFailure)
{
    lastError = {};
    const auto target = chosen.withFileExtension (editFileSuffix);

    // Paths are compared exactly: Linux file systems tell case apart.
    if (target == edit.getEditFile())
        return save (true, false, false);

    if (target.isDirectory())
        return reportEditWriteFailure (target, warnOnFailure);

    const auto temp = getTempVersionFile (target);

    if (! writeToFile (temp, EditFileFormat::xml))
        return reportEditWriteFailure (temp, warnOnFailure);

    if (! replaceFileAtomically (temp, target))
    {
        temp.deleteFile();
        return reportEditWriteFailure (target, warnOnFailure);
    }

    refreshSnapshot();
    edit.resetChangedStatus();
    edit.engine.getEngineBehaviour().editSaved (edit, target);
    return true;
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
