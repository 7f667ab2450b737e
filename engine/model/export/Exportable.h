#pragma once

#include "engine/project/ProjectItemID.h"

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** One project item that an edit item uses: the item, the first second of its file
    that is used and the length used. */
struct ReferencedItem
{
    ProjectItemID itemID;
    double firstTimeUsed = 0.0;
    double lengthUsed = 0.0;

    bool operator== (const ReferencedItem&) const = default;
};

/** An item of an edit that refers to project items (clips, plug-ins): exports and
    archives ask it which files it uses and tell it where their copies went. */
class Exportable
{
public:
    virtual ~Exportable() = default;

    virtual juce::Array<ReferencedItem> getReferencedItems() = 0;

    /** Makes the item use newID instead of the item, starting at newStartTime. */
    virtual void reassignReferencedItem (const ReferencedItem&, ProjectItemID newID, double newStartTime) = 0;
};

} // namespace quorvalen::engine
