#include "engine/utilities/FileDragList.h"

namespace quorvalen::engine
{

juce::var FileDragList::create (const juce::StringArray& files, PreferredLayout layout)
{
    return juce::var (new FileDragList (files, layout));
}

FileDragList::Ptr FileDragList::fromDragDescription (const juce::var& description)
{
    return dynamic_cast<FileDragList*> (description.getObject());
}

} // namespace quorvalen::engine
