#include "engine/model/clips/ReverseRenderJob.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/AudioFileUtils.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

ReverseRenderJob::ReverseRenderJob (Engine& e, const AudioFile& destination, const juce::File& sourceFile)
    : Job (e, destination), source (sourceFile)
{
}

ReverseRenderJob::~ReverseRenderJob() = default;

bool ReverseRenderJob::renderNextBlock()
{
    QUORVALEN_CRASH_TRACER_NAMED ("renderNextBlock");

    completed = false;

    // A source without a sample rate has nothing that could be reversed.
    if (AudioFile (engine, source).getSampleRate() > 0.0
         && proxy.getFile().getParentDirectory().createDirectory())
    {
        juce::TemporaryFile temp (proxy.getFile(), juce::TemporaryFile::useHiddenFile);

        const bool reversed = AudioFileUtils::reverse (engine, source, temp.getFile(), progress, this, true);
        completed = reversed && moveIntoPlace (temp);
    }

    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().checkFileForChangesAsync (proxy);

    return true;
}

} // namespace quorvalen::engine
