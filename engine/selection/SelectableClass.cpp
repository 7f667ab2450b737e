#include "engine/selection/SelectableClass.h"

#include <typeindex>
#include <unordered_map>

namespace quorvalen::engine
{

namespace
{
    juce::Array<SelectableClass::ClassInstanceBase*>& getRegistry()
    {
        static juce::Array<SelectableClass::ClassInstanceBase*> registry;
        return registry;
    }

    std::unordered_map<std::type_index, SelectableClass*>& getClassCache()
    {
        static std::unordered_map<std::type_index, SelectableClass*> cache;
        return cache;
    }
}

//==============================================================================
std::pair<Selectable*, SelectableClass*> SelectableList::getSelectableAndClass (int index)
{
    if (! juce::isPositiveAndBelow (index, items.size()))
        return { nullptr, nullptr };

    if (classes.size() != items.size())
        classes.resize (items.size());

    auto* item = items.getUnchecked (index);

    if (item == nullptr)
        return { nullptr, nullptr };

    auto* cls = classes.getUnchecked (index);

    if (cls == nullptr)
    {
        cls = SelectableClass::findClassFor (item);
        classes.set (index, cls);
    }

    return { item, cls };
}

//==============================================================================
SelectableClass::ClassInstanceBase::ClassInstanceBase()
{
    // Creating the cache here too makes it outlive every registration, which
    // clears it on the way out.
    getClassCache();
    getRegistry().add (this);
}

SelectableClass::ClassInstanceBase::~ClassInstanceBase()
{
    getRegistry().removeAllInstancesOf (this);

    // The cache may hold the class this registration owns: forget every answer
    // rather than hand out a dangling class later.
    getClassCache().clear();
}

SelectableClass* SelectableClass::findClassFor (const Selectable* s)
{
    jassert (s != nullptr);

    if (s == nullptr)
        return nullptr;

    auto& cache = getClassCache();
    const std::type_index key (typeid (*s));

    if (auto found = cache.find (key); found != cache.end())
        return found->second;

    for (auto* registration : getRegistry())
    {
        if (auto* cls = registration->getClassForObject (s))
        {
            cache[key] = cls;
            return cls;
        }
    }

    return nullptr;
}

juce::String SelectableClass::getDescriptionOfSelectedGroup (const SelectableList& list)
{
    if (list.size() == 1)
        if (auto* only = list.getFirst())
            return only->getSelectableDescription();

    juce::StringArray descriptions;

    for (auto* s : list)
        if (s != nullptr)
            descriptions.addIfNotAlreadyThere (s->getSelectableDescription());

    const auto count = juce::String (list.size());

    if (descriptions.size() == 1)
        return TRANS ("123 Objects of Type: XYYZ").replace ("123", count).replace ("XYYZ", descriptions[0]);

    return TRANS ("123 Objects").replace ("123", count);
}

} // namespace quorvalen::engine
