#pragma once

#include "engine/model/clips/ClipOwner.h"

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/**
    Every clip of a type below an owner, at any depth: first the owner's own clips
    of that type in list order, then, for each clip that is itself an owner (a
    container clip), in list order, everything gathered below it. A container of
    the type therefore comes before its children.

    The array is built afresh on every call; the clips stay owned by their owners.
*/
template <typename ClipType>
juce::Array<ClipType*> collectClipsOfType (const ClipOwner& owner)
{
    juce::Array<ClipType*> result;
    const auto& clips = owner.getClips();

    for (auto* c : clips)
        if (auto* typed = dynamic_cast<ClipType*> (c))
            result.add (typed);

    for (auto* c : clips)
        if (auto* nested = dynamic_cast<const ClipOwner*> (c))
            result.addArray (collectClipsOfType<ClipType> (*nested));

    return result;
}

} // namespace quorvalen::engine
