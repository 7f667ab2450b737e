#pragma once

#include "engine/utilities/LiveObjectRegistry.h"

namespace quorvalen::engine
{

class CompManager;
class WarpTimeManager;

/** Every live comp manager; clips find or create theirs through it. */
class CompManagerRegistry : public LiveObjectRegistry<CompManager> {};

/** Every live warp-time manager; audio clips find or create theirs through it. */
class WarpTimeManagerRegistry : public LiveObjectRegistry<WarpTimeManager> {};

} // namespace quorvalen::engine
