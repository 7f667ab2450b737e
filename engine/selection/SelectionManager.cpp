#include "engine/selection/SelectionManager.h"
#include "engine/selection/Clipboard.h"

namespace quorvalen::engine
{

namespace
{
    juce::Array<SelectionManager*>& allManagers()
    {
        static juce::Array<SelectionManager*> managers;
        return managers;
    }
}

std::vector<juce::WeakReference<Selectable>> getAsWeakRefList (const SelectableList& list)
{
    std::vector<juce::WeakReference<Selectable>> refs;
    refs.reserve ((size_t) list.size());

    for (auto* s : list)
        refs.emplace_back (s);

    return refs;
}

//==============================================================================
SelectionManager::SelectionManager (Engine& e)
    : engine (e)
{
    allManagers().add (this);
}

SelectionManager::~SelectionManager()
{
    clearSilently();
    allManagers().removeAllInstancesOf (this);
}

void SelectionManager::clearSilently()
{
    const juce::ScopedLock sl (lock);

    for (auto* s : selected)
        if (Selectable::isStillAlive (s))
            s->removeSelectableListener (this);

    selected.clear();
}

void SelectionManager::selectionChanged()
{
    ++changeCount;
    sendChangeMessage();
}

//==============================================================================
void SelectionManager::select (Selectable* candidate, bool addToSelection)
{
    const juce::ScopedLock sl (lock);

    if (! Selectable::isStillAlive (candidate))
    {
        // A stale pointer (perhaps to a new object at a recycled address): purge it.
        selected.removeAllInstancesOf (candidate);
        return;
    }

    auto* candidateClass = SelectableClass::findClassFor (candidate);

    if (candidateClass != nullptr && ! candidateClass->canSelect (candidate))
        return;

    if (selected.contains (candidate))
    {
        if (! addToSelection)
            for (int i = selected.size(); --i >= 0;)
                if (auto* other = selected[i]; other != candidate)
                    deselect (other);

        return;
    }

    if (! addToSelection)
    {
        deselectAll();
    }
    else
    {
        for (int i = 0; i < selected.size(); ++i)
        {
            auto [item, itemClass] = selected.getSelectableAndClass (i);

            if (itemClass == nullptr)
                continue;

            if (! itemClass->canClassesBeSelectedAtSameTime (candidateClass)
                 || ! itemClass->canObjectsBeSelectedAtSameTime (item, candidate))
            {
                deselectAll();
                break;
            }
        }
    }

    selected.add (candidate);
    candidate->selectionStatusChanged (true);
    selectionChanged();

    if (! candidate->isListenedToBy (this))
        candidate->addSelectableListener (this);
}

void SelectionManager::selectMultiple (const SelectableList& list)
{
    SelectableList wanted;

    for (auto* s : list)
    {
        if (s == nullptr || ! Selectable::isStillAlive (s))
            continue;

        if (auto* cls = SelectableClass::findClassFor (s); cls != nullptr && ! cls->canSelect (s))
            continue;

        wanted.add (s);
    }

    {
        const juce::ScopedLock sl (lock);

        if (wanted == selected)
            return;
    }

    deselectAll();

    for (auto* s : wanted)
        select (s, true);
}

void SelectionManager::deselect (Selectable* item)
{
    const juce::ScopedLock sl (lock);

    const int index = selected.indexOf (item);

    if (index < 0)
        return;

    item->removeSelectableListener (this);
    selected.remove (index);
    item->selectionStatusChanged (false);
    selectionChanged();
}

void SelectionManager::deselectAll()
{
    const juce::ScopedLock sl (lock);

    if (selected.isEmpty())
        return;

    const auto refs = getAsWeakRefList (selected);

    for (auto& ref : refs)
        if (auto* s = ref.get())
            s->selectionStatusChanged (false);

    for (auto& ref : refs)
        if (auto* s = ref.get())
            s->removeSelectableListener (this);

    selected.clear();
    selectionChanged();
}

void SelectionManager::markSelectionChanged()
{
    const juce::ScopedLock sl (lock);
    selectionChanged();
}

int SelectionManager::getNumObjectsSelected() const
{
    const juce::ScopedLock sl (lock);
    return selected.size();
}

Selectable* SelectionManager::getSelectedObject (int index) const
{
    const juce::ScopedLock sl (lock);
    return selected[index];
}

bool SelectionManager::isSelected (const Selectable* s) const
{
    const juce::ScopedLock sl (lock);
    return selected.contains (s);
}

//==============================================================================
SelectableClass* SelectionManager::getFirstItemClass()
{
    if (selected.isEmpty())
        return nullptr;

    auto* first = selected.getFirst();

    if (first == nullptr)
        return nullptr;

    return SelectableClass::findClassFor (first);
}

bool SelectionManager::copySelected()
{
    const juce::ScopedLock sl (lock);

    auto* cls = getFirstItemClass();
    auto* clipboard = Clipboard::getInstance();

    if (cls == nullptr || clipboard == nullptr)
        return false;

    SelectableClass::AddClipboardEntriesParams params { selected, nullptr, editViewID, *clipboard };

    if (editViewID != -1)
        params.edit = edit.get();

    clipboard->clear();
    cls->addClipboardEntriesFor (params);
    return ! clipboard->isEmpty();
}

bool SelectionManager::cutSelected()
{
    const juce::ScopedLock sl (lock);

    auto* cls = getFirstItemClass();

    if (cls == nullptr)
        return false;

    const auto items = selected;

    if (! cls->canCutSelected (items) || ! copySelected())
        return false;

    cls->deleteSelected ({ *this, items, true });
    return true;
}

void SelectionManager::deleteSelected()
{
    const juce::ScopedLock sl (lock);

    if (auto* cls = getFirstItemClass())
        cls->deleteSelected ({ *this, selected, false });
}

bool SelectionManager::pasteSelected()
{
    const juce::ScopedLock sl (lock);

    if (auto* cls = getFirstItemClass())
        return cls->pasteClipboard (SelectableList (selected), editViewID);

    return false;
}

void SelectionManager::selectOtherObjects (int direction, bool extendSelection)
{
    const juce::ScopedLock sl (lock);

    if (auto* cls = getFirstItemClass())
        cls->selectOtherObjects ({ *this, selected, direction, extendSelection, editViewID });
}

void SelectionManager::keepSelectedObjectsOnScreen()
{
    const juce::ScopedLock sl (lock);

    if (auto* cls = getFirstItemClass())
        cls->keepSelectedObjectOnScreen (selected);
}

//==============================================================================
void SelectionManager::selectableObjectChanged (Selectable*) {}

void SelectionManager::selectableObjectAboutToBeDeleted (Selectable* s)
{
    const juce::ScopedLock sl (lock);

    const int index = selected.indexOf (s);

    if (index < 0)
        return;

    selected.remove (index);
    selectionChanged();
}

//==============================================================================
const juce::Array<SelectionManager*>& SelectionManager::getAllSelectionManagers()
{
    return allManagers();
}

void SelectionManager::deselectInAllManagers (Selectable* s)
{
    for (auto* sm : allManagers())
        sm->deselect (s);
}

void SelectionManager::deselectAllInAllManagers()
{
    for (auto* sm : allManagers())
        sm->deselectAll();
}

void SelectionManager::refreshAllPropertyPanels()
{
    for (auto* sm : allManagers())
        sm->markSelectionChanged();
}

void SelectionManager::refreshAllPropertyPanelsShowing (Selectable* s)
{
    if (s == nullptr)
        return;

    auto& managers = allManagers();

    for (int i = 0; i < managers.size(); ++i)
    {
        auto* sm = managers.getUnchecked (i);

        if (! sm->isSelected (s))
            continue;

        const auto copy = sm->getSelectedObjects();
        sm->deselectAll();

        for (auto* item : copy)
            if (item != nullptr && i < managers.size())
                managers.getUnchecked (i)->select (item, true);
    }
}

} // namespace quorvalen::engine
