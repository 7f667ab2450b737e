#include "engine/project/SearchOperation.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    // An operand with a fixed result that records its evaluations and destruction.
    struct Fixed  : SearchOperation
    {
        Fixed (juce::Array<int> r, std::vector<juce::String>* log = nullptr, juce::String n = {})
            : result (std::move (r)), events (log), name (std::move (n)) {}

        ~Fixed() override
        {
            if (events != nullptr)
                events->push_back ("delete " + name);
        }

        juce::Array<int> getMatches (const ProjectSearchIndex&) const override
        {
            ++evaluations;
            return result;
        }

        juce::Array<int> result;
        std::vector<juce::String>* events;
        juce::String name;
        mutable int evaluations = 0;
    };

    std::unique_ptr<SearchOperation> fixed (juce::Array<int> r)   { return std::make_unique<Fixed> (std::move (r)); }

    ProjectSearchIndex makeIndex()
    {
        ProjectSearchIndex index;
        index.allItemIds = { 1, 2, 3, 4, 5 };
        index.words = { { "bass", { 3 } }, { "drum", { 2, 4 } }, { "kick", { 1 } },
                        { "loop", { 5, 1 } }, { "pad", { 4 } }, { "zither", { 2 } } };
        return index;
    }
}

TEST_CASE ("SearchOperation: word look-up in the sorted index")
{
    const auto index = makeIndex();

    struct Case { const char* word; juce::Array<int> expected; };

    for (auto& c : { Case { "bass", { 3 } }, Case { "zither", { 2 } }, Case { "loop", { 5, 1 } },
                     Case { "drum", { 2, 4 } }, Case { "pad", { 4 } }, Case { "kick", { 1 } },
                     Case { "  Drum ", { 2, 4 } },                    // lower-cased and trimmed by the constructor
                     Case { "snare", {} }, Case { "a", {} }, Case { "zz", {} }, Case { "", {} } })
    {
        CAPTURE (c.word);
        CHECK (WordMatchOperation (c.word).getMatches (index) == c.expected);
    }

    // The index itself is case-sensitive: an upper-case index word is not found.
    ProjectSearchIndex upper;
    upper.words = { { "Drum", { 7 } } };
    CHECK (WordMatchOperation ("drum").getMatches (upper).isEmpty());

    CHECK (WordMatchOperation ("drum").getMatches (ProjectSearchIndex()).isEmpty());
}

TEST_CASE ("SearchOperation: not, and, or and false")
{
    const auto index = makeIndex();
    using A = juce::Array<int>;

    CHECK (NotOperation (fixed ({ 2, 4 })).getMatches (index) == A { 1, 3, 5 });
    CHECK (NotOperation (fixed ({})).getMatches (index) == A { 1, 2, 3, 4, 5 });
    CHECK (NotOperation (fixed ({ 9 })).getMatches (index) == A { 1, 2, 3, 4, 5 });

    CHECK (AndOperation (fixed ({ 4, 2, 2, 7 }), fixed ({ 2, 7 })).getMatches (index) == A { 2, 2, 7 });
    CHECK (AndOperation (fixed ({ 4 }), fixed ({})).getMatches (index).isEmpty());

    CHECK (OrOperation (fixed ({ 3, 5 }), fixed ({ 5, 7, 9 })).getMatches (index) == A { 3, 5, 9, 7 });
    CHECK (OrOperation (fixed ({}), fixed ({ 8, 6 })).getMatches (index) == A { 8, 6 });
    CHECK (OrOperation (fixed ({ 8, 6 }), fixed ({})).getMatches (index) == A { 8, 6 });

    CHECK (FalseOperation().getMatches (index).isEmpty());

    // Built from real word look-ups: drum and not loop.
    AndOperation tree (std::make_unique<WordMatchOperation> ("drum"),
                       std::make_unique<NotOperation> (std::make_unique<WordMatchOperation> ("zither")));
    CHECK (tree.getMatches (index) == A { 4 });
}

TEST_CASE ("SearchOperation: an empty first operand of an and skips the second")
{
    const auto index = makeIndex();
    auto second = std::make_unique<Fixed> (juce::Array<int> { 1 });
    auto* secondPtr = second.get();

    AndOperation op (fixed ({}), std::move (second));
    CHECK (op.getMatches (index).isEmpty());
    CHECK (secondPtr->evaluations == 0);
}

TEST_CASE ("SearchOperation: a tree is deleted from its root, second operand first")
{
    std::vector<juce::String> events;

    {
        OrOperation root (std::make_unique<Fixed> (juce::Array<int>(), &events, "first"),
                          std::make_unique<Fixed> (juce::Array<int>(), &events, "second"));
    }

    CHECK (events == std::vector<juce::String> { "delete second", "delete first" });
}
