#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    /** A generator that counts its calls and hands out 500, 501, ... */
    struct CountingGenerator
    {
        std::shared_ptr<int> calls = std::make_shared<int> (0);

        EditItemID::IDGenerator get() const
        {
            auto c = calls;
            return [c] { return EditItemID::fromRawID (500 + (std::uint64_t) (*c)++); };
        }
    };

    juce::ValueTree node (const char* type, std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree v (type);

        for (auto& [name, value] : props)
            v.setProperty (name, value, nullptr);

        return v;
    }
}

TEST_CASE ("Item ID walks: collecting the IDs of a tree")
{
    // Root properties first, then children depth first; "groupID" counts, zero and
    // non-numbers do not, and a differently spelt "ID" or "GroupId" is no ID.
    auto root = node ("EDIT", { { "id", (juce::int64) 10 }, { "ID", 99 }, { "groupID", "12" } });
    auto track = node ("TRACK", { { "id", 20 }, { "GroupId", 98 } });
    track.appendChild (node ("AUDIOCLIP", { { "id", 0 }, { "groupID", 21 } }), nullptr);
    track.appendChild (node ("AUDIOCLIP", { { "id", "abc" }, { "source", 97 } }), nullptr);
    root.appendChild (track, nullptr);
    root.appendChild (node ("TRACK", { { "id", (juce::int64) 0x7fffffff12345678 } }), nullptr);

    std::vector<juce::int64> ids { 1 };
    collectItemIDs (root, ids);
    CHECK (ids == std::vector<juce::int64> { 1, 10, 12, 20, 21, 0x7fffffff12345678 });
}

TEST_CASE ("Item ID walks: XML map")
{
    auto xml = juce::parseXML (R"(<EDIT id="7" groupID="">
                                     <TRACK id="8" Id="9"><CLIP id="7" groupID="3"/></TRACK>
                                     <TRACK id="3"/>
                                   </EDIT>)");
    REQUIRE (xml != nullptr);

    CountingGenerator gen;
    EditItemID::IDMap map;
    map["8"] = {};                                 // present but null: gets filled
    map["42"] = EditItemID::fromRawID (4242);      // already mapped: left alone

    buildIDMapForXml (*xml, map, gen.get());

    // One new ID per distinct text, in the order the texts are first met.
    CHECK (*gen.calls == 3);
    CHECK (map.size() == 4);
    CHECK (map["7"].getRawID() == 500);
    CHECK (map["8"].getRawID() == 501);
    CHECK (map["3"].getRawID() == 502);
    CHECK (map["42"].getRawID() == 4242);
    CHECK (map.count ("9") == 0);
    CHECK (map.count ("") == 0);
}

TEST_CASE ("Item ID walks: tree map with fixed IDs")
{
    const FixedIDMap fixed {
        { EditItemID::fromRawID (5), EditItemID::fromRawID (9005) },
        { EditItemID::fromRawID (6), EditItemID() },               // listed as null: gets a new ID
        { EditItemID::fromRawID (0), EditItemID::fromRawID (9000) }, // what texts without digits read as
    };

    SUBCASE ("single values")
    {
        struct Case { juce::var value; const char* key; std::uint64_t expected; };
        const Case cases[] = {
            { 5, "5", 9005 },
            { "  +5", "  +5", 9005 },     // blanks and a sign are read like strtoll does
            { "5x", "5x", 9005 },          // reading stops at the first non-digit
            { 6, "6", 500 },
            { 7, "7", 500 },
            { "junk", "junk", 9000 },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.key);
            CountingGenerator gen;
            EditItemID::IDMap map;
            addIDMapEntry (map, &fixed, gen.get(), c.value);
            REQUIRE (map.count (c.key) == 1);
            CHECK (map[c.key].getRawID() == c.expected);
        }

        CountingGenerator gen;
        EditItemID::IDMap map;
        addIDMapEntry (map, &fixed, gen.get(), juce::String());
        addIDMapEntry (map, &fixed, gen.get(), juce::var());
        CHECK (map.empty());
        CHECK (*gen.calls == 0);

        // Without a fixed map every value draws from the generator, once per text.
        addIDMapEntry (map, nullptr, gen.get(), 5);
        addIDMapEntry (map, nullptr, gen.get(), "5");
        CHECK (map["5"].getRawID() == 500);
        CHECK (*gen.calls == 1);
    }

    SUBCASE ("whole tree")
    {
        auto root = node ("TRACK", { { "id", 5 }, { "groupID", 6 } });
        root.appendChild (node ("CLIP", { { "id", 6 }, { "Id", 1 }, { "groupID", "" } }), nullptr);
        root.appendChild (node ("CLIP", { { "id", 8 }, { "source", 2 } }), nullptr);

        CountingGenerator gen;
        EditItemID::IDMap map;
        buildIDMapForTree (root, map, &fixed, gen.get());

        CHECK (map.size() == 3);
        CHECK (map["5"].getRawID() == 9005);
        CHECK (map["6"].getRawID() == 500);
        CHECK (map["8"].getRawID() == 501);
        CHECK (*gen.calls == 2);
    }
}

TEST_CASE ("Item ID walks: renumbering uses the walks' maps")
{
    // Two elements sharing an old ID get the same new one, and the reference that
    // pointed at it follows.
    auto xml = juce::parseXML (R"(<EDIT><TRACK id="3"/><CLIP groupID="3"/><PLUGIN id="4" sourceTrack="3"/></EDIT>)");
    REQUIRE (xml != nullptr);

    CountingGenerator gen;
    EditItemID::remapIDs (*xml, gen.get());

    CHECK (*gen.calls == 2);
    CHECK (xml->getChildElement (0)->getStringAttribute ("id") == "500");
    CHECK (xml->getChildElement (1)->getStringAttribute ("groupID") == "500");
    CHECK (xml->getChildElement (2)->getStringAttribute ("id") == "501");
    CHECK (xml->getChildElement (2)->getStringAttribute ("sourceTrack") == "500");
}
