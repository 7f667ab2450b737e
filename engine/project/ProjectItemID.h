#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace quorvalen::engine
{

/**
    Names one item (an edit, an audio, MIDI or video file) of one project,
    system-wide: a 64-bit value whose high 32 bits are the project's id and whose
    low 32 bits are the item's id within that project. 0 means no item; every other
    value is valid, also one whose project half is 0.

    Text forms: the project half, a separator, then the item half, each in
    lower-case hexadecimal without leading zeros. The stored form (edit state, clip
    sources, render options) uses "/", the file-name form (preview and freeze file
    names) uses "_". Parsing accepts both.
*/
class ProjectItemID
{
public:
    ProjectItemID() = default;

    /** An ID from a project id (high half) and an item id (low half). */
    ProjectItemID (std::uint32_t projectID, std::uint32_t itemID) noexcept
        : combinedID ((static_cast<std::uint64_t> (projectID) << 32) | itemID) {}

    /** An ID from its raw 64-bit value. */
    static ProjectItemID fromRawID (std::uint64_t raw) noexcept   { ProjectItemID i; i.combinedID = raw; return i; }

    /** Parses either text form. Any character other than hexadecimal digits and
        one separator gives the 0 ID; only the last eight digits of a half count. */
    static ProjectItemID fromString (const juce::String&);

    /** A new ID in the given project, with a random item part from 1 to 0x3fffffe
        (never 0). Uniqueness within a project is the project's concern. Any thread. */
    static ProjectItemID makeNew (std::uint32_t projectID);

    /** The stored form, e.g. "1a2b/3c". */
    juce::String toString() const;

    /** The file-name form, e.g. "1a2b_3c". */
    juce::String toFilenameString() const;

    std::uint64_t getRawID() const noexcept      { return combinedID; }
    std::uint32_t getProjectID() const noexcept  { return static_cast<std::uint32_t> (combinedID >> 32); }
    std::uint32_t getItemID() const noexcept     { return static_cast<std::uint32_t> (combinedID); }
    bool isValid() const noexcept                { return combinedID != 0; }

    bool operator== (const ProjectItemID&) const noexcept = default;
    auto operator<=> (const ProjectItemID&) const noexcept = default;

private:
    std::uint64_t combinedID = 0;

    juce::String toStringWithSeparator (juce::juce_wchar separator) const;
};

} // namespace quorvalen::engine

template <>
struct std::hash<quorvalen::engine::ProjectItemID>
{
    std::size_t operator() (const quorvalen::engine::ProjectItemID& i) const noexcept
    {
        return std::hash<std::uint64_t>() (i.getRawID());
    }
};

namespace juce
{
/** Stored as its text form (project and item in hexadecimal, separated by "/"). */
template <>
struct VariantConverter<quorvalen::engine::ProjectItemID>
{
    static quorvalen::engine::ProjectItemID fromVar (const var& v)  { return quorvalen::engine::ProjectItemID::fromString (v.toString()); }
    static var toVar (const quorvalen::engine::ProjectItemID& i)    { return i.toString(); }
};
} // namespace juce
