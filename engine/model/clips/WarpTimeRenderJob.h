#pragma once

#include "engine/model/clips/ClipProxyRenderer.h"
#include "engine/model/export/RenderManager.h"

#include <memory>

namespace quorvalen::engine
{

/** Renders a clip's unrendered file through the segment list of its warp markers.

    The render is written to a hidden temporary file beside the destination and moved
    into place only when every block was written and the job was not stopped. A
    failed or stopped render leaves no destination file and reports failure. */
class WarpTimeRenderJob : public RenderManager::Job
{
public:
    WarpTimeRenderJob (Engine&, const AudioFile& destination, const AudioFile& source,
                       std::unique_ptr<ClipProxyRenderer>);
    ~WarpTimeRenderJob() override;

    const AudioFile source;

protected:
    bool setUpRender() override         { return true; }
    bool renderNextBlock() override;
    bool completeRender() override      { return result.load(); }

private:
    std::unique_ptr<ClipProxyRenderer> renderer;
    std::atomic<bool> result { false };

    JUCE_DECLARE_NON_COPYABLE (WarpTimeRenderJob)
};

} // namespace quorvalen::engine
