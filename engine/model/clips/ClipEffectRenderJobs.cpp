// The background jobs of clip effects: the per-effect jobs (graph-based and
// block-based), the aggregate that runs a chain of them, and the hold that keeps an
// effect's plug-in loaded while it renders.

#include "engine/model/clips/ClipEffects.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/AudioScratchBuffer.h"
#include "engine/utilities/Engine.h"

#include "graph/players/LockFreeMultiThreadedNodePlayer.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    juce::File makeTemporaryFileFor (const AudioFile& destination)
    {
        if (destination.isNull())
            return {};

        static std::mutex randomLock;
        static juce::Random random;     // seeded randomly on construction

        juce::uint64 n;

        {
            const std::scoped_lock sl (randomLock);
            n = (juce::uint64) random.nextInt64();
        }

        const auto& d = destination.getFile();
        return d.getSiblingFile ("temp_effect_" + juce::String::toHexString ((juce::int64) n) + d.getFileExtension());
    }

    void writeLog (const juce::String& text)
    {
        if (juce::Logger::getCurrentLogger() != nullptr)
            juce::Logger::writeToLog (text);
        else
            std::cerr << text << std::endl;
    }

    /** Runs f on the message thread and waits; false when the wait was given up. */
    bool runOnMessageThread (std::function<void()> f)
    {
        try
        {
            return callBlocking (std::move (f));
        }
        catch (const std::runtime_error&)
        {
            return false;
        }
    }
}

//==============================================================================
ClipEffect::ClipEffectRenderJob::ClipEffectRenderJob (Engine& e, const AudioFile& dest, const AudioFile& src,
                                                      juce::int64 numSamplesPerBlock)
    : engine (e), destination (dest), source (src), blockSize (numSamplesPerBlock),
      tempFile (makeTemporaryFileFor (dest))
{
}

ClipEffect::ClipEffectRenderJob::~ClipEffectRenderJob()
{
    // A job dropped before it completed (a stopped chain) leaves nothing behind.
    deleteTemporaryFile();
}

void ClipEffect::ClipEffectRenderJob::deleteTemporaryFile()
{
    if (tempFile != juce::File() && tempFile.exists())
        AudioFile (engine, tempFile).deleteFile();
}

bool ClipEffect::ClipEffectRenderJob::moveTemporaryFileIntoPlace()
{
    if (tempFile == juce::File() || ! tempFile.existsAsFile())
        return false;

    if (destination.getFile().exists())
        destination.deleteFile();

    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().releaseFile (destination);

    if (! tempFile.moveFileTo (destination.getFile()))
        return false;

    // Whoever read the old file's info learns about the new one.
    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().checkFileForChangesAsync (destination);

    return true;
}

juce::StringPairArray ClipEffect::ClipEffectRenderJob::getMetadataForWav (const AudioFileInfo& info)
{
    // Metadata read from an AIFF file means nothing in a WAV file.
    if (info.metadata.getValue ("MetaDataSource", "None") == "AIFF")
        return {};

    return info.metadata;
}

//==============================================================================
struct AudioNodeRenderJob::RenderContext
{
    juce::int64 blockSize = 0;
    std::unique_ptr<QuorvalenNodePlayer> player;
    std::unique_ptr<AudioFileWriter> writer;
    double sampleRate = 0.0;
    double start = 0.0, end = 0.0;
    int preRollBlocksLeft = 0;
    int latencySamplesLeft = 0;
    juce::int64 samplesDone = 0, samplesTotal = 0;
    juce::AudioBuffer<float> buffer;
    graph::MidiMessageArray midi;

    ~RenderContext()
    {
        // The player goes first: its graph may still refer to the buffers.
        player.reset();
        writer.reset();
    }
};

AudioNodeRenderJob::AudioNodeRenderJob (Engine& e, const AudioFile& dest, const AudioFile& src, juce::int64 size)
    : ClipEffectRenderJob (e, dest, src, size)
{
}

AudioNodeRenderJob::~AudioNodeRenderJob()
{
    renderContext.reset();
}

bool AudioNodeRenderJob::setUpRender()
{
    if (node == nullptr || getTemporaryFile() == juce::File())
        return false;

    bool ok = false;

    try
    {
        callBlocking ([this, &ok]
        {
            auto* root = node.get();
            const int numChannels = root->getTraits().channelCount;
            const auto info = source.getInfo();

            if (numChannels <= 0 || ! (info.sampleRate > 0.0))
                return;

            auto context = std::make_unique<RenderContext>();
            context->blockSize = blockSize;
            context->end = info.sampleRate > 0.0 ? (double) info.lengthInSamples / info.sampleRate : 0.0;

            context->writer = std::make_unique<AudioFileWriter> (AudioFile (engine, getTemporaryFile()),
                                                                 engine.getAudioFileFormatManager().getWavFormat(),
                                                                 numChannels, info.sampleRate,
                                                                 std::max (16, info.bitsPerSample),
                                                                 getMetadataForWav (info), 0);

            if (! context->writer->hasWriter())
                return;

            context->sampleRate = info.sampleRate;

            context->preRollBlocksLeft = (int) std::ceil (preRollSeconds * info.sampleRate / (double) blockSize);
            numPreRollBlocks = context->preRollBlocksLeft;
            const auto preRollTime = context->preRollBlocksLeft * (double) blockSize / context->sampleRate;
            context->start = -preRollTime;
            context->end = std::max (context->start, context->end);
            context->samplesTotal = (juce::int64) std::llround ((context->end - context->start) * context->sampleRate);

            const auto playStart = -(juce::int64) std::llround (preRollTime * context->sampleRate);
            playHead.play ({ playStart, std::max (playStart, context->samplesTotal) }, false);

            // The graph runs on the render thread itself: no worker threads.
            context->player = std::make_unique<QuorvalenNodePlayer> (processState,
                                                                     graph::getPoolCreatorFunction (graph::ThreadPoolStrategy::rt));
            context->player->getPlayer().setNumThreads (0);
            context->player->getPlayer().setNode (std::move (node), context->sampleRate, (int) blockSize);

            context->latencySamplesLeft = root->getTraits().latencySamples;
            context->samplesTotal += context->latencySamplesLeft;

            context->buffer.setSize (numChannels, (int) blockSize);
            context->buffer.clear();
            context->midi.reserve (256);

            renderContext = std::move (context);
            ok = true;
        });
    }
    catch (const std::runtime_error& e)
    {
        writeLog ("*** ERROR: " + juce::String (e.what()));
        return false;
    }

    return ok;
}

bool AudioNodeRenderJob::renderNextBlock()
{
    if (renderContext == nullptr)
        return true;

    auto& c = *renderContext;
    const auto n = (int) std::min (c.samplesTotal - c.samplesDone, c.blockSize);

    if (n > 0)
    {
        for (int ch = 0; ch < c.buffer.getNumChannels(); ++ch)
            c.buffer.clear (ch, 0, n);

        c.midi.clear();

        vrik::buffer::BufferView view { c.buffer.getArrayOfWritePointers(), 0,
                                        { (uint32_t) c.buffer.getNumChannels(), (uint32_t) n } };
        graph::BlockContext block { (uint32_t) n, { c.samplesDone, c.samplesDone + n }, view, c.midi };
        c.player->process (block);
        c.samplesDone += n;
    }

    if (c.preRollBlocksLeft-- > 0)
        return false;

    progress = (float) juce::jlimit (0.0, 0.9, (double) c.samplesDone * 0.9 / (double) std::max ((juce::int64) 1, c.samplesTotal));

    if (n == 0)
    {
        progress = 1.0f;
        closeWriter();
        return true;
    }

    bool written = true;

    if (c.latencySamplesLeft <= 0)
    {
        written = writeBlock (0, n);
    }
    else if (c.latencySamplesLeft < n)
    {
        written = writeBlock (c.latencySamplesLeft, n - c.latencySamplesLeft);
        c.latencySamplesLeft = 0;
    }
    else
    {
        c.latencySamplesLeft -= n;
        return false;
    }

    if (! written)
    {
        closeWriter();
        return true;
    }

    return false;
}

bool AudioNodeRenderJob::writeBlock (int startFrame, int numFrames)
{
    auto& c = *renderContext;

    if (c.writer == nullptr || ! c.writer->hasWriter())
        return false;

    // A view of the frames to write; the samples are not copied.
    float* channels[32] = {};
    const int numChannels = std::min (32, c.buffer.getNumChannels());

    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = c.buffer.getWritePointer (ch, startFrame);

    const juce::AudioBuffer<float> view (channels, numChannels, numFrames);
    return c.writer->appendBuffer (view, numFrames);
}

void AudioNodeRenderJob::closeWriter()
{
    if (renderContext != nullptr && renderContext->writer != nullptr)
        renderContext->writer->finish();
}

bool AudioNodeRenderJob::completeRender()
{
    bool ok = false;

    if (renderContext != nullptr)
    {
        closeWriter();
        renderContext->writer.reset();
    }

    if (progress.load() == 1.0f)
        ok = moveTemporaryFileIntoPlace();

    deleteTemporaryFile();
    return ok;
}

//==============================================================================
BlockBasedRenderJob::BlockBasedRenderJob (Engine& e, const AudioFile& dest, const AudioFile& src, double length)
    : ClipEffectRenderJob (e, dest, src, 1024), sourceLength (length)
{
}

BlockBasedRenderJob::~BlockBasedRenderJob() = default;

bool BlockBasedRenderJob::setUpRender()
{
    if (getTemporaryFile() == juce::File())
        return false;

    const auto info = source.getInfo();
    reader = engine.getAudioFileFormatManager().createReaderFor (source.getFile());

    if (reader == nullptr || reader->lengthInSamples == 0)
        return false;

    totalSamples = (juce::int64) (reader->sampleRate * sourceLength);

    writer = std::make_unique<AudioFileWriter> (AudioFile (engine, getTemporaryFile()),
                                                engine.getAudioFileFormatManager().getWavFormat(),
                                                getNumOutputChannels ((int) reader->numChannels), reader->sampleRate,
                                                std::max (16, (int) reader->bitsPerSample), getMetadataForWav (info), 0);

    return writer->hasWriter();
}

bool BlockBasedRenderJob::processBlock (juce::int64 start,
                                        const std::function<const juce::AudioBuffer<float>& (juce::AudioBuffer<float>&)>& transform)
{
    const auto n = (int) getNumSamplesInNextBlock();

    if (n <= 0)
    {
        if (position >= totalSamples)
            progress = 1.0f;

        return true;
    }

    AudioScratchBuffer scratch ((int) reader->numChannels, n);
    scratch.buffer.clear();
    reader->read (&scratch.buffer, 0, n, start, true, true);

    if (! writer->appendBuffer (transform (scratch.buffer), n))
        return true;    // a failed write ends the job with progress below 1

    position += n;
    progress = position >= totalSamples ? 1.0f : (float) ((double) position / (double) totalSamples);
    return position >= totalSamples;
}

bool BlockBasedRenderJob::completeRender()
{
    reader.reset();

    if (writer != nullptr)
        writer->finish();

    writer.reset();

    const bool ok = progress.load() == 1.0f && moveTemporaryFileIntoPlace();
    deleteTemporaryFile();
    return ok;
}

//==============================================================================
class NormaliseEffect::NormaliseRenderJob : public BlockBasedRenderJob
{
public:
    NormaliseRenderJob (Engine& e, const AudioFile& d, const AudioFile& s, double length, double maxDb)
        : BlockBasedRenderJob (e, d, s, length), maxLevelDb (maxDb) {}

    bool renderNextBlock() override
    {
        if (! analysed)
        {
            analysed = true;
            juce::Range<float> levels[2];
            reader->readMaxLevels (0, totalSamples, levels, 2);

            const auto peak = std::max ({ -levels[0].getStart(), levels[0].getEnd(),
                                          -levels[1].getStart(), levels[1].getEnd() });

            gain = peak > 0.0f ? (float) (std::pow (10.0, maxLevelDb * 0.05) / peak) : 1.0f;
        }

        return processBlock (position, [this] (juce::AudioBuffer<float>& b) -> const juce::AudioBuffer<float>&
        {
            b.applyGain (gain);
            return b;
        });
    }

private:
    const double maxLevelDb;
    bool analysed = false;
    float gain = 0.0f;
};

class MakeMonoEffect::MakeMonoRenderJob : public BlockBasedRenderJob
{
public:
    MakeMonoRenderJob (Engine& e, const AudioFile& d, const AudioFile& s, double length, int mode)
        : BlockBasedRenderJob (e, d, s, length), channelMode (mode) {}

    bool setUpRender() override
    {
        mono.setSize (1, (int) blockSize);
        return BlockBasedRenderJob::setUpRender();
    }

    bool renderNextBlock() override
    {
        return processBlock (position, [this] (juce::AudioBuffer<float>& b) -> const juce::AudioBuffer<float>&
        {
            if (b.getNumChannels() < 2)
                return b;

            const int n = b.getNumSamples();
            mono.setSize (1, n, false, false, true);

            switch (channelMode)
            {
                case 1:   mono.copyFrom (0, 0, b, 0, 0, n); break;
                case 2:   mono.copyFrom (0, 0, b, 1, 0, n); break;
                default:
                    mono.copyFrom (0, 0, b.getReadPointer (0), n, 0.5f);
                    mono.addFrom (0, 0, b.getReadPointer (1), n, 0.5f);
                    break;
            }

            return mono;
        });
    }

protected:
    int getNumOutputChannels (int) override     { return 1; }

private:
    const int channelMode;
    juce::AudioBuffer<float> mono;
};

class ReverseEffect::ReverseRenderJob : public BlockBasedRenderJob
{
public:
    using BlockBasedRenderJob::BlockBasedRenderJob;

    bool renderNextBlock() override
    {
        // Each block is the one that ends where the already written reversed part
        // of the file begins.
        const auto start = totalSamples - position - getNumSamplesInNextBlock();

        return processBlock (start, [] (juce::AudioBuffer<float>& b) -> const juce::AudioBuffer<float>&
        {
            b.reverse (0, b.getNumSamples());
            return b;
        });
    }
};

class InvertEffect::InvertRenderJob : public BlockBasedRenderJob
{
public:
    using BlockBasedRenderJob::BlockBasedRenderJob;

    bool renderNextBlock() override
    {
        return processBlock (position, [] (juce::AudioBuffer<float>& b) -> const juce::AudioBuffer<float>&
        {
            b.applyGain (-1.0f);
            return b;
        });
    }
};

ClipEffect::RenderJobPtr NormaliseEffect::createRenderJob (const AudioFile& source, double sourceLength)
{
    return new NormaliseRenderJob (edit.engine, getDestinationFile(), source, sourceLength, level.get());
}

ClipEffect::RenderJobPtr MakeMonoEffect::createRenderJob (const AudioFile& source, double sourceLength)
{
    return new MakeMonoRenderJob (edit.engine, getDestinationFile(), source, sourceLength, channels.get());
}

ClipEffect::RenderJobPtr ReverseEffect::createRenderJob (const AudioFile& source, double sourceLength)
{
    return new ReverseRenderJob (edit.engine, getDestinationFile(), source, sourceLength);
}

ClipEffect::RenderJobPtr InvertEffect::createRenderJob (const AudioFile& source, double sourceLength)
{
    return new InvertRenderJob (edit.engine, getDestinationFile(), source, sourceLength);
}

//==============================================================================
AggregateJob::AggregateJob (Engine& e, const AudioFile& destination, const AudioFile& firstFile,
                            juce::ReferenceCountedArray<ClipEffect::ClipEffectRenderJob> jobsToRun)
    : Job (e, destination), source (firstFile), lastFile (firstFile.getFile()),
      jobs (std::move (jobsToRun)), totalJobs (jobs.size())
{
}

AggregateJob::~AggregateJob()
{
    currentJob = nullptr;
    jobs.clear();
}

bool AggregateJob::renderNextBlock()
{
    if (stopped)
        return true;

    // The source may still be written by another job: wait for it.
    if (source.getHash() == 0 || ! (source.getSampleRate() > 0.0))
    {
        if (source.getHash() != 0 && source.getFile().existsAsFile() && engine.hasAudioFileManager())
            runOnMessageThread ([this] { engine.getAudioFileManager().refreshFile (source, true); });

        juce::Thread::sleep (100);
        return false;
    }

    if (currentJob != nullptr)
    {
        if (currentJob->renderNextBlock())
        {
            if (! currentJob->completeRender())
            {
                stopped = true;
                currentJob = nullptr;
                return true;
            }

            const auto dest = currentJob->destination;

            if (engine.hasAudioFileManager())
            {
                engine.getAudioFileManager().releaseFile (dest);

                if (dest.getHash() != 0)
                    callBlocking ([this, dest] { engine.getAudioFileManager().refreshFile (dest, true); });
            }

            lastFile = dest.getFile();
            currentJob = nullptr;
            ++jobsDone;
        }
    }
    else if (! jobs.isEmpty())
    {
        currentJob = jobs.removeAndReturn (0);

        if (! currentJob->setUpRender())
        {
            stopped = true;
            currentJob = nullptr;
            return true;
        }
    }

    progress = (float) ((jobsDone.load() + (currentJob != nullptr ? currentJob->progress.load() : 0.0f))
                          / (float) std::max (1, totalJobs));

    if (currentJob != nullptr)
        return false;

    return jobs.isEmpty();
}

bool AggregateJob::completeRender()
{
    // A chain that a failing job stopped did not produce the clip's audio: it is
    // reported as failed, whichever job failed.
    if (stopped || shouldExit() || currentJob != nullptr || ! jobs.isEmpty())
        return false;

    if (lastFile == proxy.getFile())
        return true;

    if (! lastFile.existsAsFile() || ! proxy.getFile().getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (proxy.getFile(), juce::TemporaryFile::useHiddenFile);
    return lastFile.copyFileTo (temp.getFile()) && moveIntoPlace (temp);
}

//==============================================================================
PluginUnloadInhibitor::PluginUnloadInhibitor (Plugin::Ptr p, std::function<void()> cb)
    : plugin (std::move (p)), callback (std::move (cb))
{
    if (plugin != nullptr && plugin->processing.get() && callback)
        callback();
}

PluginUnloadInhibitor::~PluginUnloadInhibitor()
{
    stopTimer();

    if (holdCount.load() > 0)
        runOnMessageThread ([this] { unload(); });

    callback = nullptr;
    jobs.clear();
    plugin = nullptr;
}

void PluginUnloadInhibitor::setProcessing (bool shouldProcess)
{
    if (plugin != nullptr
         && (plugin->processing.get() != shouldProcess || ! plugin->state.hasProperty (IDs::process)))
        plugin->processing = shouldProcess;

    if (callback)
        callback();
}

void PluginUnloadInhibitor::load()     { setProcessing (true); }
void PluginUnloadInhibitor::unload()   { setProcessing (false); }

void PluginUnloadInhibitor::addHold()
{
    if (++holdCount == 1)
        runOnMessageThread ([this] { load(); });
}

void PluginUnloadInhibitor::removeHold()
{
    if (--holdCount == 0)
        runOnMessageThread ([this] { unload(); });
}

void PluginUnloadInhibitor::holdForJob (int intervalMs, ClipEffect::ClipEffectRenderJob::Ptr job)
{
    if (! isTimerRunning())
        addHold();

    jobs.add (std::move (job));
    startTimer (intervalMs);
}

void PluginUnloadInhibitor::timerCallback()
{
    for (int i = jobs.size(); --i >= 0;)
    {
        if (jobs.getUnchecked (i)->progress.load() < 1.0f)
            return;

        jobs.remove (i);
    }

    stopTimer();
    removeHold();
}

} // namespace quorvalen::engine
