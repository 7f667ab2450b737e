#pragma once

#include "engine/utilities/LiveObjectRegistry.h"

namespace quorvalen::engine
{

class Engine;

/** The live thumbnails of takes being recorded; each registers itself on construction
    and unregisters on destruction. */
class RecordingThumbnailManager
{
public:
    class Thumbnail;

    explicit RecordingThumbnailManager (Engine& e) : engine (e) {}

    Engine& engine;
    LiveObjectRegistry<Thumbnail> thumbnails;
};

} // namespace quorvalen::engine
