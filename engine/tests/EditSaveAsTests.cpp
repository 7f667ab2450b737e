#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/UIBehaviour.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Answers the save dialogues as a test scripts them and keeps what was asked. */
    struct ScriptedSaveUI : public UIBehaviour
    {
        juce::File browseForFileToSave (const juce::String& title, const juce::File& start,
                                        const juce::String& patterns) override
        {
            asked.add ("browse: " + title + " | " + start.getFileName() + " | " + patterns);
            return fileToChoose;
        }

        bool showOkCancelAlertBox (const juce::String& title, const juce::String& message,
                                   const juce::String& ok, const juce::String&) override
        {
            asked.add (title + ": " + message + " [" + ok + "]");
            return answerOk;
        }

        int showYesNoCancelAlertBox (const juce::String& title, const juce::String& message,
                                     const juce::String&, const juce::String&, const juce::String&) override
        {
            asked.add (title + ": " + message);
            return yesNoAnswer;
        }

        void showBubbleMessage (const juce::String&) override   {}
        void showWarningMessage (const juce::String&) override  {}

        juce::File fileToChoose;
        bool answerOk = true;
        int yesNoAnswer = 1;
        juce::StringArray asked;
    };

    struct SaveFixture
    {
        ScopedTempFolder temp;
        ScriptedSaveUI* ui = new ScriptedSaveUI();
        std::unique_ptr<Engine> engine = std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder),
                                                                   std::unique_ptr<UIBehaviour> (ui),
                                                                   std::make_unique<HeadlessEngineBehaviour>());
        juce::File ownFile = temp.folder.getChildFile ("Own.quorvalenedit");

        /** A changed edit saved to its own file once. */
        std::unique_ptr<Edit> makeSavedEdit()
        {
            auto edit = createEmptyEdit (*engine, ownFile);
            REQUIRE (edit != nullptr);
            edit->markAsChanged();
            EditFileOperations ops (*edit);
            REQUIRE (ops.save (false, true, false));
            return edit;
        }
    };
}

TEST_CASE_FIXTURE (SaveFixture, "Saving edits: save-as asks for a file and writes the edit there")
{
    auto edit = makeSavedEdit();
    const auto ownBefore = ownFile.loadFileAsString();

    SUBCASE ("a name without extension gets the edit extension; the edit keeps its own file")
    {
        ui->fileToChoose = temp.folder.getChildFile ("Copy");
        edit->markAsChanged();

        EditFileOperations ops (*edit);
        CHECK (ops.saveAs());
        CHECK (ui->asked == juce::StringArray ("browse: Save As... | Own 1.quorvalenedit | *.quorvalenedit"));

        const auto copy = temp.folder.getChildFile ("Copy.quorvalenedit");
        CHECK (readEditStateFromFile (copy).hasType (IDs::EDIT));
        CHECK (edit->getEditFile() == ownFile);
        CHECK (ownFile.loadFileAsString() == ownBefore);
        CHECK_FALSE (edit->hasChangedSinceSaved());
        CHECK_FALSE (EditFileOperations::getTempVersionFile (ownFile).exists());
    }

    SUBCASE ("cancelling the dialogue writes nothing")
    {
        ui->fileToChoose = juce::File();
        EditFileOperations ops (*edit);
        CHECK_FALSE (ops.saveAs());
        juce::Array<juce::File> files;
        temp.folder.findChildFiles (files, juce::File::findFiles, false, "*.quorvalenedit");
        CHECK (files.size() == 1);
    }

    SUBCASE ("an existing file is overwritten only when the user agrees")
    {
        const auto other = temp.folder.getChildFile ("Other.quorvalenedit");
        REQUIRE (other.replaceWithText ("keep me"));
        ui->fileToChoose = other;
        ui->answerOk = false;

        EditFileOperations ops (*edit);
        CHECK_FALSE (ops.saveAs());
        CHECK (other.loadFileAsString() == "keep me");
        REQUIRE (ui->asked.size() == 2);
        CHECK (ui->asked[1] == "Save Edit...: The file \n\n" + other.getFullPathName()
                                  + "\n\n already exists. Do you want to overwrite it? [Overwrite]");

        ui->answerOk = true;
        CHECK (ops.saveAs());
        CHECK (readEditStateFromFile (other).hasType (IDs::EDIT));
    }

    SUBCASE ("choosing the edit's own file is a plain save")
    {
        ui->fileToChoose = ownFile.withFileExtension ({});
        EditFileOperations ops (*edit);
        CHECK (ops.saveAs());
        CHECK (ui->asked.size() == 1); // no overwrite question for its own file
        CHECK (ownFile.loadFileAsString() == ownBefore);
    }
}

TEST_CASE_FIXTURE (SaveFixture, "Saving edits: save-as inside a project makes a new item and moves the edit to it")
{
    Project::Ptr project = new Project (*engine, 0x51, temp.folder.getChildFile ("Song.quorvalen"));
    auto& pm = engine->getProjectManager();
    pm.addOpenProject (project);

    REQUIRE (ownFile.replaceWithText ("<EDIT/>"));
    auto oldItem = project->createNewItem (ownFile, "edit", "Own", "notes", 1, false);
    REQUIRE (oldItem != nullptr);
    oldItem->setNamedProperty ("extra", "7");

    // The file retriever follows the edit's project item, as the application's does.
    Edit* editPtr = nullptr;
    juce::ValueTree state (IDs::EDIT);
    state.setProperty (IDs::projectID, oldItem->getID().toString(), nullptr);
    auto edit = createEditFromState (*engine, state, [&]
    {
        auto item = pm.getProjectItem (editPtr->getProjectItemID());
        return item != nullptr ? item->getSourceFile() : juce::File();
    }, Edit::editing);
    REQUIRE (edit != nullptr);
    editPtr = edit.get();
    REQUIRE (edit->getEditFile() == ownFile);

    // A temporary version of the old file is cleaned up once the new file is saved.
    REQUIRE (EditFileOperations::getTempVersionFile (ownFile).replaceWithText ("old temp"));

    const auto target = temp.folder.getChildFile ("Second take.quorvalenedit");
    EditFileOperations ops (*edit);
    REQUIRE (ops.saveAs (target, false));

    auto newItem = pm.getProjectItem (edit->getProjectItemID());
    REQUIRE (newItem != nullptr);
    CHECK (newItem != oldItem);
    CHECK (project->getProjectItemAt (0) == newItem);
    CHECK (newItem->getType() == "edit");
    CHECK (newItem->getName() == "Second take");
    CHECK (newItem->getDescription() == oldItem->getDescription());
    CHECK (edit->getEditFile() == target);
    CHECK (readEditStateFromFile (target).hasType (IDs::EDIT));
    CHECK (ownFile.loadFileAsString() == "<EDIT/>");
    CHECK_FALSE (EditFileOperations::getTempVersionFile (ownFile).exists());
    CHECK_FALSE (EditFileOperations::getTempVersionFile (target).exists());

    if (auto* snapshot = ops.getSnapshot())
        CHECK (snapshot->itemID == newItem->getID());

    pm.removeOpenProject (project.get());
}

TEST_CASE_FIXTURE (SaveFixture, "Saving edits: closing questions, shared records and the background writer")
{
    auto edit = makeSavedEdit();
    const auto ownBefore = ownFile.loadFileAsString();
    const auto temp = EditFileOperations::getTempVersionFile (ownFile);

    SUBCASE ("discarding or cancelling at close leaves the file and no temporary version")
    {
        for (int answer : { 2, 0 })
        {
            CAPTURE (answer);
            ui->yesNoAnswer = answer;
            edit->markAsChanged();
            EditFileOperations ops (*edit);
            CHECK (ops.save (false, false, true) == (answer == 2));
            CHECK (ui->asked[ui->asked.size() - 1].startsWith ("Closing Edit: Do you want to save your changes to \""));
            CHECK_FALSE (temp.exists());
            CHECK (ownFile.loadFileAsString() == ownBefore);
            CHECK (edit->hasChangedSinceSaved());
        }
    }

    SUBCASE ("objects of one edit share the time of the last save while any of them lives")
    {
        auto first = std::make_unique<EditFileOperations> (*edit);
        edit->markAsChanged();
        REQUIRE (first->save (false, true, false));
        const auto savedAt = first->getLastSaveTime();

        EditFileOperations second (*edit);
        CHECK (second.getLastSaveTime() == savedAt);
        first.reset();

        EditFileOperations third (*edit);
        CHECK (third.getLastSaveTime() == savedAt);
    }

    SUBCASE ("a queued temporary version is written before its writer goes away")
    {
        edit->markAsChanged();
        {
            EditFileOperations ops (*edit);
            CHECK_FALSE (ops.saveTempVersion (false));
        }

        juce::MemoryBlock m;
        REQUIRE (temp.loadFileAsData (m));
        CHECK (juce::ValueTree::readFromData (m.getData(), m.getSize()).hasType (IDs::EDIT));
    }

    SUBCASE ("an unchanged edit writes no temporary version")
    {
        EditFileOperations ops (*edit);
        CHECK (ops.saveTempVersion (false));
        CHECK_FALSE (temp.exists());
    }
}
