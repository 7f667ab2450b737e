#include "engine/model/clips/WarpTimeRenderJob.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

WarpTimeRenderJob::WarpTimeRenderJob (Engine& e, const AudioFile& destination, const AudioFile& sourceFile,
                                      std::unique_ptr<ClipProxyRenderer> r)
    : Job (e, destination), source (sourceFile), renderer (std::move (r))
{
}

WarpTimeRenderJob::~WarpTimeRenderJob() = default;

bool WarpTimeRenderJob::renderNextBlock()
{
    QUORVALEN_CRASH_TRACER_NAMED ("renderNextBlock");

    result = false;

    if (renderer == nullptr || source.isNull())
        return true;

    const auto info = source.getInfo();

    if (! (info.sampleRate > 0.0) || info.numChannels <= 0
         || ! proxy.getFile().getParentDirectory().createDirectory())
        return true;

    // AIFF metadata means nothing in a WAV file.
    auto metadata = info.metadata;

    if (metadata.getValue ("MetaDataSource", "None") == "AIFF")
        metadata.clear();

    juce::TemporaryFile temp (proxy.getFile(), juce::TemporaryFile::useHiddenFile);
    bool rendered = false;

    {
        AudioFileWriter writer (AudioFile (engine, temp.getFile()), engine.getAudioFileFormatManager().getWavFormat(),
                                info.numChannels, info.sampleRate, std::max (16, info.bitsPerSample), metadata, 0);

        if (writer.hasWriter())
            rendered = renderer->render (engine, source, writer, this, progress);

        writer.finish();
    }

    result = rendered && moveIntoPlace (temp);
    return true;
}

} // namespace quorvalen::engine
