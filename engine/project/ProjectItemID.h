#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** Names one item of one project: the high 32 bits are the project id, the low 32
    bits the item id. The value 0 means "no ID". */
class ProjectItemID
{
public:
    ProjectItemID() noexcept = default;
    explicit ProjectItemID (juce::uint64 rawValue) noexcept : value (rawValue) {}
    ProjectItemID (juce::uint32 projectID, juce::uint32 itemID) noexcept
        : value ((juce::uint64 (projectID) << 32) | itemID) {}

    /** Parses "project/item" or "project_item" (hex halves); anything else gives 0. */
    static ProjectItemID fromString (juce::StringRef text);

    /** A new ID for an item of the given project, with a random item half. */
    static ProjectItemID createNewID (juce::uint32 projectID);

    juce::String toString() const;            // "1a2b/3c"
    juce::String toFilenameString() const;    // "1a2b_3c"

    juce::uint32 getProjectID() const noexcept   { return (juce::uint32) (value >> 32); }
    juce::uint32 getItemID() const noexcept      { return (juce::uint32) value; }
    juce::uint64 getRawID() const noexcept       { return value; }
    bool isValid() const noexcept                { return value != 0; }

    bool operator== (const ProjectItemID& other) const noexcept  { return value == other.value; }
    bool operator!= (const ProjectItemID& other) const noexcept  { return value != other.value; }

private:
    juce::uint64 value = 0;
};

} // namespace quorvalen::engine
