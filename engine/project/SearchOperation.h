#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace quorvalen::engine
{

/** One word of a project's word index and the ids of the items whose texts hold it. */
struct WordIndexEntry
{
    juce::String word;
    juce::Array<int> itemIds;
};

/** What a project hands to a search: the ids of all its items in the project's own
    order, and its word table sorted by word (ascending, case-sensitive, code point
    by code point), each word once. */
struct ProjectSearchIndex
{
    juce::Array<int> allItemIds;
    std::vector<WordIndexEntry> words;
};

/** The project word index under the name the audio-file side uses for it. */
using ProjectWordIndex = ProjectSearchIndex;

/** True for the small words that neither searches nor the project word index use
    ("a", "the", "of", ...), compared exactly. */
bool isSearchStopWord (const juce::String& word);

//==============================================================================
/** A node of a compiled project search. A tree is owned by its root; deleting a
    node deletes its second operand, then its first. Evaluation changes nothing, so
    one tree may be evaluated against several projects in turn, on any thread. */
class SearchOperation
{
public:
    SearchOperation() = default;
    SearchOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second = {});
    virtual ~SearchOperation();

    /** The ids of the index's items that match. */
    virtual juce::Array<int> getMatches (const ProjectSearchIndex&) const = 0;

    std::unique_ptr<SearchOperation> firstOperand, secondOperand;

    JUCE_DECLARE_NON_COPYABLE (SearchOperation)
};

/** The items indexed under exactly this word. */
class WordMatchOperation  : public SearchOperation
{
public:
    /** Stores the word lower-cased and trimmed. */
    explicit WordMatchOperation (const juce::String& word);

    juce::Array<int> getMatches (const ProjectSearchIndex&) const override;

    const juce::String word;
};

/** Every item of the project except those the first operand matches. */
class NotOperation  : public SearchOperation
{
public:
    explicit NotOperation (std::unique_ptr<SearchOperation> operand);
    juce::Array<int> getMatches (const ProjectSearchIndex&) const override;
};

/** The first operand's items that the second also matches, in the first's order. */
class AndOperation  : public SearchOperation
{
public:
    AndOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second);
    juce::Array<int> getMatches (const ProjectSearchIndex&) const override;
};

/** The first operand's items, then the second's items not already there. */
class OrOperation  : public SearchOperation
{
public:
    OrOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second);
    juce::Array<int> getMatches (const ProjectSearchIndex&) const override;
};

/** Matches nothing. */
class FalseOperation  : public SearchOperation
{
public:
    juce::Array<int> getMatches (const ProjectSearchIndex&) const override;
};

} // namespace quorvalen::engine
