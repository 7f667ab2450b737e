#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quorvalen::engine
{

class Edit;

/**
    The identifier of one item of an edit (track, clip, plug-in, modifier, rack
    type, ...): a 64-bit number, unique within its edit, that survives saving and
    loading. 0 is the invalid ID.

    In a state tree the item's "id" property holds the number as a 64-bit integer;
    in an edit file it is its decimal text. Properties that refer to other items
    hold the same forms, and a few properties hold lists of IDs separated by ",".

    This type holds the value, its stored and text forms and the renumbering of
    whole trees. Handing out new IDs that are unique within an edit is the edit's
    job (it supplies the generator that the renumbering draws from).
*/
class EditItemID
{
public:
    EditItemID() = default;

    /** An ID from its raw 64-bit value. */
    static constexpr EditItemID fromRawID (std::uint64_t raw) noexcept   { EditItemID i; i.itemID = raw; return i; }

    constexpr std::uint64_t getRawID() const noexcept   { return itemID; }
    constexpr bool isValid() const noexcept             { return itemID != 0; }
    constexpr bool isInvalid() const noexcept           { return itemID == 0; }

    constexpr bool operator== (const EditItemID&) const noexcept = default;
    constexpr auto operator<=> (const EditItemID&) const noexcept = default;

    //==============================================================================
    /** The decimal text of the raw value ("0" for the invalid ID). */
    juce::String toString() const;

    /** Reads a decimal text: leading white space, an optional minus sign, then
        digits up to the first other character. Anything unreadable gives 0. */
    static EditItemID fromString (const juce::String&);

    /** The stored form: a var holding the raw value as a 64-bit integer. Also used
        to search a tree for the child whose "id" equals this ID. */
    juce::var toVar() const;

    /** Reads any stored form: a 64-bit integer, a double (truncated) or a decimal
        text. A void var gives 0. */
    static EditItemID fromVar (const juce::var&);

    /** The ID in a node's "id" property (0 when it has none). */
    static EditItemID fromID (const juce::ValueTree&);

    /** The ID held by a given property of a node (0 when absent). */
    static EditItemID fromProperty (const juce::ValueTree&, const juce::Identifier& property);

    /** The ID held by an attribute of an XML element (0 when absent). */
    static EditItemID fromXML (const juce::XmlElement&, juce::StringRef attributeName);

    /** The node's ID; a node without one gets a new ID from the edit, written to its
        "id" property without undo. */
    static EditItemID readOrCreateNewID (Edit&, const juce::ValueTree&);

    /** Stores this ID as the node's "id" property; does nothing to an invalid node. */
    void writeID (juce::ValueTree&, juce::UndoManager*) const;

    //==============================================================================
    /** Splits a list text at every "," and "|" and reads each piece as an ID.
        Pieces that are no number (empty ones included) give the invalid ID, which
        is kept in the list. */
    static juce::Array<EditItemID> parseStringList (const juce::String&);

    /** The list text: the decimal texts joined by "," (empty for an empty list). */
    static juce::String listToString (const juce::Array<EditItemID>&);

    //==============================================================================
    /** During one renumbering: old ID text (exact, as found) to its new ID. */
    using IDMap = std::map<juce::String, EditItemID>;

    /** Where new IDs come from during a renumbering. */
    using IDGenerator = std::function<EditItemID()>;

    /** True when the attribute holds a single reference to another item on an
        element of this type (so that it must follow a renumbering). "id" and
        "groupID" define IDs rather than refer to them and give false; so do the
        ID-list properties. */
    static bool isIDReference (const juce::Identifier& elementType, const juce::Identifier& attribute);

    /** True for the properties that hold a list of IDs. */
    static bool isIDList (const juce::Identifier& attribute);

    /** Maps a list text through the table: pieces that are keys become their new
        IDs, every other piece (unknown, empty, with blanks) is dropped; the order
        and repeats are kept. The result is joined by ",". */
    static juce::String remapIDList (const juce::String& list, const IDMap&);

    /** Gives every item of an XML element and its descendants a new ID from the
        generator, and rewrites every reference and ID list that points at one of
        them. References to IDs that the element does not define are left alone;
        such IDs are dropped from lists. */
    static void remapIDs (juce::XmlElement&, const IDGenerator&);

    /** The same on a state tree: every item gets a new ID, from the map of earlier
        remappings when it holds the old ID, else from the generator; the changes go
        through the undo manager. When a map is given, every new pair is recorded in
        it, so that several remappings sharing one map agree. */
    static void remapIDs (juce::ValueTree&, juce::UndoManager*, const IDGenerator&,
                          std::map<EditItemID, EditItemID>* earlierRemappings = nullptr);

    /** Optional process-wide hooks, installed once at start-up by an application
        that keeps item IDs in properties only it knows. Each is called for every
        attribute (or property) of a renumbered tree, after the built-in rules. */
    static std::function<void (juce::XmlElement&, const juce::Identifier& attribute, const IDMap&)> externalXmlRemapHook;
    static std::function<void (juce::ValueTree&, const juce::Identifier& property, const IDMap&)> externalTreeRemapHook;

private:
    std::uint64_t itemID = 0;
};

//==============================================================================
/*  Walks over every attribute named exactly "id" or "groupID" below a tree or
    element: the element's own attributes in stored order first, then each child
    in order, depth first. They gather the IDs in use and build the old-to-new
    table of a renumbering; applying the table is the caller's job.
*/

/** IDs that must keep a known new ID during a renumbering (old ID to new ID). */
using FixedIDMap = std::map<EditItemID, EditItemID>;

/** Appends every non-zero ID held by an "id" or "groupID" property of the tree or
    its descendants, read as a 64-bit integer. */
void collectItemIDs (const juce::ValueTree&, std::vector<juce::int64>& ids);

/** Gives every distinct non-empty ID text of the element and its descendants an
    entry in the table; entries that hold the invalid ID get a new one. */
void buildIDMapForXml (const juce::XmlElement&, EditItemID::IDMap&, const EditItemID::IDGenerator&);

/** Adds the entry for one ID value: an empty text is ignored; a new or invalid entry
    takes the fixed map's ID for the number the text reads as (C-library decimal
    rules), when there is a valid one, else a new ID from the generator. */
void addIDMapEntry (EditItemID::IDMap&, const FixedIDMap* fixedIDs,
                    const EditItemID::IDGenerator&, const juce::var& value);

/** addIDMapEntry for every "id" and "groupID" property of the tree and its
    descendants. */
void buildIDMapForTree (const juce::ValueTree&, EditItemID::IDMap&, const FixedIDMap* fixedIDs,
                        const EditItemID::IDGenerator&);

} // namespace quorvalen::engine

template <>
struct std::hash<quorvalen::engine::EditItemID>
{
    std::size_t operator() (const quorvalen::engine::EditItemID& i) const noexcept
    {
        return std::hash<std::uint64_t>() (i.getRawID());
    }
};

namespace juce
{
/** Stored as a 64-bit integer; any stored form reads back (see EditItemID::fromVar). */
template <>
struct VariantConverter<quorvalen::engine::EditItemID>
{
    static quorvalen::engine::EditItemID fromVar (const var& v)  { return quorvalen::engine::EditItemID::fromVar (v); }
    static var toVar (const quorvalen::engine::EditItemID& i)    { return i.toVar(); }
};
} // namespace juce
