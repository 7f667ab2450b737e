#pragma once

#include "engine/selection/SelectableClass.h"

#include <vector>

namespace quorvalen::engine
{

class Edit;
class EditInsertPoint;
class Engine;

/** Holds the selection of one window or edit view: an ordered list of live
    selectables that obey the rules of their selectable classes.

    Every change is broadcast as a change message. The manager listens to its
    items so that deleted objects drop out, and hands the whole selection to the
    class of the first selected item for copy, cut, paste, delete, navigation and
    scrolling. Every live manager is in one process-wide list. Message thread.
*/
class SelectionManager : public juce::ChangeBroadcaster,
                         public SelectableListener
{
public:
    explicit SelectionManager (Engine&);
    ~SelectionManager() override;

    //==============================================================================
    /** Selects an object, replacing the selection or adding to it. Dead objects,
        objects their class refuses and objects incompatible with the current
        selection (when adding) are handled as the class rules say. */
    void select (Selectable*, bool addToSelection = false);

    /** Makes the selection equal to the live, selectable items of a list (in its
        order); does nothing when it already is. */
    void selectMultiple (const SelectableList&);

    void deselect (Selectable*);
    void deselectAll();

    /** Counts and broadcasts a change without touching the selection. */
    void markSelectionChanged();

    int getNumObjectsSelected() const;
    Selectable* getSelectedObject (int index) const;
    bool isSelected (const Selectable*) const;
    const SelectableList& getSelectedObjects() const noexcept   { return selected; }

    template <typename T>
    juce::Array<T*> getItemsOfType() const
    {
        const juce::ScopedLock sl (lock);
        return selected.getItemsOfType<T>();
    }

    int getChangeCount() const noexcept   { return changeCount; }
    Engine& getEngine() const noexcept    { return engine; }

    //==============================================================================
    bool copySelected();
    bool cutSelected();
    void deleteSelected();
    bool pasteSelected();

    /** Direction: 0 up, 1 down, 2 left, 3 right, 4 top, 5 bottom, 6 all. */
    void selectOtherObjects (int direction, bool extendSelection);
    void keepSelectedObjectsOnScreen();

    //==============================================================================
    void selectableObjectChanged (Selectable*) override;
    void selectableObjectAboutToBeDeleted (Selectable*) override;

    //==============================================================================
    static const juce::Array<SelectionManager*>& getAllSelectionManagers();
    static void deselectInAllManagers (Selectable*);
    static void deselectAllInAllManagers();

    /** Every live manager counts and broadcasts a change, so that property panels
        are rebuilt. */
    static void refreshAllPropertyPanels();

    /** Re-selects the selection of every manager showing the object, so that what
        follows those selections (property panels above all) is rebuilt. */
    static void refreshAllPropertyPanelsShowing (Selectable*);

    //==============================================================================
    /** Restores, at the end of its scope, the selection (and its order) that the
        manager had at the scope's start. */
    struct ScopedSelectionState
    {
        explicit ScopedSelectionState (SelectionManager& sm) : manager (sm), savedSelection (sm.selected) {}
        ~ScopedSelectionState()   { manager.selectMultiple (savedSelection); }

        SelectionManager& manager;
        const SelectableList savedSelection;

        JUCE_DECLARE_NON_COPYABLE (ScopedSelectionState)
    };

    /** For components that own a selection manager. */
    struct ComponentWithSelectionManager
    {
        virtual ~ComponentWithSelectionManager() = default;
        virtual SelectionManager* getSelectionManager() = 0;
    };

    //==============================================================================
    // Set by the owning edit view after construction.
    SafeSelectable<Edit> edit;
    int editViewID = -1;
    EditInsertPoint* insertPoint = nullptr;

private:
    int changeCount = 0;
    Engine& engine;
    SelectableList selected;
    juce::CriticalSection lock;

    void selectionChanged();
    SelectableClass* getFirstItemClass();
    void clearSilently();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectionManager)
};

/** Weak references to every item of a list, in order, for walking a selection
    while callbacks may delete its items. */
std::vector<juce::WeakReference<Selectable>> getAsWeakRefList (const SelectableList&);

} // namespace quorvalen::engine
