#pragma once

#include "engine/model/edit/EditItemID.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Clip;
class Edit;
class Selectable;

/**
    Anything that holds clips: a clip track, a clip-launcher slot or a container
    clip. Every clip's state is a child of its owner's state; the owner is told
    through the hooks when its clip objects change.
*/
class ClipOwner
{
public:
    virtual ~ClipOwner() = default;

    /** The tree whose children are the clip states. */
    virtual juce::ValueTree& getOwnerState() = 0;
    virtual EditItemID getOwnerItemID() = 0;

    /** The owner as a selectable (tells a track from a slot). */
    virtual Selectable* getOwnerSelectable() = 0;
    virtual Edit& getOwnerEdit() = 0;

    virtual void onClipCreated (Clip&) = 0;
    virtual void onClipAddedOrRemoved() = 0;
    virtual void onClipOrderChanged() = 0;
    virtual void onClipPositionChanged() = 0;
};

} // namespace quorvalen::engine
