#include "engine/audio_files/FFmpegEncoderAudioFormat.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace quorvalen::engine
{

namespace
{
    const char* const mp3FormatName = "MP3 file";

    /** Runs an executable with an argument list and waits for it, at most timeoutMs.
        Standard input reads nothing; standard output and error go to logFile. The
        child is killed when it overruns. Returns true when it ran and exited with 0. */
    bool runChildProcess (const juce::File& executable, const juce::StringArray& args,
                          const juce::File& logFile, int timeoutMs)
    {
        std::vector<std::string> storage;
        storage.push_back (executable.getFullPathName().toStdString());

        for (auto& a : args)
            storage.push_back (a.toStdString());

        std::vector<char*> argv;

        for (auto& s : storage)
            argv.push_back (s.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const auto logPath = logFile.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        pid_t pid = 0;
        const auto spawnResult = posix_spawn (&pid, storage.front().c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (spawnResult != 0)
        {
            juce::Logger::writeToLog ("*** ERROR: Cannot run the encoder " + executable.getFullPathName()
                                        + ": " + juce::String (strerror (spawnResult)));
            return false;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        int status = 0;

        for (;;)
        {
            const auto r = waitpid (pid, &status, WNOHANG);

            if (r == pid)
                return WIFEXITED (status) && WEXITSTATUS (status) == 0;

            if (r < 0 && errno != EINTR)
                return false;

            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                juce::Logger::writeToLog ("*** ERROR: The encoder took too long and was stopped");
                return false;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
}

//==============================================================================
FFmpegEncoderAudioFormat::FFmpegEncoderAudioFormat (const juce::File& exe)
    : juce::AudioFormat (mp3FormatName, juce::StringArray (".mp3")), encoderExecutable (exe)
{
}

FFmpegEncoderAudioFormat::~FFmpegEncoderAudioFormat() = default;

bool FFmpegEncoderAudioFormat::isAvailable() const
{
    return encoderExecutable.existsAsFile() && encoderExecutable.hasReadAccess()
            && access (encoderExecutable.getFullPathName().toRawUTF8(), X_OK) == 0;
}

juce::Array<int> FFmpegEncoderAudioFormat::getPossibleSampleRates()   { return { 32000, 44100, 48000 }; }
juce::Array<int> FFmpegEncoderAudioFormat::getPossibleBitDepths()     { return { 16 }; }

juce::StringArray FFmpegEncoderAudioFormat::getQualityOptions()
{
    juce::StringArray options;

    for (int q = 0; q <= 9; ++q)
        options.add ("VBR quality " + juce::String (q) + (q == 0 ? " (best)" : q == 4 ? " (normal)" : q == 9 ? " (smallest)" : ""));

    for (auto rate : { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 })
        options.add (juce::String (rate) + " Kb/s CBR");

    return options;
}

juce::AudioFormatWriter* FFmpegEncoderAudioFormat::createWriterFor (juce::OutputStream* out, double sampleRate,
                                                                    unsigned int numChannels, int bitsPerSample,
                                                                    const juce::StringPairArray& metadata,
                                                                    int qualityIndex)
{
    if (out == nullptr)
        return nullptr;

    const auto text = getQualityOptions()[qualityIndex];
    int vbr = 4, cbr = 0;

    if (text.contains ("VBR"))
        vbr = text.retainCharacters ("0123456789").getIntValue();
    else
        cbr = text.getIntValue();

    return new Writer (out, getFormatName(), sampleRate, numChannels, (unsigned int) bitsPerSample,
                       vbr, cbr, encoderExecutable, metadata, encoderTimeoutMs);
}

juce::AudioFormatWriter* FFmpegEncoderAudioFormat::createWriterFor (juce::OutputStream* out, double sampleRate,
                                                                    const juce::AudioChannelSet& layout, int bits,
                                                                    const juce::StringPairArray& metadata, int quality)
{
    return createWriterFor (out, sampleRate, (unsigned int) layout.size(), bits, metadata, quality);
}

//==============================================================================
FFmpegEncoderAudioFormat::Writer::Writer (juce::OutputStream* out, const juce::String& name, double rate,
                                          unsigned int channels, unsigned int bits, int vbr, int cbr,
                                          const juce::File& exe, const juce::StringPairArray& meta, int timeout)
    : juce::AudioFormatWriter (out, name, rate, channels, bits),
      vbrQuality (vbr), cbrBitrate (cbr), encoderExecutable (exe), timeoutMs (timeout)
{
    usesFloatingPointData = false;
    metadata.addArray (meta);

    auto wavStream = std::make_unique<juce::FileOutputStream> (tempWav.getFile(), 32768);

    if (wavStream->failedToOpen())
        return;

    juce::WavAudioFormat wav;
    wavWriter.reset (wav.createWriterFor (wavStream.get(), rate, channels, (int) bits, meta, 0));

    if (wavWriter != nullptr)
        wavStream.release();
}

FFmpegEncoderAudioFormat::Writer::~Writer()
{
    const auto ok = finishEncoding();

    // Leave no empty file behind a failed encoding: a destination that is a file
    // we were writing is removed once its stream is closed.
    if (! ok && output != nullptr)
    {
        if (auto* fileOut = dynamic_cast<juce::FileOutputStream*> (output))
        {
            const auto file = fileOut->getFile();
            delete output;
            output = nullptr;

            if (file.getSize() == 0)
                file.deleteFile();
        }
    }

    tempWav.deleteTemporaryFile();
}

bool FFmpegEncoderAudioFormat::Writer::write (const int** samples, int numSamples)
{
    return wavWriter != nullptr && wavWriter->write (samples, numSamples);
}

bool FFmpegEncoderAudioFormat::Writer::finishEncoding()
{
    if (finished)
        return succeeded;

    finished = true;

    if (wavWriter == nullptr)
        return false;

    wavWriter.reset();
    succeeded = encode() || encode();

    if (! succeeded)
        juce::Logger::writeToLog ("*** ERROR: MP3 encoding failed");

    return succeeded;
}

void FFmpegEncoderAudioFormat::Writer::addMetadataArgument (juce::StringArray& args, const juce::String& key,
                                                            const juce::String& field) const
{
    const auto value = metadata.getValue (key, {});

    if (value.isNotEmpty())
    {
        args.add ("-metadata");
        args.add (field + "=" + value);
    }
}

juce::StringArray FFmpegEncoderAudioFormat::Writer::createEncoderArguments (const juce::File& wavFile,
                                                                            const juce::File& outputFile) const
{
    juce::StringArray args { "-i", wavFile.getFullPathName(), "-codec:a", "libmp3lame" };

    if (cbrBitrate != 0)
        args.addArray ({ "-b:a", juce::String::formatted ("%dk", cbrBitrate) });
    else
        args.addArray ({ "-q:a", juce::String (vbrQuality) });

    addMetadataArgument (args, "id3title", "title");
    addMetadataArgument (args, "id3artist", "artist");
    addMetadataArgument (args, "id3album", "album");
    addMetadataArgument (args, "id3comment", "comment");
    addMetadataArgument (args, "id3date", "date");
    addMetadataArgument (args, "id3genre", "genre");
    addMetadataArgument (args, "id3trackNumber", "track");

    args.add (outputFile.getFullPathName());
    return args;
}

bool FFmpegEncoderAudioFormat::Writer::encode()
{
    juce::TemporaryFile tempMp3 (".mp3");
    juce::TemporaryFile tempLog;

    runChildProcess (encoderExecutable, createEncoderArguments (tempWav.getFile(), tempMp3.getFile()),
                     tempLog.getFile(), timeoutMs);

    tempLog.deleteTemporaryFile();

    bool ok = false;
    const auto encoded = tempMp3.getFile();

    if (encoded.getSize() > 0 && output != nullptr)
    {
        juce::FileInputStream in (encoded);

        if (in.openedOk() && output->writeFromInputStream (in, -1) > 0)
        {
            output->flush();
            ok = true;
        }
    }

    tempMp3.deleteTemporaryFile();
    return ok;
}

} // namespace quorvalen::engine
