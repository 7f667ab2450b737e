#pragma once

#include "engine/selection/Selectable.h"

#include <utility>

namespace quorvalen::engine
{

class Clipboard;
class Edit;
class SelectableClass;
class SelectionManager;

//==============================================================================
/** Selected objects in selection order, with a lazily filled cache of the
    selectable class of each. Null entries are allowed and have no class. */
class SelectableList
{
public:
    SelectableList() = default;
    SelectableList (std::initializer_list<Selectable*> initialItems) : items (initialItems) {}

    int size() const noexcept                          { return items.size(); }
    bool isEmpty() const noexcept                      { return items.isEmpty(); }
    bool isNotEmpty() const noexcept                   { return ! items.isEmpty(); }
    Selectable* operator[] (int index) const noexcept  { return items[index]; }
    Selectable* getFirst() const noexcept              { return items.getFirst(); }
    Selectable* getLast() const noexcept               { return items.getLast(); }
    bool contains (const Selectable* s) const noexcept { return items.contains (const_cast<Selectable*> (s)); }
    int indexOf (const Selectable* s) const noexcept   { return items.indexOf (const_cast<Selectable*> (s)); }

    Selectable* const* begin() const noexcept          { return items.begin(); }
    Selectable* const* end() const noexcept            { return items.end(); }

    const juce::Array<Selectable*>& getItems() const noexcept   { return items; }

    void add (Selectable* s)                           { classes.clear(); items.add (s); }
    void addArray (const SelectableList& other)        { classes.clear(); items.addArray (other.items); }
    void remove (int index)                            { classes.clear(); items.remove (index); }
    int removeAllInstancesOf (const Selectable* s)
    {
        classes.clear();
        return items.removeAllInstancesOf (const_cast<Selectable*> (s));
    }
    void clear()                                       { classes.clear(); items.clear(); }
    void clearQuick()                                  { classes.clearQuick(); items.clearQuick(); }
    void clearClassCache()                             { classes.clear(); }

    /** The item at an index and its class, looked up and cached on first use;
        both null for an index out of range. */
    std::pair<Selectable*, SelectableClass*> getSelectableAndClass (int index);

    /** The items of one type, in order. */
    template <typename T>
    juce::Array<T*> getItemsOfType() const
    {
        juce::Array<T*> result;

        for (auto* s : items)
            if (auto* t = dynamic_cast<T*> (s))
                result.add (t);

        return result;
    }

    bool operator== (const SelectableList& other) const noexcept   { return items == other.items; }
    bool operator!= (const SelectableList& other) const noexcept   { return items != other.items; }

private:
    juce::Array<Selectable*> items;
    juce::Array<SelectableClass*> classes;
};

//==============================================================================
/** How one kind of selectable behaves as part of a selection: description,
    compatibility with other selected objects, copy, delete, paste and navigation.
    One object per kind, registered statically with the engine type it serves.
*/
class SelectableClass
{
public:
    struct AddClipboardEntriesParams
    {
        SelectableList items;
        Edit* edit = nullptr;          ///< null when the manager has no edit view
        int editViewID = -1;
        Clipboard& clipboard;          ///< already cleared
    };

    struct DeleteSelectedParams
    {
        SelectionManager& selectionManager;
        SelectableList items;
        bool partOfCutOperation = false;
    };

    struct SelectOtherObjectsParams
    {
        SelectionManager& selectionManager;
        SelectableList items;
        int direction = 0;             ///< 0 up, 1 down, 2 left, 3 right, 4 top, 5 bottom, 6 all
        bool extendSelection = false;
        int editViewID = -1;
    };

    SelectableClass() = default;
    virtual ~SelectableClass() = default;

    virtual juce::String getDescriptionOfSelectedGroup (const SelectableList&);
    virtual bool canSelect (Selectable*)                                        { return true; }
    virtual bool canClassesBeSelectedAtSameTime (SelectableClass* other)        { return other == this; }
    virtual bool canObjectsBeSelectedAtSameTime (Selectable*, Selectable*)      { return true; }
    virtual void addClipboardEntriesFor (AddClipboardEntriesParams&)            {}
    virtual void deleteSelected (const DeleteSelectedParams&)                   {}
    virtual bool pasteClipboard (const SelectableList&, int /*editViewID*/)     { return false; }
    virtual bool canCutSelected (const SelectableList&)                         { return true; }
    virtual void selectOtherObjects (const SelectOtherObjectsParams&)           {}
    virtual void keepSelectedObjectOnScreen (const SelectableList&)             {}

    /** The class registered for an object's dynamic type, or null. The answer is
        cached per type once found. */
    static SelectableClass* findClassFor (const Selectable*);

    //==============================================================================
    /** A registration: appends itself to the registry on construction and leaves
        it on destruction. */
    class ClassInstanceBase
    {
    public:
        ClassInstanceBase();
        virtual ~ClassInstanceBase();

        virtual SelectableClass* getClassForObject (const Selectable*) = 0;

        JUCE_DECLARE_NON_COPYABLE (ClassInstanceBase)
    };

    /** Binds one class object to every selectable that is an ObjectType. */
    template <typename ClassType, typename ObjectType>
    class ClassInstance : public ClassInstanceBase
    {
    public:
        ClassInstance() = default;

        SelectableClass* getClassForObject (const Selectable* s) override
        {
            if (s != nullptr && dynamic_cast<const ObjectType*> (s) != nullptr)
                return &classObject;

            return nullptr;
        }

        ClassType classObject;
    };

private:
    JUCE_DECLARE_NON_COPYABLE (SelectableClass)
};

} // namespace quorvalen::engine
