#include "engine/model/edit/EditItem.h"

#include "engine/model/edit/Edit.h"

namespace quorvalen::engine
{

EditItemID EditItemID::readOrCreateNewID (Edit& edit, const juce::ValueTree& v)
{
    if (const auto id = fromID (v); id.isValid())
        return id;

    const auto newID = edit.createNewItemID();
    auto node = v;
    newID.writeID (node, nullptr);
    return newID;
}

EditItem::EditItem (Edit& e, const juce::ValueTree& state)
    : edit (e), itemID (EditItemID::readOrCreateNewID (e, state))
{
}

EditItem::EditItem (Edit& e, EditItemID id)
    : edit (e), itemID (id)
{
}

} // namespace quorvalen::engine
