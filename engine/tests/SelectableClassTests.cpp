#include "engine/selection/Clipboard.h"
#include "engine/selection/SelectableClass.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    struct Item : public Selectable
    {
        explicit Item (juce::String d = "Item") : description (std::move (d)) {}
        ~Item() override   { notifyListenersOfDeletion(); }
        juce::String getSelectableDescription() override   { return description; }
        juce::String description;
    };

    struct Fruit : public Item { using Item::Item; };
    struct Apple : public Fruit { using Fruit::Fruit; };
    struct Stone : public Item { using Item::Item; };
    struct Unregistered : public Item { using Item::Item; };
    struct LateType : public Item { using Item::Item; };

    struct FruitClass : public SelectableClass {};
    struct AppleClass : public SelectableClass {};

    // Registration order decides: Fruit (which also matches Apple) comes first.
    SelectableClass::ClassInstance<FruitClass, Fruit> fruitRegistration;
    SelectableClass::ClassInstance<AppleClass, Apple> appleRegistration;
    SelectableClass::ClassInstance<FruitClass, Stone> stoneRegistration;

    struct TextContent : public Clipboard::ContentType
    {
        explicit TextContent (juce::String t) : text (std::move (t)) {}
        juce::String text;
    };

    struct OtherContent : public Clipboard::ContentType {};

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
        int count = 0;
    };

    void pump()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

TEST_CASE ("Selectable classes: lookup through the registry")
{
    Selectable::initialise();
    Apple apple;
    Fruit fruit;
    Stone stone;
    Unregistered loner;

    SUBCASE ("the earlier matching registration wins, and base registrations serve derived types")
    {
        auto* appleClass = SelectableClass::findClassFor (&apple);
        CHECK (appleClass == &fruitRegistration.classObject);
        CHECK (SelectableClass::findClassFor (&fruit) == appleClass);
        CHECK (SelectableClass::findClassFor (&stone) == &stoneRegistration.classObject);
    }

    SUBCASE ("a type without registration gets null until a registration appears")
    {
        LateType late;
        CHECK (SelectableClass::findClassFor (&loner) == nullptr);
        CHECK (SelectableClass::findClassFor (&late) == nullptr);

        SelectableClass::ClassInstance<AppleClass, LateType> lateRegistration;
        CHECK (SelectableClass::findClassFor (&late) == &lateRegistration.classObject);
    }

    SUBCASE ("the default compatibility rule: only objects served by the same class object")
    {
        auto* fruitClass = SelectableClass::findClassFor (&fruit);
        auto* stoneClass = SelectableClass::findClassFor (&stone);
        auto* appleClassObject = &appleRegistration.classObject;

        CHECK (fruitClass->canClassesBeSelectedAtSameTime (fruitClass));
        CHECK_FALSE (fruitClass->canClassesBeSelectedAtSameTime (appleClassObject));
        CHECK_FALSE (fruitClass->canClassesBeSelectedAtSameTime (nullptr));
        // Two registrations of one class type are still two class objects.
        CHECK_FALSE (fruitClass->canClassesBeSelectedAtSameTime (stoneClass));
    }

    SUBCASE ("a list caches the classes of its items; out-of-range and null entries have none")
    {
        SelectableList list { &apple, nullptr, &loner };

        for (int index : { -1, 3 })
        {
            auto [item, cls] = list.getSelectableAndClass (index);
            CHECK (item == nullptr);
            CHECK (cls == nullptr);
        }

        CHECK (list.getSelectableAndClass (0) == std::pair<Selectable*, SelectableClass*> { &apple, &fruitRegistration.classObject });
        CHECK (list.getSelectableAndClass (1).second == nullptr);
        CHECK (list.getSelectableAndClass (2) == std::pair<Selectable*, SelectableClass*> { &loner, nullptr });

        SelectableList copy (list);
        CHECK (copy == list);
        CHECK (copy.getSelectableAndClass (0).second == &fruitRegistration.classObject);
        CHECK (list.getItemsOfType<Fruit>() == juce::Array<Fruit*> { &apple });
    }
}

TEST_CASE ("Selectable classes: default description of a group")
{
    Selectable::initialise();
    FruitClass cls;
    Item d1 ("Clip"), d2 ("Clip"), other ("Track");

    struct Case { SelectableList list; juce::String expected; };

    for (const auto& c : { Case { {}, "0 Objects" },
                           Case { { nullptr }, "1 Objects" },
                           Case { { &d1 }, "Clip" },
                           Case { { &d1, &d2 }, "2 Objects of Type: Clip" },
                           Case { { &d1, nullptr, &d2 }, "3 Objects of Type: Clip" },
                           Case { { &d1, &other, &d2 }, "3 Objects" } })
    {
        CAPTURE (c.expected);
        CHECK (cls.getDescriptionOfSelectedGroup (c.list) == c.expected);
    }
}

TEST_CASE ("Clipboard: one content at a time, with change messages")
{
    auto* clipboard = Clipboard::getInstance();
    REQUIRE (clipboard != nullptr);
    CHECK (Clipboard::getInstance() == clipboard);
    CHECK (clipboard->isEmpty());

    ChangeCounter counter;
    clipboard->broadcaster.addChangeListener (&counter);

    SUBCASE ("clearing an empty clipboard sends nothing")
    {
        clipboard->clear();
        pump();
        CHECK (counter.count == 0);
    }

    SUBCASE ("new content replaces the old and is typed on request")
    {
        clipboard->setContent (std::make_unique<TextContent> ("one"));
        pump();
        CHECK (counter.count == 1);
        REQUIRE (clipboard->getContentWithType<TextContent>() != nullptr);
        CHECK (clipboard->getContentWithType<TextContent>()->text == "one");
        CHECK (clipboard->getContentWithType<OtherContent>() == nullptr);

        clipboard->setContent (std::make_unique<OtherContent>());
        pump();
        CHECK (counter.count == 2);
        CHECK (clipboard->getContentWithType<TextContent>() == nullptr);

        clipboard->clear();
        pump();
        CHECK (counter.count == 3);
        CHECK (clipboard->isEmpty());
    }

    SUBCASE ("setting the current content again sends nothing and keeps it")
    {
        clipboard->setContent (std::make_unique<TextContent> ("kept"));
        pump();
        const int before = counter.count;

        auto* current = const_cast<Clipboard::ContentType*> (clipboard->getContent());
        clipboard->setContent (std::unique_ptr<Clipboard::ContentType> (current));
        pump();

        CHECK (counter.count == before);
        REQUIRE (clipboard->getContentWithType<TextContent>() != nullptr);
        CHECK (clipboard->getContentWithType<TextContent>()->text == "kept");
    }

    clipboard->broadcaster.removeChangeListener (&counter);
}
