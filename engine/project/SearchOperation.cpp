#include "engine/project/SearchOperation.h"

namespace quorvalen::engine
{

namespace
{
    // A missing operand (which the search compiler never leaves) matches nothing.
    juce::Array<int> evaluate (const std::unique_ptr<SearchOperation>& op, const ProjectSearchIndex& index)
    {
        return op != nullptr ? op->getMatches (index) : juce::Array<int>();
    }
}

SearchOperation::SearchOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second)
    : firstOperand (std::move (first)), secondOperand (std::move (second))
{
}

SearchOperation::~SearchOperation()
{
    secondOperand.reset();
    firstOperand.reset();
}

//==============================================================================
WordMatchOperation::WordMatchOperation (const juce::String& w)
    : word (w.toLowerCase().trim())
{
}

juce::Array<int> WordMatchOperation::getMatches (const ProjectSearchIndex& index) const
{
    size_t lo = 0, hi = index.words.size();

    while (lo < hi)
    {
        if (index.words[lo].word == word)
            return index.words[lo].itemIds;

        const auto mid = (lo + hi) / 2;

        if (mid == lo)
            break;

        if (word.compare (index.words[mid].word) >= 0)
            lo = mid;
        else
            hi = mid;
    }

    return {};
}

//==============================================================================
NotOperation::NotOperation (std::unique_ptr<SearchOperation> operand)
    : SearchOperation (std::move (operand))
{
}

juce::Array<int> NotOperation::getMatches (const ProjectSearchIndex& index) const
{
    auto result = index.allItemIds;
    const auto excluded = evaluate (firstOperand, index);

    for (int i = result.size(); --i >= 0;)
        if (excluded.contains (result.getUnchecked (i)))
            result.remove (i);

    return result;
}

//==============================================================================
AndOperation::AndOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second)
    : SearchOperation (std::move (first), std::move (second))
{
}

juce::Array<int> AndOperation::getMatches (const ProjectSearchIndex& index) const
{
    auto result = evaluate (firstOperand, index);

    if (result.isEmpty())
        return result;

    const auto other = evaluate (secondOperand, index);

    if (other.isEmpty())
        return other;

    for (int i = result.size(); --i >= 0;)
        if (! other.contains (result.getUnchecked (i)))
            result.remove (i);

    return result;
}

//==============================================================================
OrOperation::OrOperation (std::unique_ptr<SearchOperation> first, std::unique_ptr<SearchOperation> second)
    : SearchOperation (std::move (first), std::move (second))
{
}

juce::Array<int> OrOperation::getMatches (const ProjectSearchIndex& index) const
{
    auto result = evaluate (firstOperand, index);
    const auto other = evaluate (secondOperand, index);

    if (result.isEmpty())
        return other;

    if (other.isEmpty())
        return result;

    for (int i = other.size(); --i >= 0;)
        result.addIfNotAlreadyThere (other.getUnchecked (i));

    return result;
}

//==============================================================================
juce::Array<int> FalseOperation::getMatches (const ProjectSearchIndex&) const
{
    return {};
}

//==============================================================================
bool isSearchStopWord (const juce::String& word)
{
    static const char* const stopWords[] =
    {
        "a", "the", "of", "to", "for", "from", "and", "in", "on", "at", "by", "or", "some", "into",
        "onto", "as", "it", "is", "few", "are", "if", "like", "then", "that", "this", "not", "but"
    };

    for (auto* w : stopWords)
        if (word == w)
            return true;

    return false;
}

} // namespace quorvalen::engine
