#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** Files carried through a drag-and-drop gesture inside the application. */
class FileDragList : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FileDragList>;

    /** Chosen by the drag source; the drop target's import decides what each means. */
    enum PreferredLayout
    {
        defaultLayout = 0,
        alternativeLayout = 1
    };

    FileDragList (const juce::StringArray& paths, PreferredLayout layout) : files (paths), preferredLayout (layout) {}

    /** A drag description (a var holding a new list). */
    static juce::var create (const juce::StringArray& files, PreferredLayout);

    /** The list carried by a drag description, or null. */
    static Ptr fromDragDescription (const juce::var&);

    juce::StringArray files;
    PreferredLayout preferredLayout = defaultLayout;
};

} // namespace quorvalen::engine
