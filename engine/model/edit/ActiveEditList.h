#pragma once

#include "engine/utilities/LiveObjectRegistry.h"
#include <atomic>

namespace quorvalen::engine
{

class Edit;

/** The engine's live edits: every edit adds itself in its constructor and removes
    itself in its destructor. Never used to own edits. */
class ActiveEditList : public LiveObjectRegistry<Edit>
{
public:
    /** A copy of the list, taken under the lock. */
    juce::Array<Edit*> getEdits() const   { return getObjects(); }

    /** How many transports are playing: each transport adds one while it plays and
        takes it away when it stops. Read from any thread. */
    std::atomic<int> numTransportsPlaying { 0 };
};

} // namespace quorvalen::engine
