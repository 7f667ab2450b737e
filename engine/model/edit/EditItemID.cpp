#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cstdlib>

namespace quorvalen::engine
{

std::function<void (juce::XmlElement&, const juce::Identifier&, const EditItemID::IDMap&)> EditItemID::externalXmlRemapHook;
std::function<void (juce::ValueTree&, const juce::Identifier&, const EditItemID::IDMap&)> EditItemID::externalTreeRemapHook;

juce::String EditItemID::toString() const
{
    return juce::String (static_cast<juce::uint64> (itemID));
}

EditItemID EditItemID::fromString (const juce::String& text)
{
    // Accumulated unsigned, so that the whole 64-bit range reads back, whether it
    // was written as an unsigned decimal or (through a signed 64-bit var) with a
    // minus sign.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    std::uint64_t value = 0;

    for (;;)
    {
        auto c = p.getAndAdvance();

        if (c < '0' || c > '9')
            break;

        value = value * 10 + static_cast<std::uint64_t> (c - '0');
    }

    return fromRawID (negative ? (~value + 1) : value);
}

juce::var EditItemID::toVar() const
{
    return juce::var (static_cast<juce::int64> (itemID));
}

EditItemID EditItemID::fromVar (const juce::var& v)
{
    if (v.isString())
        return fromString (v.toString());

    return fromRawID (static_cast<std::uint64_t> (static_cast<juce::int64> (v)));
}

EditItemID EditItemID::fromID (const juce::ValueTree& v)
{
    return fromProperty (v, IDs::id);
}

EditItemID EditItemID::fromProperty (const juce::ValueTree& v, const juce::Identifier& property)
{
    return fromVar (v.getProperty (property));
}

EditItemID EditItemID::fromXML (const juce::XmlElement& e, juce::StringRef attributeName)
{
    return fromString (e.getStringAttribute (attributeName));
}

void EditItemID::writeID (juce::ValueTree& v, juce::UndoManager* um) const
{
    if (v.isValid())
        v.setProperty (IDs::id, toVar(), um);
}

//==============================================================================
static juce::StringArray splitIDListText (const juce::String& list)
{
    juce::StringArray pieces;

    if (list.isEmpty())
        return pieces;

    auto p = list.getCharPointer();
    auto start = p;

    for (;;)
    {
        auto c = *p;

        if (c == 0 || c == ',' || c == '|')
        {
            pieces.add (juce::String (start, p));

            if (c == 0)
                break;

            ++p;
            start = p;
            continue;
        }

        ++p;
    }

    return pieces;
}

juce::Array<EditItemID> EditItemID::parseStringList (const juce::String& list)
{
    juce::Array<EditItemID> ids;

    for (auto& piece : splitIDListText (list))
        ids.add (fromString (piece));

    return ids;
}

juce::String EditItemID::listToString (const juce::Array<EditItemID>& ids)
{
    juce::StringArray texts;

    for (auto& i : ids)
        texts.add (i.toString());

    return texts.joinIntoString (",");
}

//==============================================================================
bool EditItemID::isIDReference (const juce::Identifier& elementType, const juce::Identifier& attribute)
{
    if (attribute == IDs::currentAutoParamPluginID || attribute == IDs::currentAutoParamTag
         || attribute == IDs::targetID || attribute == IDs::sourceTrack
         || attribute == IDs::src || attribute == IDs::dst
         || attribute == IDs::pluginID || attribute == IDs::rackType
         || attribute == IDs::paramID)
        return true;

    // On a clip, "source" names the clip's media rather than another item.
    if (attribute == IDs::source)
        return ! (elementType == IDs::AUDIOCLIP || elementType == IDs::MIDICLIP
                   || elementType == IDs::MARKERCLIP || elementType == IDs::STEPCLIP
                   || elementType == IDs::CHORDCLIP || elementType == IDs::ARRANGERCLIP
                   || elementType == IDs::EDITCLIP || elementType == IDs::CONTAINERCLIP);

    if (attribute == IDs::track)
        return elementType == IDs::COMPSECTION;

    return false;
}

bool EditItemID::isIDList (const juce::Identifier& attribute)
{
    return attribute == IDs::hiddenClips || attribute == IDs::lockedClips
        || attribute == IDs::ghostTracks || attribute == IDs::renderTracks;
}

juce::String EditItemID::remapIDList (const juce::String& list, const IDMap& table)
{
    juce::Array<EditItemID> result;

    for (auto& piece : splitIDListText (list))
        if (auto found = table.find (piece); found != table.end())
            result.add (found->second);

    return listToString (result);
}

//==============================================================================
static bool definesID (const juce::Identifier& name)
{
    return name == IDs::id || name == IDs::groupID;
}

void collectItemIDs (const juce::ValueTree& v, std::vector<juce::int64>& ids)
{
    for (int i = 0; i < v.getNumProperties(); ++i)
    {
        const auto name = v.getPropertyName (i);

        if (definesID (name))
            if (const auto id = EditItemID::fromVar (v.getProperty (name)); id.isValid())
                ids.push_back (static_cast<juce::int64> (id.getRawID()));
    }

    for (const auto& child : v)
        collectItemIDs (child, ids);
}

void buildIDMapForXml (const juce::XmlElement& e, EditItemID::IDMap& table, const EditItemID::IDGenerator& newID)
{
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        if (! definesID (e.getAttributeName (i)))
            continue;

        auto& text = e.getAttributeValue (i);

        if (text.isEmpty())
            continue;

        if (auto& entry = table[text]; entry.isInvalid())
            entry = newID();
    }

    for (auto* child : e.getChildIterator())
        buildIDMapForXml (*child, table, newID);
}

void addIDMapEntry (EditItemID::IDMap& table, const FixedIDMap* fixedIDs,
                    const EditItemID::IDGenerator& newID, const juce::var& value)
{
    const auto text = value.toString();

    if (text.isEmpty())
        return;

    auto& entry = table[text];

    if (entry.isValid())
        return;

    if (fixedIDs != nullptr)
    {
        // strtoll: leading blanks and a sign are accepted, reading stops at the first
        // non-digit and a text without digits gives 0.
        const auto number = static_cast<std::uint64_t> (std::strtoll (text.toRawUTF8(), nullptr, 10));

        if (auto found = fixedIDs->find (EditItemID::fromRawID (number)); found != fixedIDs->end())
        {
            entry = found->second;

            if (entry.isValid())
                return;
        }
    }

    entry = newID();
}

void buildIDMapForTree (const juce::ValueTree& v, EditItemID::IDMap& table, const FixedIDMap* fixedIDs,
                        const EditItemID::IDGenerator& newID)
{
    for (int i = 0; i < v.getNumProperties(); ++i)
    {
        const auto name = v.getPropertyName (i);

        if (definesID (name))
            addIDMapEntry (table, fixedIDs, newID, v.getProperty (name));
    }

    for (const auto& child : v)
        buildIDMapForTree (child, table, fixedIDs, newID);
}

static void applyXmlIDs (juce::XmlElement& e, const EditItemID::IDMap& table)
{
    const juce::Identifier type (e.getTagName().isNotEmpty() ? e.getTagName() : juce::String ("_"));

    // Attribute names are copied first: rewriting values never adds or removes
    // attributes, but the hook might.
    juce::Array<juce::Identifier> names;

    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (juce::Identifier (e.getAttributeName (i)));

    for (auto& name : names)
    {
        if (! e.hasAttribute (name.toString()))
            continue;

        auto text = e.getStringAttribute (name);

        if (definesID (name) || EditItemID::isIDReference (type, name))
        {
            if (text.isNotEmpty())
                if (auto found = table.find (text); found != table.end())
                    e.setAttribute (name, found->second.toString());
        }
        else if (EditItemID::isIDList (name))
        {
            e.setAttribute (name, EditItemID::remapIDList (text, table));
        }

        if (EditItemID::externalXmlRemapHook)
            EditItemID::externalXmlRemapHook (e, name, table);
    }

    for (auto* child : e.getChildIterator())
        applyXmlIDs (*child, table);
}

void EditItemID::remapIDs (juce::XmlElement& root, const IDGenerator& newID)
{
    IDMap table;
    buildIDMapForXml (root, table, newID);
    applyXmlIDs (root, table);
}

//==============================================================================
static void applyTreeIDs (juce::ValueTree& v, const EditItemID::IDMap& table, juce::UndoManager* um)
{
    juce::Array<juce::Identifier> names;

    for (int i = 0; i < v.getNumProperties(); ++i)
        names.add (v.getPropertyName (i));

    for (auto& name : names)
    {
        if (! v.hasProperty (name))
            continue;

        auto text = v.getProperty (name).toString();

        if (definesID (name) || EditItemID::isIDReference (v.getType(), name))
        {
            if (text.isNotEmpty())
                if (auto found = table.find (text); found != table.end())
                    v.setProperty (name, found->second.toVar(), um);
        }
        else if (EditItemID::isIDList (name))
        {
            v.setProperty (name, EditItemID::remapIDList (text, table), um);
        }

        if (EditItemID::externalTreeRemapHook)
            EditItemID::externalTreeRemapHook (v, name, table);
    }

    for (auto child : v)
        applyTreeIDs (child, table, um);
}

void EditItemID::remapIDs (juce::ValueTree& v, juce::UndoManager* um, const IDGenerator& newID,
                           std::map<EditItemID, EditItemID>* earlierRemappings)
{
    IDMap table;
    buildIDMapForTree (v, table, earlierRemappings, newID);
    applyTreeIDs (v, table, um);

    if (earlierRemappings != nullptr)
        for (auto& [oldText, newValue] : table)
            if (auto oldID = fromString (oldText); oldID.isValid())
                (*earlierRemappings)[oldID] = newValue;
}

} // namespace quorvalen::engine
