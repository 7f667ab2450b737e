#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    EditItemID::IDGenerator counterFrom (std::uint64_t first)
    {
        auto next = std::make_shared<std::uint64_t> (first);
        return [next] { return EditItemID::fromRawID ((*next)++); };
    }

    juce::Array<std::uint64_t> raw (const juce::Array<EditItemID>& ids)
    {
        juce::Array<std::uint64_t> r;
        for (auto& i : ids)
            r.add (i.getRawID());
        return r;
    }

    std::unique_ptr<juce::XmlElement> xml (const char* text)
    {
        auto e = juce::parseXML (juce::String (text));
        REQUIRE (e != nullptr);
        return e;
    }
}

TEST_CASE ("Edit item IDs: list texts")
{
    const struct { const char* text; juce::Array<std::uint64_t> ids; } parses[] =
    {
        { "12|34,56", { 12, 34, 56 } },
        { "", {} },
        { "1,,2", { 1, 0, 2 } },
        { "1, 2", { 1, 2 } },
        { "x,7", { 0, 7 } },
    };

    for (auto& p : parses)
    {
        CAPTURE (p.text);
        CHECK (raw (EditItemID::parseStringList (p.text)) == p.ids);
    }

    CHECK (EditItemID::listToString ({ EditItemID::fromRawID (12), EditItemID::fromRawID (34) }) == "12,34");
    CHECK (EditItemID::listToString ({ EditItemID::fromRawID (7) }) == "7");
    CHECK (EditItemID::listToString ({}) == "");
}

TEST_CASE ("Edit item IDs: which attributes refer to items")
{
    const struct { const juce::Identifier& type; const juce::Identifier& attribute; bool isReference; } cases[] =
    {
        { IDs::PLUGIN, IDs::source, true },
        { IDs::AUDIOCLIP, IDs::source, false },
        { IDs::CONTAINERCLIP, IDs::source, false },
        { IDs::COMPSECTION, IDs::track, true },
        { IDs::TRACK, IDs::track, false },
        { IDs::TRACK, IDs::id, false },
        { IDs::TRACK, IDs::groupID, false },
        { IDs::CONNECTION, IDs::src, true },
        { IDs::INPUTDEVICEDESTINATION, IDs::targetID, true },
        { IDs::TRACK, IDs::rackType, true },
        { IDs::TRACK, IDs::ghostTracks, false },
        { IDs::LFO, IDs::paramID, true },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.type.toString());
        CAPTURE (c.attribute.toString());
        CHECK (EditItemID::isIDReference (c.type, c.attribute) == c.isReference);
    }
}

TEST_CASE ("Edit item IDs: remapping list texts")
{
    EditItemID::IDMap table { { "5", EditItemID::fromRawID (1001) }, { "7", EditItemID::fromRawID (1002) } };

    CHECK (EditItemID::remapIDList ("5|7", table) == "1001,1002");
    CHECK (EditItemID::remapIDList ("5, 7", table) == "1001");
    CHECK (EditItemID::remapIDList ("9", table) == "");
    CHECK (EditItemID::remapIDList ("7,5,7", table) == "1002,1001,1002");
    CHECK (EditItemID::remapIDList ("", table) == "");
}

TEST_CASE ("Edit item IDs: renumbering an XML tree keeps references consistent")
{
    auto root = xml (R"(<TRACK id="5" ghostTracks="9|5" hiddenClips="6,99">
                          <AUDIOCLIP id="6" source="5" groupID="g1"/>
                          <MIDICLIP id="7" groupID="g1"/>
                          <PLUGIN id="8" source="6" sidechainSourceID="5"/>
                          <COMPSECTION track="5"/>
                          <INPUTDEVICEDESTINATION targetID="77"/>
                          <CONNECTION src="8" dst=""/>
                        </TRACK>)");

    EditItemID::remapIDs (*root, counterFrom (1001));

    CHECK (root->getStringAttribute ("id") == "1001");
    CHECK (root->getStringAttribute ("ghostTracks") == "1001");      // 9 is not in the tree
    CHECK (root->getStringAttribute ("hiddenClips") == "1002");

    auto* audio = root->getChildElement (0);
    CHECK (audio->getStringAttribute ("id") == "1002");
    CHECK (audio->getStringAttribute ("source") == "5");             // a clip's media, not an item
    CHECK (audio->getStringAttribute ("groupID") == "1003");
    CHECK (root->getChildElement (1)->getStringAttribute ("id") == "1004");
    CHECK (root->getChildElement (1)->getStringAttribute ("groupID") == "1003");

    auto* plugin = root->getChildElement (2);
    CHECK (plugin->getStringAttribute ("id") == "1005");
    CHECK (plugin->getStringAttribute ("source") == "1002");
    CHECK (plugin->getStringAttribute ("sidechainSourceID") == "5"); // not a reference attribute

    CHECK (root->getChildElement (3)->getStringAttribute ("track") == "1001");
    CHECK (root->getChildElement (4)->getStringAttribute ("targetID") == "77");
    CHECK (root->getChildElement (5)->getStringAttribute ("src") == "1005");
    CHECK (root->getChildElement (5)->getStringAttribute ("dst") == "");
}

TEST_CASE ("Edit item IDs: the XML hook sees every attribute after the built-in rules")
{
    auto root = xml (R"(<TRACK id="3" custom="3"/>)");
    juce::StringArray seen;

    EditItemID::externalXmlRemapHook = [&] (juce::XmlElement& e, const juce::Identifier& name, const EditItemID::IDMap& table)
    {
        seen.add (name.toString() + "=" + e.getStringAttribute (name));

        if (name == juce::Identifier ("custom"))
            if (auto found = table.find (e.getStringAttribute (name)); found != table.end())
                e.setAttribute (name, found->second.toString());
    };

    EditItemID::remapIDs (*root, counterFrom (50));
    EditItemID::externalXmlRemapHook = nullptr;

    CHECK (seen == juce::StringArray ("id=50", "custom=3"));
    CHECK (root->getStringAttribute ("custom") == "50");
}

TEST_CASE ("Edit item IDs: renumbering a state tree")
{
    juce::ValueTree track ("TRACK");
    track.setProperty (IDs::id, juce::int64 (5), nullptr);
    track.setProperty (IDs::lockedClips, "6|9", nullptr);
    juce::ValueTree clip ("MIDICLIP");
    clip.setProperty (IDs::id, "6", nullptr);
    juce::ValueTree dest ("INPUTDEVICEDESTINATION");
    dest.setProperty (IDs::targetID, juce::int64 (5), nullptr);
    dest.setProperty (IDs::sourceTrack, "40", nullptr);
    track.appendChild (clip, nullptr);
    track.appendChild (dest, nullptr);

    juce::UndoManager um;
    std::map<EditItemID, EditItemID> earlier { { EditItemID::fromRawID (6), EditItemID::fromRawID (600) } };
    EditItemID::remapIDs (track, &um, counterFrom (2000), &earlier);

    CHECK (EditItemID::fromID (track).getRawID() == 2000);
    CHECK (EditItemID::fromID (clip).getRawID() == 600);        // taken from the earlier remapping
    CHECK (track[IDs::lockedClips].toString() == "600");
    CHECK (EditItemID::fromProperty (dest, IDs::targetID).getRawID() == 2000);
    CHECK (dest[IDs::sourceTrack].toString() == "40");            // outside the subtree: untouched

    // The pairs are recorded, so a second remapping sharing the map agrees.
    CHECK (earlier.at (EditItemID::fromRawID (5)).getRawID() == 2000);

    juce::ValueTree copy ("TRACK");
    copy.setProperty (IDs::id, juce::int64 (5), nullptr);
    EditItemID::remapIDs (copy, nullptr, counterFrom (3000), &earlier);
    CHECK (EditItemID::fromID (copy).getRawID() == 2000);

    // The change went through the undo manager.
    um.undo();
    CHECK (EditItemID::fromID (track).getRawID() == 5);
    CHECK (track[IDs::lockedClips].toString() == "6|9");
}
