#include "engine/audio_files/FFmpegEncoderAudioFormat.h"
#include "core/tests/support/TempFolder.h"

#include <doctest/doctest.h>

#include <cmath>

using namespace quorvalen::engine;

namespace
{
    struct TempFolder
    {
        juce::File dir = quorvalen::test::uniqueTempFolder ("encoder-tests");

        TempFolder()  { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }

        // A stand-in encoder: a small script run directly (by its #! line).
        juce::File script (const juce::String& name, const juce::String& body) const
        {
            auto f = dir.getChildFile (name);
            REQUIRE (f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n"));
            REQUIRE (f.setExecutePermission (true));
            return f;
        }
    };

    using Writer = FFmpegEncoderAudioFormat::Writer;

    std::unique_ptr<juce::AudioFormatWriter> makeWriter (FFmpegEncoderAudioFormat& format, juce::OutputStream* out,
                                                         int quality, const juce::StringPairArray& meta = {})
    {
        return std::unique_ptr<juce::AudioFormatWriter> (format.createWriterFor (out, 44100.0, 2, 16, meta, quality));
    }

    void writeSine (juce::AudioFormatWriter& w, int frames)
    {
        juce::AudioBuffer<float> buf (2, frames);

        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buf.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0));

        REQUIRE (w.writeFromAudioSampleBuffer (buf, 0, frames));
    }
}

TEST_CASE ("FFmpegEncoderAudioFormat: quality choices become encoder arguments")
{
    FFmpegEncoderAudioFormat format (juce::File ("/nonexistent/ffmpeg"));

    struct Case { int index; const char* flag; const char* value; };

    for (auto c : { Case { 0, "-q:a", "0" }, Case { 4, "-q:a", "4" }, Case { 9, "-q:a", "9" },
                    Case { 10, "-b:a", "32k" }, Case { 18, "-b:a", "128k" }, Case { 23, "-b:a", "320k" },
                    Case { 24, "-q:a", "4" }, Case { 100, "-q:a", "4" }, Case { -1, "-q:a", "4" } })
    {
        CAPTURE (c.index);
        juce::MemoryOutputStream* out = new juce::MemoryOutputStream();
        auto w = makeWriter (format, out, c.index);
        REQUIRE (w != nullptr);

        const auto args = dynamic_cast<Writer&> (*w).createEncoderArguments (juce::File ("/t/in.wav"), juce::File ("/t/out.mp3"));
        CHECK (args == juce::StringArray { "-i", "/t/in.wav", "-codec:a", "libmp3lame", c.flag, c.value, "/t/out.mp3" });
    }

    const auto options = format.getQualityOptions();
    REQUIRE (options.size() == 24);
    CHECK (options[0] == "VBR quality 0 (best)");
    CHECK (options[4] == "VBR quality 4 (normal)");
    CHECK (options[9] == "VBR quality 9 (smallest)");
    CHECK (options[10] == "32 Kb/s CBR");
    CHECK (options[23] == "320 Kb/s CBR");
    CHECK_FALSE (format.canHandleFile (juce::File ("/x/a.mp3")));
    CHECK (format.createReaderFor (new juce::MemoryInputStream (nullptr, 0, false), true) == nullptr);
    CHECK (format.createWriterFor (nullptr, 44100.0, 2, 16, {}, 0) == nullptr);
}

TEST_CASE ("FFmpegEncoderAudioFormat: metadata arguments, with keys in any letter case")
{
    FFmpegEncoderAudioFormat format (juce::File ("/nonexistent/ffmpeg"));

    juce::StringPairArray meta;
    meta.set ("ID3Genre", "Rock");
    meta.set ("id3title", "My Song");
    meta.set ("id3artist", "");
    meta.set ("unrelated", "x");

    auto w = makeWriter (format, new juce::MemoryOutputStream(), 18, meta);
    const auto args = dynamic_cast<Writer&> (*w).createEncoderArguments (juce::File ("/t/in.wav"), juce::File ("/t/o.mp3"));

    CHECK (args == juce::StringArray { "-i", "/t/in.wav", "-codec:a", "libmp3lame", "-b:a", "128k",
                                       "-metadata", "title=My Song", "-metadata", "genre=Rock", "/t/o.mp3" });
}

TEST_CASE ("FFmpegEncoderAudioFormat: the encoder gets each argument whole and its output is copied")
{
    TempFolder tmp;
    const auto argLog = tmp.dir.getChildFile ("args.txt");

    // Logs its arguments one per line, then "encodes" by copying the input.
    const auto encoder = tmp.script ("fake-encoder",
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argLog.getFullPathName() + "'; done\n"
        "eval last=\\${$#}\n"
        "cp \"$2\" \"$last\"");

    FFmpegEncoderAudioFormat format (encoder);
    CHECK (format.isAvailable());

    juce::StringPairArray meta;
    meta.set ("id3title", "My Song; rm -rf $HOME `x`");

    juce::MemoryBlock result;
    {
        auto w = makeWriter (format, new juce::MemoryOutputStream (result, false), 4, meta);
        REQUIRE (w != nullptr);
        writeSine (*w, 4410);
    }

    // The output holds the WAV data that went in: the stand-in copies it.
    REQUIRE (result.getSize() > 4410 * 4);
    CHECK (juce::String (static_cast<const char*> (result.getData()), 4) == "RIFF");

    juce::StringArray lines;
    lines.addLines (argLog.loadFileAsString());
    lines.removeEmptyStrings();
    REQUIRE (lines.size() == 9);
    CHECK (lines[0] == "-i");
    CHECK (lines[1].endsWith (".wav"));
    CHECK (lines[4] == "-q:a");
    CHECK (lines[5] == "4");
    CHECK (lines[6] == "-metadata");
    CHECK (lines[7] == "title=My Song; rm -rf $HOME `x`");
    CHECK (lines[8].endsWith (".mp3"));

    // Temporary files are gone.
    CHECK_FALSE (juce::File (lines[1]).exists());
    CHECK_FALSE (juce::File (lines[8]).exists());
}

TEST_CASE ("FFmpegEncoderAudioFormat: a failing encoder runs twice and leaves no output file")
{
    TempFolder tmp;
    const auto counter = tmp.dir.getChildFile ("runs.txt");

    struct Case { const char* name; juce::String body; int timeoutMs; int expectedRuns; };

    for (auto& c : { Case { "no-output", "echo run >> '" + counter.getFullPathName() + "'", 10000, 2 },
                     Case { "exit-code", "echo run >> '" + counter.getFullPathName() + "'; exit 3", 10000, 2 },
                     Case { "hangs", "echo run >> '" + counter.getFullPathName() + "'; exec sleep 30", 300, 2 } })
    {
        CAPTURE (c.name);
        counter.deleteFile();
        FFmpegEncoderAudioFormat format (tmp.script (c.name, c.body));
        format.setEncoderTimeoutMs (c.timeoutMs);

        const auto dest = tmp.dir.getChildFile (juce::String (c.name) + ".mp3");
        const auto started = juce::Time::getMillisecondCounter();

        {
            auto w = makeWriter (format, new juce::FileOutputStream (dest), 4);
            REQUIRE (w != nullptr);
            writeSine (*w, 1000);
            CHECK_FALSE (dynamic_cast<Writer&> (*w).finishEncoding());
        }

        CHECK (juce::Time::getMillisecondCounter() - started < 5000);

        juce::StringArray runs;
        runs.addLines (counter.loadFileAsString());
        runs.removeEmptyStrings();
        CHECK (runs.size() == c.expectedRuns);
        CHECK_FALSE (dest.exists());
    }
}

TEST_CASE ("FFmpegEncoderAudioFormat: a missing encoder is a clear failure")
{
    FFmpegEncoderAudioFormat format (juce::File ("/nonexistent/ffmpeg"));
    CHECK_FALSE (format.isAvailable());

    juce::MemoryBlock result;
    {
        auto w = makeWriter (format, new juce::MemoryOutputStream (result, false), 4);
        writeSine (*w, 100);
        CHECK_FALSE (dynamic_cast<Writer&> (*w).finishEncoding());
    }
    CHECK (result.isEmpty());
}

TEST_CASE ("FFmpegEncoderAudioFormat: encodes a real MP3 with the system's ffmpeg")
{
    const juce::File ffmpeg ("/usr/bin/ffmpeg");

    if (! ffmpeg.existsAsFile())
    {
        WARN_MESSAGE (false, "ffmpeg is not installed; real encoding not checked");
        return;
    }

    TempFolder tmp;
    const auto dest = tmp.dir.getChildFile ("sine.mp3");
    FFmpegEncoderAudioFormat format (ffmpeg);

    {
        juce::StringPairArray meta;
        meta.set ("id3title", "Sine Test");
        auto w = makeWriter (format, new juce::FileOutputStream (dest), 18, meta);
        REQUIRE (w != nullptr);
        writeSine (*w, 44100);
        CHECK (dynamic_cast<Writer&> (*w).finishEncoding());
    }

    REQUIRE (dest.getSize() > 1000);

    juce::MP3AudioFormat mp3;
    std::unique_ptr<juce::AudioFormatReader> r (mp3.createReaderFor (new juce::FileInputStream (dest), true));
    REQUIRE (r != nullptr);
    CHECK (r->sampleRate == 44100.0);
    CHECK (r->numChannels == 2);
    CHECK (std::abs (r->lengthInSamples - 44100) < 4410);

    juce::AudioBuffer<float> buf (2, (int) r->lengthInSamples);
    r->read (&buf, 0, buf.getNumSamples(), 0, true, true);

    int crossings = 0;
    for (int i = 4000; i < buf.getNumSamples() - 4000; ++i)
        if ((buf.getSample (0, i - 1) < 0.0f) != (buf.getSample (0, i) < 0.0f))
            ++crossings;

    const auto frequency = crossings * 22050.0 / (buf.getNumSamples() - 8000);
    CHECK (std::abs (frequency - 440.0) < 20.0);
}
