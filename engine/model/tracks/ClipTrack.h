#pragma once

#include "engine/model/tracks/Track.h"

namespace quorvalen::engine
{

/** The base of the tracks that hold clips (audio, marker, chord and arranger tracks). */
class ClipTrack : public Track
{
public:
    using Track::Track;
};

} // namespace quorvalen::engine
