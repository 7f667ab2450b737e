#pragma once

#include "engine/utilities/LiveObjectRegistry.h"

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

class Clip;
class CompManager;
class WarpTimeManager;

/** Every live comp manager; clips find or create theirs through it. */
class CompManagerRegistry : public LiveObjectRegistry<CompManager>
{
public:
    /** The live manager of the clip's takes, or a new one over the clip's comp node
        (made, with undo, when missing); null for clips that have no comps. The clip that
        keeps the result initialises it. */
    juce::ReferenceCountedObjectPtr<CompManager> getCompManager (Clip&);
};

/** Every live warp-time manager; audio clips find or create theirs through it. */
class WarpTimeManagerRegistry : public LiveObjectRegistry<WarpTimeManager> {};

} // namespace quorvalen::engine
