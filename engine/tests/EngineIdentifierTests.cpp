#include "engine/model/edit/EngineIdentifiers.h"

#include <doctest/doctest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <vector>

using namespace quorvalen::engine;

namespace
{
    struct TableEntry
    {
        const juce::Identifier* id;
        const char* declaredText;
    };

    std::vector<TableEntry> wholeTable()
    {
        std::vector<TableEntry> entries;
       #define QUORVALEN_COLLECT_ENTRY(name, text) entries.push_back ({ &IDs::name, text });
        QUORVALEN_ENGINE_IDENTIFIERS (QUORVALEN_COLLECT_ENTRY)
       #undef QUORVALEN_COLLECT_ENTRY
        return entries;
    }

    // File-scope objects made from the table during static initialisation see the
    // constants already made, since the table comes first in this unit.
    const juce::Identifier copiedBeforeMain = IDs::EDIT;
    const juce::Identifier textCopiedBeforeMain = IDs::TEXT;
}

TEST_CASE ("Identifier table: every constant holds its own text, once")
{
    auto entries = wholeTable();
    std::set<juce::String> texts;
    int upperCase = 0;

    for (auto& e : entries)
    {
        CHECK (e.id->toString() == juce::String (e.declaredText));
        texts.insert (e.id->toString());

        if (e.id->toString().containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
            ++upperCase;
        else
            CHECK_MESSAGE (juce::CharacterFunctions::isLowerCase (e.id->toString()[0]), e.declaredText);
    }

    CHECK (entries.size() == 652);
    CHECK (texts.size() == entries.size());
    CHECK (upperCase == 143);
}

TEST_CASE ("Identifier table: exceptions and stored misspellings")
{
    CHECK (IDs::TEXT.toString() == "__TEXT");
    CHECK (IDs::arpStle.toString() == "arpStle");
    CHECK (IDs::chosusSpeed.toString() == "chosusSpeed");
    CHECK (IDs::chrousWidth.toString() == "chrousWidth");
    CHECK (IDs::chosusSpeed != juce::Identifier ("chorusSpeed"));

    // Written and read back through a file, the misspelt names survive unchanged.
    juce::ValueTree plugin ("PLUGIN");
    plugin.setProperty (IDs::chosusSpeed, 0.25, nullptr);
    plugin.setProperty (IDs::chrousWidth, 0.5, nullptr);
    auto restored = juce::ValueTree::fromXml (plugin.toXmlString());
    CHECK ((double) restored[IDs::chosusSpeed] == doctest::Approx (0.25));
    CHECK ((double) restored[IDs::chrousWidth] == doctest::Approx (0.5));
    CHECK (! restored.hasProperty ("chorusSpeed"));
}

TEST_CASE ("Identifier table: case-only pairs never match each other")
{
    const std::pair<const juce::Identifier*, const juce::Identifier*> pairs[] =
    {
        { &IDs::ROOT, &IDs::root }, { &IDs::ACTIVE, &IDs::active }, { &IDs::PROJECT, &IDs::project },
        { &IDs::name, &IDs::NAME }, { &IDs::bus, &IDs::BUS }, { &IDs::channel, &IDs::CHANNEL },
        { &IDs::INPUTDEVICE, &IDs::inputDevice }, { &IDs::TRACK, &IDs::track }, { &IDs::PITCH, &IDs::pitch },
        { &IDs::RACK, &IDs::rack }, { &IDs::LAYOUT, &IDs::layout }, { &IDs::device, &IDs::DEVICE },
        { &IDs::PATTERN, &IDs::pattern }, { &IDs::CHANNELS, &IDs::channels }, { &IDs::note, &IDs::NOTE },
        { &IDs::groove, &IDs::GROOVE }, { &IDs::sequence, &IDs::SEQUENCE }, { &IDs::warpTime, &IDs::WARPTIME },
        { &IDs::TAGS, &IDs::tags }, { &IDs::quantisation, &IDs::QUANTISATION }, { &IDs::data, &IDs::DATA },
        { &IDs::PROGRESSION, &IDs::progression }
    };

    for (auto& [a, b] : pairs)
    {
        CHECK (*a != *b);
        CHECK (a->toString().equalsIgnoreCase (b->toString()));
    }

    // A node of type "name" is not a NAME node, and NAME never finds a "name" property.
    juce::ValueTree node (IDs::name);
    node.setProperty (IDs::name, "x", nullptr);
    CHECK (! node.hasType (IDs::NAME));
    CHECK (! node.hasProperty (IDs::NAME));
    CHECK (node.hasProperty (IDs::name));
}

TEST_CASE ("Identifier table: identifiers read from a file equal the constants")
{
    CHECK (copiedBeforeMain == IDs::EDIT);
    CHECK (textCopiedBeforeMain.toString() == "__TEXT");

    auto xml = juce::parseXML ("<EDIT projectID=\"1/2\"><TRACK name=\"a\"/></EDIT>");
    REQUIRE (xml != nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);

    CHECK (tree.getType() == IDs::EDIT);
    CHECK (tree.getChild (0).getType() == IDs::TRACK);
    CHECK (tree.getChild (0).getPropertyName (0) == IDs::name);
    CHECK (juce::Identifier (juce::String ("ED") + "IT") == IDs::EDIT);
}
