#pragma once

#include "engine/model/export/RenderManager.h"

namespace quorvalen::engine
{

/** Renders a reversed copy of a clip's unrendered file.

    The reversed audio is written to a hidden temporary file beside the destination
    and moved into place only when the whole file was reversed and the job was not
    stopped. A failed or stopped reverse leaves no destination file (never the forward
    audio under the reversed file's name) and reports failure. */
class ReverseRenderJob : public RenderManager::Job
{
public:
    ReverseRenderJob (Engine&, const AudioFile& destination, const juce::File& source);
    ~ReverseRenderJob() override;

    const juce::File source;

protected:
    bool setUpRender() override         { return true; }
    bool renderNextBlock() override;
    bool completeRender() override      { return completed.load(); }

private:
    std::atomic<bool> completed { false };

    JUCE_DECLARE_NON_COPYABLE (ReverseRenderJob)
};

} // namespace quorvalen::engine
