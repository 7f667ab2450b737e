#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace quorvalen::engine
{

/**
    Keeps an array of objects in step with the accepted children of one state node.

    The list listens to its parent node: when an accepted child is added, an
    object is made for it and inserted at the place that matches the child's
    position; when it is removed, the object made from it is taken out; when
    children are reordered, the array is sorted to the new child order. The
    array always changes first and the hook runs after, so the owner finds the
    new state as soon as the tree operation returns.

    Objects are matched to children by node identity, never by attribute values:
    ObjectType must offer `juce::ValueTree state` (or a `getState()` function
    returning the node it was made from).

    A list built on this template calls `rebuildObjects()` after construction and,
    in its own destructor, `freeObjects()`, which stops listening and releases the
    objects from the last to the first.

    With a real lock type (juce::CriticalSection) the lock is held only while the
    array changes, so other threads may read it under the same lock; hooks run
    outside it.
*/
template <typename ObjectType, typename CriticalSectionType = juce::DummyCriticalSection>
class ValueTreeObjectList  : public juce::ValueTree::Listener
{
public:
    explicit ValueTreeObjectList (const juce::ValueTree& parentTree)
        : parent (parentTree)
    {
        parent.addListener (this);
    }

    ~ValueTreeObjectList() override
    {
        // The list built on this template must have released its objects in its own destructor.
        jassert (objects.isEmpty());
    }

    /** Makes the objects of the children that already exist; no hook runs. */
    void rebuildObjects()
    {
        jassert (objects.isEmpty());

        for (const auto& child : parent)
            if (acceptsChild (child))
                if (auto* o = createNewObject (child))
                    addToArray (o, objects.size());
    }

    /** Stops listening, then releases every object from the last to the first. */
    void freeObjects()
    {
        parent.removeListener (this);

        while (! objects.isEmpty())
        {
            ObjectType* o = nullptr;

            {
                const typename CriticalSectionType::ScopedLockType sl (arrayLock);
                o = objects.removeAndReturn (objects.size() - 1);
            }

            deleteObject (o);
        }
    }

    //==============================================================================
    virtual bool acceptsChild (const juce::ValueTree&) const = 0;
    virtual ObjectType* createNewObject (const juce::ValueTree&) = 0;
    virtual void deleteObject (ObjectType*) = 0;

    virtual void newObjectAdded (ObjectType*) = 0;
    virtual void objectRemoved (ObjectType*) = 0;
    virtual void objectOrderChanged() = 0;

    //==============================================================================
    int size() const noexcept                                   { return objects.size(); }
    ObjectType* operator[] (int index) const noexcept           { return objects[index]; }
    const juce::Array<ObjectType*>& getObjects() const noexcept { return objects; }
    const juce::ValueTree& getParent() const noexcept           { return parent; }

    ObjectType* const* begin() const noexcept                    { return objects.begin(); }
    ObjectType* const* end() const noexcept                      { return objects.end(); }

    /** The lock that guards the array (a no-op lock unless the list was made with a real one). */
    const CriticalSectionType& getLock() const noexcept        { return arrayLock; }

    //==============================================================================
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child) override
    {
        if (! (child.getParent() == parent && acceptsChild (child)))
            return;

        const int childIndex = parent.indexOf (child);
        auto* o = createNewObject (child);

        if (o == nullptr)
            return;

        if (childIndex == parent.getNumChildren() - 1)
        {
            addToArray (o, objects.size());
        }
        else
        {
            // The first object whose node comes after the new child (equal indices go before the new one).
            const auto insertAt = std::upper_bound (objects.begin(), objects.end(), childIndex,
                                                    [this] (int index, ObjectType* existing)
                                                    { return index < parent.indexOf (stateOf (existing)); });

            addToArray (o, static_cast<int> (insertAt - objects.begin()));
        }

        newObjectAdded (o);
    }

    void valueTreeChildRemoved (juce::ValueTree& exParent, juce::ValueTree& child, int) override
    {
        if (! (exParent == parent && acceptsChild (child)))
            return;

        const int index = indexOfObjectFor (child);

        if (index < 0)
            return;

        ObjectType* o = nullptr;

        {
            const typename CriticalSectionType::ScopedLockType sl (arrayLock);
            o = objects.removeAndReturn (index);
        }

        objectRemoved (o);
        deleteObject (o);
    }

    void valueTreeChildOrderChanged (juce::ValueTree& tree, int, int) override
    {
        if (tree != parent)
            return;

        if (objects.size() > 1)
        {
            const typename CriticalSectionType::ScopedLockType sl (arrayLock);
            std::sort (objects.begin(), objects.end(), [this] (ObjectType* a, ObjectType* b)
                       { return parent.indexOf (stateOf (a)) - parent.indexOf (stateOf (b)) < 0; });
        }

        objectOrderChanged();
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

protected:
    juce::ValueTree parent;
    juce::Array<ObjectType*> objects;
    CriticalSectionType arrayLock;

private:
    static juce::ValueTree stateOf (const ObjectType* o) noexcept
    {
        if constexpr (requires { o->getState(); })
            return o->getState();
        else
            return o->state;
    }

    int indexOfObjectFor (const juce::ValueTree& child) const noexcept
    {
        for (int i = 0; i < objects.size(); ++i)
            if (stateOf (objects.getUnchecked (i)) == child)
                return i;

        return -1;
    }

    void addToArray (ObjectType* o, int index)
    {
        const typename CriticalSectionType::ScopedLockType sl (arrayLock);
        objects.insert (index, o);
    }

    JUCE_DECLARE_NON_COPYABLE (ValueTreeObjectList)
};

} // namespace quorvalen::engine
