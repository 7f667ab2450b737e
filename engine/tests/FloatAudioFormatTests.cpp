#include "engine/audio_files/FloatAudioFormat.h"
#include "core/tests/support/TempFolder.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    struct TempFolder
    {
        juce::File dir = quorvalen::test::uniqueTempFolder ("float-format-tests");

        TempFolder()  { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    };

    float valueAt (int frame, int channel) { return (float) frame * 0.001f + (float) channel * 0.25f - 0.5f; }

    // A file made by hand: any magic, rate, channels and byte order.
    juce::MemoryBlock makeFile (const char* magic, int rate, int channels, int frames, bool bigEndian, int dataOffset = 512)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) juce::ByteOrder::littleEndianInt (magic));
        out.writeInt (dataOffset);
        out.writeInt (rate);

        if (juce::String (magic) == "QVLF")
            out.writeInt (frames);
        else
            out.writeInt64 (frames);

        out.writeShort ((short) channels);
        out.writeShort (bigEndian ? 1 : 0);

        while ((int) out.getPosition() < dataOffset)
            out.writeByte (0);

        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                bigEndian ? out.writeFloatBigEndian (valueAt (i, ch)) : out.writeFloat (valueAt (i, ch));

        return out.getMemoryBlock();
    }

    std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& data)
    {
        FloatAudioFormat format;
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::MemoryInputStream (data, true), true));
    }

    void writeFile (const juce::File& f, int channels, int frames, double rate = 44100.0)
    {
        FloatAudioFormat format;
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::FileOutputStream (f), rate,
                                                                            (unsigned int) channels, 32, {}, 0));
        REQUIRE (w != nullptr);

        juce::AudioBuffer<float> buf (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buf.setSample (ch, i, valueAt (i, ch));

        REQUIRE (w->writeFromAudioSampleBuffer (buf, 0, frames));
    }
}

TEST_CASE ("FloatAudioFormat: a written file has the documented header and size")
{
    TempFolder tmp;
    const auto f = tmp.file ("a.qvlaudio");
    writeFile (f, 2, 1000);

    juce::MemoryBlock data;
    REQUIRE (f.loadFileAsData (data));
    REQUIRE (data.getSize() == 512 + 8000);

    auto* b = static_cast<const char*> (data.getData());
    CHECK (juce::String (b, 4) == "QF64");
    CHECK (juce::ByteOrder::littleEndianInt (b + 4) == 512);
    CHECK (juce::ByteOrder::littleEndianInt (b + 8) == 44100);
    CHECK (juce::ByteOrder::littleEndianInt64 (b + 12) == 1000);
    CHECK (juce::ByteOrder::littleEndianShort (b + 20) == 2);
    CHECK (juce::ByteOrder::littleEndianShort (b + 22) == 0);

    bool padZero = true;
    for (int i = 24; i < 512; ++i)
        padZero = padZero && b[i] == 0;
    CHECK (padZero);

    // First frame, channel 1, as little-endian float bits.
    juce::uint32 bits = juce::ByteOrder::littleEndianInt (b + 512 + 4);
    float v;
    std::memcpy (&v, &bits, 4);
    CHECK (v == valueAt (0, 1));
}

TEST_CASE ("FloatAudioFormat: round trip through the stream reader and the memory-mapped reader")
{
    TempFolder tmp;
    const auto f = tmp.file ("round.qvlaudio");
    writeFile (f, 3, 5000, 48000.0);

    FloatAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> r (format.createReaderFor (new juce::FileInputStream (f), true));
    REQUIRE (r != nullptr);
    CHECK (r->sampleRate == 48000.0);
    CHECK (r->numChannels == 3);
    CHECK (r->lengthInSamples == 5000);
    CHECK (r->bitsPerSample == 32);
    CHECK (r->usesFloatingPointData);
    CHECK (r->getFormatName() == "Quorvalen audio file");

    std::unique_ptr<juce::MemoryMappedAudioFormatReader> m (format.createMemoryMappedReader (f));
    REQUIRE (m != nullptr);
    REQUIRE (m->mapEntireFile());

    juce::AudioBuffer<float> a (3, 5000), b (3, 5000);
    REQUIRE (r->read (&a, 0, 5000, 0, true, true));
    REQUIRE (m->read (&b, 0, 5000, 0, true, true));

    int mismatches = 0;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 5000; ++i)
            if (a.getSample (ch, i) != valueAt (i, ch) || b.getSample (ch, i) != valueAt (i, ch))
                ++mismatches;
    CHECK (mismatches == 0);

    float frame[3];
    m->getSample (1234, frame);
    CHECK (frame[2] == valueAt (1234, 2));

    juce::Range<float> levels[3];
    m->readMaxLevels (10, 100, levels, 3);
    CHECK (levels[0].getStart() == valueAt (10, 0));
    CHECK (levels[0].getEnd() == valueAt (109, 0));
}

TEST_CASE ("FloatAudioFormat: flush leaves a readable file and writing continues")
{
    TempFolder tmp;
    const auto f = tmp.file ("flush.qvlaudio");
    FloatAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::FileOutputStream (f), 44100.0, 1, 32, {}, 0));
    REQUIRE (w != nullptr);

    juce::AudioBuffer<float> buf (1, 100);
    for (int i = 0; i < 100; ++i)
        buf.setSample (0, i, valueAt (i, 0));

    REQUIRE (w->writeFromAudioSampleBuffer (buf, 0, 100));
    REQUIRE (w->flush());

    {
        std::unique_ptr<juce::AudioFormatReader> r (format.createReaderFor (new juce::FileInputStream (f), true));
        REQUIRE (r != nullptr);
        CHECK (r->lengthInSamples == 100);
    }

    REQUIRE (w->writeFromAudioSampleBuffer (buf, 0, 100));
    w.reset();

    std::unique_ptr<juce::AudioFormatReader> r (format.createReaderFor (new juce::FileInputStream (f), true));
    REQUIRE (r != nullptr);
    CHECK (r->lengthInSamples == 200);
    CHECK (f.getSize() == 512 + 800);

    juce::AudioBuffer<float> back (1, 200);
    r->read (&back, 0, 200, 0, true, false);
    CHECK (back.getSample (0, 150) == valueAt (50, 0));
}

TEST_CASE ("FloatAudioFormat: header validity")
{
    struct Case { const char* magic; int rate; int channels; bool valid; };

    for (auto c : { Case { "QF64", 22050, 2, false }, Case { "QF64", 31999, 2, false }, Case { "QF64", 32000, 2, true },
                    Case { "QF64", 192000, 2, true }, Case { "QF64", 192001, 2, false }, Case { "QF64", 44100, 0, false },
                    Case { "QF64", 44100, 1, true }, Case { "QF64", 44100, 16, true }, Case { "QF64", 44100, 17, false },
                    Case { "QVLF", 44100, 2, true }, Case { "RIFF", 44100, 2, false }, Case { "QF64", 44100, -1, false } })
    {
        CAPTURE (c.magic);
        CAPTURE (c.rate);
        CAPTURE (c.channels);
        CHECK ((readerFor (makeFile (c.magic, c.rate, c.channels, 10, false)) != nullptr) == c.valid);
    }
}

TEST_CASE ("FloatAudioFormat: a refused stream goes back to the caller when asked")
{
    FloatAudioFormat format;
    const auto data = makeFile ("QF64", 22050, 2, 10, false);

    auto* keep = new juce::MemoryInputStream (data, false);
    CHECK (format.createReaderFor (keep, false) == nullptr);
    CHECK (keep->getTotalLength() == (juce::int64) data.getSize());   // still alive
    delete keep;

    CHECK (format.createReaderFor (nullptr, true) == nullptr);
    CHECK (format.createWriterFor (nullptr, 44100.0, 2, 32, {}, 0) == nullptr);
}

TEST_CASE ("FloatAudioFormat: older headers, big-endian data and odd requests read the same values")
{
    TempFolder tmp;
    FloatAudioFormat format;

    struct Case { const char* magic; bool bigEndian; };

    for (auto c : { Case { "QF64", false }, Case { "QVLF", false }, Case { "QF64", true }, Case { "QVLF", true } })
    {
        CAPTURE (c.magic);
        CAPTURE (c.bigEndian);

        const auto data = makeFile (c.magic, 44100, 2, 50, c.bigEndian);
        const auto f = tmp.file (juce::String (c.magic) + (c.bigEndian ? "_be" : "_le") + ".qvlaudio");
        REQUIRE (f.replaceWithData (data.getData(), data.getSize()));

        std::unique_ptr<juce::AudioFormatReader> stream (format.createReaderFor (new juce::FileInputStream (f), true));
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (f));
        REQUIRE (stream != nullptr);
        REQUIRE (mapped != nullptr);
        REQUIRE (mapped->mapEntireFile());
        CHECK (stream->lengthInSamples == 50);

        for (auto* r : { stream.get(), static_cast<juce::AudioFormatReader*> (mapped.get()) })
        {
            // 10 frames from 4 before the end into 3 destination channels.
            float d0[10], d1[10], d2[10];
            std::fill (std::begin (d2), std::end (d2), 9.0f);
            int* dest[] = { reinterpret_cast<int*> (d0), reinterpret_cast<int*> (d1), reinterpret_cast<int*> (d2) };
            REQUIRE (r->readSamples (dest, 3, 0, 46, 10));

            for (int i = 0; i < 10; ++i)
            {
                CAPTURE (i);
                CHECK (d0[i] == (i < 4 ? valueAt (46 + i, 0) : 0.0f));
                CHECK (d1[i] == (i < 4 ? valueAt (46 + i, 1) : 0.0f));
                CHECK (d2[i] == 0.0f);
            }
        }

        float frame[2];
        mapped->getSample (7, frame);
        CHECK (frame[0] == valueAt (7, 0));
        CHECK (frame[1] == valueAt (7, 1));
    }
}

TEST_CASE ("FloatAudioFormat: a file shorter than its header says")
{
    auto data = makeFile ("QF64", 44100, 2, 100, false);
    data.setSize (512 + 60 * 8 + 4);   // 60 whole frames and half of the next

    auto r = readerFor (data);
    REQUIRE (r != nullptr);

    juce::AudioBuffer<float> buf (2, 100);
    buf.clear();
    REQUIRE (r->read (&buf, 0, 100, 0, true, true));
    CHECK (buf.getSample (0, 59) == valueAt (59, 0));
    CHECK (buf.getSample (0, 60) == valueAt (60, 0));
    CHECK (buf.getSample (1, 60) == 0.0f);
    CHECK (buf.getSample (0, 99) == 0.0f);
}

TEST_CASE ("FloatAudioFormat: memory-mapped reads outside the mapped section")
{
    TempFolder tmp;
    const auto f = tmp.file ("part.qvlaudio");
    writeFile (f, 2, 1000);

    FloatAudioFormat format;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> m (format.createMemoryMappedReader (f));
    REQUIRE (m != nullptr);

    float d0[10], d1[10];
    int* dest[] = { reinterpret_cast<int*> (d0), reinterpret_cast<int*> (d1) };

    // Nothing mapped yet.
    CHECK_FALSE (m->readSamples (dest, 2, 0, 0, 10));
    float frame[2] = { 1.0f, 1.0f };
    m->getSample (5, frame);
    CHECK (frame[0] == 0.0f);

    REQUIRE (m->mapSectionOfFile ({ 100, 200 }));
    CHECK (m->readSamples (dest, 2, 0, 150, 10));
    CHECK (d1[0] == valueAt (150, 1));
    CHECK_FALSE (m->readSamples (dest, 2, 0, 195, 10));

    juce::Range<float> levels[2] = { { 1.0f, 2.0f }, { 1.0f, 2.0f } };
    // The mapping may start earlier (page alignment) but ends at frame 200.
    m->readMaxLevels (150, 100, levels, 2);
    CHECK (levels[0].isEmpty());
    CHECK (levels[0].getStart() == 0.0f);
    m->readMaxLevels (120, 0, levels, 2);
    CHECK (levels[1].getEnd() == 0.0f);

    CHECK (format.createMemoryMappedReader (tmp.file ("missing.qvlaudio")) == nullptr);
}

TEST_CASE ("FloatAudioFormat: reading happens in chunks that fit the stack buffer")
{
    // 16 channels -> 90 frames per chunk; 1000 frames span many chunks.
    auto r = readerFor (makeFile ("QF64", 44100, 16, 1000, false));
    REQUIRE (r != nullptr);

    juce::AudioBuffer<float> buf (16, 1000);
    REQUIRE (r->read (&buf, 0, 1000, 0, true, true));

    int mismatches = 0;
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 1000; ++i)
            if (buf.getSample (ch, i) != valueAt (i, ch))
                ++mismatches;

    CHECK (mismatches == 0);
}

TEST_CASE ("FloatAudioFormat: file kinds and format facts")
{
    FloatAudioFormat format;

    struct Case { const char* name; bool handled; };

    for (auto c : { Case { "a.qvlaudio", true }, Case { "a.QVLAUDIO", true }, Case { "a.QvlAudio", true },
                    Case { "track.freeze", true }, Case { "track.FREEZE", true }, Case { "a.wav", false },
                    Case { "qvlaudio", false } })
    {
        CAPTURE (c.name);
        CHECK (format.canHandleFile (juce::File ("/x").getChildFile (c.name)) == c.handled);
    }

    CHECK (format.getFormatName() == "Quorvalen audio file");
    CHECK (format.getPossibleSampleRates() == juce::Array<int> { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 });
    CHECK (format.getPossibleBitDepths() == juce::Array<int> { 32 });
    CHECK_FALSE (format.isCompressed());
    CHECK (format.getQualityOptions().isEmpty());
}
