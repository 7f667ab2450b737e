#pragma once

#include "engine/audio_files/AudioProxyGenerator.h"
#include "engine/model/clips/ClipProxyRenderer.h"

#include <memory>

namespace quorvalen::engine
{

class Engine;
class AudioFileWriter;

/** Makes the file an audio clip plays instead of its source: a stretch render of the
    clip through its segment list when it has a renderer, else a decoded WAV copy of a
    source in a compressed format.

    The audio is written to a temporary sibling of the proxy ("temp_proxy_" and a
    random number) and moved into the proxy's place only when the whole render
    succeeded; a failed or stopped render leaves no proxy. */
class ProxyGeneratorJob : public AudioProxyGenerator::GeneratorJob
{
public:
    ProxyGeneratorJob (Engine&, const AudioFile& proxy, const AudioFile& source,
                       std::unique_ptr<ClipProxyRenderer>);
    ~ProxyGeneratorJob() override;

    /** Samples copied per block when decoding. */
    static constexpr int decodeBlockSize = 65536;

    Engine& engine;
    const AudioFile source;
    const std::unique_ptr<ClipProxyRenderer> renderer;

protected:
    bool render() override;

private:
    bool renderNormalSpeed (AudioFileWriter&);

    JUCE_DECLARE_NON_COPYABLE (ProxyGeneratorJob)
};

} // namespace quorvalen::engine
