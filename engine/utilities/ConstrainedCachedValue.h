#pragma once

#include "core/VariantConverters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace quorvalen::engine
{

/** A typed value bound to one property of a ValueTree, like juce::CachedValue,
    whose every value (from the caller, from the tree, or the default) passes
    through a constraint function. The value read back is always one that the
    function produced.

    The constraint function must be set before the value is bound or assigned.
    Message thread only, as for any ValueTree listener.
*/
template <typename Type>
class ConstrainedCachedValue : public juce::ValueTree::Listener
{
public:
    using ConstraintFunction = std::function<Type (Type)>;

    ConstrainedCachedValue() = default;

    /** Stores the function; when already bound, the current value is assigned again
        through it, so the tree follows the new constraint. */
    void setConstraintFunction (ConstraintFunction f)
    {
        constraintFunction = std::move (f);

        if (targetTree.isValid())
            *this = constraintFunction (cachedValue);
    }

    /** Binds to a property of a tree; the default and the value read from the
        tree are both constrained. */
    void referTo (juce::ValueTree& tree, const juce::Identifier& property,
                  juce::UndoManager* um, Type defaultToUse)
    {
        jassert (constraintFunction != nullptr);

        targetTree.removeListener (this);
        targetTree = tree;
        targetProperty = property;
        undoManager = um;
        defaultValue = constraintFunction (defaultToUse);
        cachedValue = readFromTree();
        targetTree.addListener (this);
    }

    /** Constrains the value and writes it to the tree when it differs from the
        cached one or the property is absent. Unbound, only the cache changes. */
    ConstrainedCachedValue& operator= (Type newValue)
    {
        setValue (std::move (newValue));
        return *this;
    }

    void setValue (Type newValue)
    {
        jassert (constraintFunction != nullptr);
        auto v = constraintFunction (std::move (newValue));

        if (v == cachedValue && targetTree.hasProperty (targetProperty))
            return;

        cachedValue = v;

        if (targetTree.isValid())
            targetTree.setProperty (targetProperty, juce::VariantConverter<Type>::toVar (v), undoManager);
    }

    Type get() const noexcept                   { return cachedValue; }
    operator Type() const noexcept              { return cachedValue; }
    Type getDefault() const noexcept            { return defaultValue; }

    const juce::ValueTree& getValueTree() const noexcept     { return targetTree; }
    const juce::Identifier& getPropertyID() const noexcept   { return targetProperty; }
    juce::UndoManager* getUndoManager() const noexcept       { return undoManager; }

private:
    juce::ValueTree targetTree;
    juce::Identifier targetProperty;
    juce::UndoManager* undoManager = nullptr;
    Type defaultValue {};
    Type cachedValue {};
    ConstraintFunction constraintFunction;

    Type readFromTree() const
    {
        if (const auto* v = targetTree.getPropertyPointer (targetProperty))
            return constraintFunction (juce::VariantConverter<Type>::fromVar (*v));

        return defaultValue;
    }

public:
    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override
    {
        if (property == targetProperty && changedTree == targetTree)
            cachedValue = readFromTree();
    }

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    JUCE_DECLARE_NON_COPYABLE (ConstrainedCachedValue)
};

} // namespace quorvalen::engine
