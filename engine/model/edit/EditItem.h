#pragma once

#include "engine/model/edit/EditItemID.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;

/** The base of every object that belongs to one edit and carries an item ID
    there (tracks, clips, plug-ins, modifiers ...). */
class EditItem
{
public:
    /** Takes the ID in the node's "id" property, giving the node a new one from the
        edit first when it has none. */
    EditItem (Edit&, const juce::ValueTree& state);

    EditItem (Edit&, EditItemID);
    virtual ~EditItem() = default;

    Edit& edit;
    const EditItemID itemID;

    EditItemID getItemID() const noexcept   { return itemID; }

private:
    JUCE_DECLARE_NON_COPYABLE (EditItem)
};

} // namespace quorvalen::engine
