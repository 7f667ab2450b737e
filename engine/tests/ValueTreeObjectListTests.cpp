#include "engine/utilities/ValueTreeObjectList.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
struct Item
{
    explicit Item (const juce::ValueTree& v) : state (v) {}
    juce::ValueTree state;
};

// A list over the ITEM children of a node that records the hooks it sees.
struct ItemList  : public ValueTreeObjectList<Item, juce::CriticalSection>
{
    explicit ItemList (const juce::ValueTree& v) : ValueTreeObjectList (v)   { rebuildObjects(); }
    ~ItemList() override                                                    { freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override             { return v.hasType ("ITEM") && ! v.getProperty ("refuse"); }
    Item* createNewObject (const juce::ValueTree& v) override               { return new Item (v); }
    void deleteObject (Item* i) override                                    { log.add ("delete " + name (i)); delete i; }
    void newObjectAdded (Item* i) override                                  { log.add ("added " + name (i) + " at " + juce::String (getObjects().indexOf (i))); }
    void objectRemoved (Item* i) override                                   { log.add ("removed " + name (i) + (getObjects().contains (i) ? " (still listed)" : "")); }
    void objectOrderChanged() override                                      { log.add ("order"); }

    static juce::String name (Item* i)      { return i->state["name"].toString(); }

    juce::String names() const
    {
        juce::StringArray s;
        for (auto* i : *this)
            s.add (name (i));
        return s.joinIntoString (",");
    }

    juce::StringArray log;
};

juce::ValueTree item (const char* name)     { return juce::ValueTree ("ITEM", { { "name", name } }); }
}

TEST_CASE ("Object lists mirror the accepted children in child order")
{
    juce::ValueTree parent ("PARENT");
    parent.appendChild (item ("a"), nullptr);
    parent.appendChild (juce::ValueTree ("OTHER"), nullptr);
    parent.appendChild (item ("b"), nullptr);

    ItemList list (parent);
    CHECK (list.names() == "a,b");
    CHECK (list.log.isEmpty());                              // building runs no hook

    parent.appendChild (item ("c"), nullptr);
    CHECK (list.names() == "a,b,c");
    CHECK (list.log[0] == "added c at 2");

    parent.addChild (item ("x"), 1, nullptr);                // between a and OTHER
    CHECK (list.names() == "a,x,b,c");
    CHECK (list.log[1] == "added x at 1");

    parent.addChild (item ("y"), 0, nullptr);
    CHECK (list.names() == "y,a,x,b,c");

    auto refused = item ("r");
    refused.setProperty ("refuse", true, nullptr);
    parent.addChild (refused, 2, nullptr);
    parent.appendChild (juce::ValueTree ("OTHER"), nullptr);
    CHECK (list.names() == "y,a,x,b,c");

    // Changes below the direct children, or to another node, are not the list's.
    parent.getChild (0).appendChild (item ("grandchild"), nullptr);
    juce::ValueTree ("PARENT").appendChild (item ("elsewhere"), nullptr);
    CHECK (list.names() == "y,a,x,b,c");
    CHECK (list.log.size() == 3);
}

TEST_CASE ("Removing a child removes exactly its object, hooks in order")
{
    juce::ValueTree parent ("PARENT");
    auto first = item ("same"), second = item ("same");
    parent.appendChild (first, nullptr);
    parent.appendChild (second, nullptr);
    parent.appendChild (item ("z"), nullptr);

    ItemList list (parent);
    auto* secondObject = list[1];

    parent.removeChild (first, nullptr);                     // equal attributes, different node
    REQUIRE (list.size() == 2);
    CHECK (list[0] == secondObject);
    CHECK (list.log.joinIntoString ("|") == "removed same|delete same");

    parent.removeChild (juce::ValueTree ("ITEM"), nullptr);  // not a child: nothing happens
    CHECK (list.size() == 2);
}

TEST_CASE ("Reordering children re-sorts the objects and always reports it")
{
    juce::ValueTree parent ("PARENT");
    for (auto* n : { "a", "b", "c", "d" })
        parent.appendChild (item (n), nullptr);

    juce::UndoManager undo;
    ItemList list (parent);

    parent.moveChild (0, 3, &undo);
    CHECK (list.names() == "b,c,d,a");
    CHECK (list.log.joinIntoString ("|") == "order");

    undo.undo();
    CHECK (list.names() == "a,b,c,d");

    juce::ValueTree single ("PARENT");
    single.appendChild (item ("only"), nullptr);
    single.appendChild (juce::ValueTree ("OTHER"), nullptr);
    ItemList one (single);
    single.moveChild (0, 1, nullptr);
    CHECK (one.log.joinIntoString ("|") == "order");
}

TEST_CASE ("Undo and redo of additions and removals keep the list in step")
{
    juce::ValueTree parent ("PARENT");
    juce::UndoManager undo;
    ItemList list (parent);

    undo.beginNewTransaction();
    parent.appendChild (item ("a"), &undo);
    parent.appendChild (item ("b"), &undo);
    undo.beginNewTransaction();
    parent.removeChild (0, &undo);
    CHECK (list.names() == "b");

    undo.undo();
    CHECK (list.names() == "a,b");
    undo.undo();
    CHECK (list.size() == 0);
    undo.redo();
    CHECK (list.names() == "a,b");
}
