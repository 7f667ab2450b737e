#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/FileDragList.h"
#include "engine/utilities/FileUtilities.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("getNonExistentSiblingWithIncrementedNumberSuffix: counts up a number at the end of the name")
{
    ScopedTempFolder temp;
    auto make = [&] (const char* name) { REQUIRE (temp.folder.getChildFile (name).replaceWithText ("x")); };

    make ("Take.wav");
    make ("Take 1.wav");
    make ("Take 12.wav");
    make ("Take12.wav");
    make ("Take #3.wav");
    make ("Take-3.wav");
    make ("Loop 7");

    struct Case { const char* existing; const char* expected; };
    const Case cases[] = {
        { "Take.wav",    "Take 2.wav" },     // Take 1.wav exists too
        { "Take 12.wav", "Take 13.wav" },
        { "Take12.wav",  "Take 13.wav" },    // the digits come off and a space goes in
        { "Take #3.wav", "Take 4.wav" },     // the hash sign is not a legal name character
        { "Take-3.wav",  "Take- -2.wav" },   // "-3" reads as minus three
        { "Loop 7",      "Loop 8" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.existing);
        const auto result = getNonExistentSiblingWithIncrementedNumberSuffix (temp.folder.getChildFile (c.existing), false);
        CHECK (result == temp.folder.getChildFile (c.expected));
        CHECK_FALSE (result.exists());
    }

    CHECK (getNonExistentSiblingWithIncrementedNumberSuffix (temp.folder.getChildFile ("Take 12.wav"), true)
            == temp.folder.getChildFile ("Take #13.wav"));
}

TEST_CASE ("getNonExistentSiblingWithIncrementedNumberSuffix: missing files and folders come back unchanged")
{
    ScopedTempFolder temp;
    const auto missing = temp.folder.getChildFile ("Nothing.wav");

    CHECK (getNonExistentSiblingWithIncrementedNumberSuffix (missing, false) == missing);
    CHECK (getNonExistentSiblingWithIncrementedNumberSuffix (temp.folder, false) == temp.folder);
    CHECK (getNonExistentSiblingWithIncrementedNumberSuffix (juce::File(), false) == juce::File());
}

TEST_CASE ("FileDragList: carries the paths in order and lives as long as its holders")
{
    const juce::StringArray paths ("/a/one.wav", "/b/two.mid", "/c/three.ogg");
    FileDragList::Ptr held;

    {
        auto description = FileDragList::create (paths, FileDragList::alternativeLayout);
        held = FileDragList::fromDragDescription (description);
        REQUIRE (held != nullptr);
        CHECK (held->files == paths);
        CHECK (held->preferredLayout == FileDragList::alternativeLayout);
        CHECK (held->getReferenceCount() == 2);
    }

    CHECK (held->getReferenceCount() == 1);
    CHECK (FileDragList::fromDragDescription (juce::var ("not a list")) == nullptr);
}
