#include "engine/model/clips/ProxyGeneratorJob.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

ProxyGeneratorJob::ProxyGeneratorJob (Engine& e, const AudioFile& proxyFile, const AudioFile& sourceFile,
                                      std::unique_ptr<ClipProxyRenderer> r)
    : GeneratorJob (proxyFile), engine (e), source (sourceFile), renderer (std::move (r))
{
}

ProxyGeneratorJob::~ProxyGeneratorJob() = default;

bool ProxyGeneratorJob::render()
{
    QUORVALEN_CRASH_TRACER_NAMED ("render");

    const auto proxyFile = proxy.getFile();

    juce::Random random;
    random.setSeedRandomly();
    const auto tempFile = proxyFile.getSiblingFile ("temp_proxy_" + juce::String::toHexString (random.nextInt64()).toLowerCase()
                                                      + proxyFile.getFileExtension());

    const auto info = source.getInfo();

    // AIFF metadata means nothing in a WAV file.
    auto metadata = info.metadata;

    if (metadata.getValue ("MetaDataSource", "None") == "AIFF")
        metadata.clear();

    bool ok = false;

    if (info.sampleRate > 0.0 && info.numChannels > 0 && proxyFile.getParentDirectory().createDirectory())
    {
        AudioFileWriter writer (AudioFile (engine, tempFile), engine.getAudioFileFormatManager().getWavFormat(),
                                info.numChannels, info.sampleRate, std::max (16, info.bitsPerSample), metadata, 0);

        if (writer.hasWriter())
            ok = renderer != nullptr ? renderer->render (engine, source, writer, this, progress)
                                     : renderNormalSpeed (writer);

        writer.finish();
    }

    if (ok && ! shouldExit())
    {
        (void) proxy.deleteFile();
        ok = tempFile.moveFileTo (proxyFile);
    }
    else
    {
        ok = false;
    }

    (void) tempFile.deleteFile();

    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().releaseFile (proxy);

    return ok;
}

bool ProxyGeneratorJob::renderNormalSpeed (AudioFileWriter& writer)
{
    QUORVALEN_CRASH_TRACER_NAMED ("renderNormalSpeed");

    const auto sourceFile = source.getFile();

    for (auto* format : engine.getAudioFileFormatManager().getReadFormats())
    {
        if (! format->canHandleFile (sourceFile))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (sourceFile);

        if (stream->failedToOpen())
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (reader == nullptr)
            continue;

        const auto total = reader->lengthInSamples;
        juce::int64 done = 0;

        while (done < total)
        {
            if (shouldExit())
                return false;

            const auto n = std::min (total - done, (juce::int64) decodeBlockSize);

            if (! writer.appendBuffer (*reader, done, n))
                return false;

            done += n;
            progress = juce::jlimit (0.0f, 1.0f, (float) ((double) done / (double) total));
        }

        return ! shouldExit();
    }

    return false;
}

} // namespace quorvalen::engine
