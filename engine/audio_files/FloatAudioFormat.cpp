#include "engine/audio_files/FloatAudioFormat.h"

#include <cstring>

namespace quorvalen::engine
{

namespace
{
    const auto magicCurrent = (int) juce::ByteOrder::littleEndianInt ("QF64");
    const auto magicOlder   = (int) juce::ByteOrder::littleEndianInt ("QVLF");

    constexpr int minSampleRate = 32000, maxSampleRate = 192000;
    constexpr int maxChannels = 16;
    constexpr int chunkBytes = 5760;

    inline float decodeFloat (const void* p, bool bigEndian) noexcept
    {
        const auto bits = bigEndian ? juce::ByteOrder::bigEndianInt (p)
                                    : juce::ByteOrder::littleEndianInt (p);
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    inline void encodeFloatLE (float f, char* dest) noexcept
    {
        juce::uint32 bits;
        std::memcpy (&bits, &f, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (dest, &bits, sizeof (bits));
    }

    // Clears every requested frame, then shortens the request to the frames the file
    // holds. Returns false when nothing is left to read.
    bool clipRequestToFile (int* const* dest, int numDest, int destOffset,
                            juce::int64& start, int& num, juce::int64 length) noexcept
    {
        if (start < 0 || start + num > length)
        {
            for (int ch = 0; ch < numDest; ++ch)
                if (dest[ch] != nullptr)
                    std::memset (dest[ch] + destOffset, 0, sizeof (float) * (size_t) num);

            if (start < 0)
                return false;

            num = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) num, length - start));
        }

        return num > 0;
    }
}

//==============================================================================
FloatAudioFormat::FloatAudioFormat()
    : juce::AudioFormat (formatName, juce::StringArray (fileExtension))
{
}

FloatAudioFormat::~FloatAudioFormat() = default;

bool FloatAudioFormat::canHandleFile (const juce::File& f)
{
    return f.hasFileExtension (fileExtension) || f.hasFileExtension (freezeFileExtension);
}

juce::Array<int> FloatAudioFormat::getPossibleSampleRates()
{
    return { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> FloatAudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* FloatAudioFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    if (in == nullptr)
        return nullptr;

    auto r = std::make_unique<FloatAudioFormatReader> (in);

    if (r->sampleRate > 0)
        return r.release();

    if (! deleteStreamIfOpeningFails)
        r->input = nullptr;

    return nullptr;
}

juce::MemoryMappedAudioFormatReader* FloatAudioFormat::createMemoryMappedReader (const juce::File& file)
{
    auto fin = std::make_unique<juce::FileInputStream> (file);

    if (! fin->openedOk())
        return nullptr;

    const FloatAudioFormatReader parsed (fin.release());

    if (parsed.sampleRate > 0 && parsed.lengthInSamples > 0)
        return new MemoryMappedFloatReader (file, parsed);

    return nullptr;
}

juce::AudioFormatWriter* FloatAudioFormat::createWriterFor (juce::OutputStream* out, double rate, unsigned int numChannels,
                                                            int, const juce::StringPairArray&, int)
{
    // A channel count the reader refuses would make a file that can never be read.
    if (out == nullptr || numChannels < 1 || numChannels > (unsigned int) maxChannels)
        return nullptr;

    return new FloatAudioFormatWriter (out, rate, numChannels);
}

juce::AudioFormatWriter* FloatAudioFormat::createWriterFor (juce::OutputStream* out, double rate,
                                                            const juce::AudioChannelSet& layout, int bits,
                                                            const juce::StringPairArray& metadata, int quality)
{
    return createWriterFor (out, rate, (unsigned int) layout.size(), bits, metadata, quality);
}

//==============================================================================
FloatAudioFormatReader::FloatAudioFormatReader (juce::InputStream* in)
    : juce::AudioFormatReader (in, FloatAudioFormat::formatName)
{
    usesFloatingPointData = true;
    sampleRate = 0;
    bitsPerSample = 0;
    lengthInSamples = 0;
    numChannels = 0;

    const auto magic = input->readInt();

    if (magic != magicCurrent && magic != magicOlder)
        return;

    dataOffset = input->readInt();
    const auto rate = input->readInt();
    lengthInSamples = magic == magicCurrent ? input->readInt64() : (juce::int64) input->readInt();
    const auto channels = (int) input->readShort();
    isBigEndian = input->readShort() != 0;

    bitsPerSample = 32;
    numChannels = (unsigned int) juce::jmax (0, channels);
    sampleRate = rate;

    if (rate < minSampleRate || rate > maxSampleRate || channels < 1 || channels > maxChannels
         || dataOffset < 0 || lengthInSamples < 0)
        sampleRate = 0;
}

bool FloatAudioFormatReader::readSamples (int* const* dest, int numDest, int destOffset,
                                          juce::int64 start, int num)
{
    if (! clipRequestToFile (dest, numDest, destOffset, start, num, lengthInSamples))
        return true;

    const auto channels = (int) numChannels;
    const auto frameBytes = channels * 4;
    const auto framesPerChunk = chunkBytes / frameBytes;
    char chunk[chunkBytes];

    input->setPosition (dataOffset + start * frameBytes);

    while (num > 0)
    {
        const auto frames = juce::jmin (num, framesPerChunk);
        const auto wanted = frames * frameBytes;
        const auto got = juce::jmax (0, input->read (chunk, wanted));

        if (got < wanted)
            std::memset (chunk + got, 0, (size_t) (wanted - got));

        for (int ch = 0; ch < numDest; ++ch)
        {
            auto* d = reinterpret_cast<float*> (dest[ch]);

            if (d == nullptr)
                continue;

            d += destOffset;

            if (ch < channels)
                for (int i = 0; i < frames; ++i)
                    d[i] = decodeFloat (chunk + i * frameBytes + ch * 4, isBigEndian);
            else
                std::memset (d, 0, sizeof (float) * (size_t) frames);
        }

        destOffset += frames;
        num -= frames;
    }

    return true;
}

//==============================================================================
MemoryMappedFloatReader::MemoryMappedFloatReader (const juce::File& file, const FloatAudioFormatReader& parsed)
    : juce::MemoryMappedAudioFormatReader (file, parsed, parsed.dataOffset,
                                           parsed.lengthInSamples * parsed.numChannels * 4,
                                           (int) parsed.numChannels * 4),
      isBigEndian (parsed.isBigEndian)
{
}

float MemoryMappedFloatReader::sampleAt (juce::int64 frame, int channel) const noexcept
{
    return decodeFloat (juce::addBytesToPointer (sampleToPointer (frame), channel * 4), isBigEndian);
}

bool MemoryMappedFloatReader::readSamples (int* const* dest, int numDest, int destOffset,
                                           juce::int64 start, int num)
{
    if (! clipRequestToFile (dest, numDest, destOffset, start, num, lengthInSamples))
        return true;

    if (map == nullptr || ! mappedSection.contains (juce::Range<juce::int64> (start, start + num)))
        return false;

    for (int ch = 0; ch < numDest; ++ch)
    {
        auto* d = reinterpret_cast<float*> (dest[ch]);

        if (d == nullptr)
            continue;

        d += destOffset;

        if (ch < (int) numChannels)
            for (int i = 0; i < num; ++i)
                d[i] = sampleAt (start + i, ch);
        else
            std::memset (d, 0, sizeof (float) * (size_t) num);
    }

    return true;
}

void MemoryMappedFloatReader::getSample (juce::int64 index, float* result) const noexcept
{
    const auto mapped = map != nullptr && mappedSection.contains (index);

    for (int ch = 0; ch < (int) numChannels; ++ch)
        result[ch] = mapped ? sampleAt (index, ch) : 0.0f;
}

void MemoryMappedFloatReader::readMaxLevels (juce::int64 start, juce::int64 num,
                                             juce::Range<float>* results, int numChannelsToRead)
{
    if (num <= 0 || map == nullptr
         || ! mappedSection.contains (juce::Range<juce::int64> (start, start + num)))
    {
        for (int ch = 0; ch < numChannelsToRead; ++ch)
            results[ch] = {};

        return;
    }

    for (int ch = 0; ch < numChannelsToRead; ++ch)
    {
        if (ch >= (int) numChannels)
        {
            results[ch] = {};
            continue;
        }

        auto lo = sampleAt (start, ch), hi = lo;

        for (juce::int64 i = 1; i < num; ++i)
        {
            const auto v = sampleAt (start + i, ch);
            lo = juce::jmin (lo, v);
            hi = juce::jmax (hi, v);
        }

        results[ch] = { lo, hi };
    }
}

//==============================================================================
FloatAudioFormatWriter::FloatAudioFormatWriter (juce::OutputStream* out, double rate, unsigned int channels)
    : juce::AudioFormatWriter (out, FloatAudioFormat::formatName, rate, channels, 32)
{
    usesFloatingPointData = true;
    writeHeader();
}

FloatAudioFormatWriter::~FloatAudioFormatWriter()
{
    if (output != nullptr && output->setPosition (0))
        writeHeader();
}

void FloatAudioFormatWriter::writeHeader()
{
    output->writeInt (magicCurrent);
    output->writeInt (FloatAudioFormat::headerSize);
    output->writeInt (juce::roundToInt (sampleRate));
    output->writeInt64 (samplesWritten);
    output->writeShort ((short) numChannels);
    output->writeShort (0);

    while (output->getPosition() < FloatAudioFormat::headerSize)
        output->writeByte (0);
}

bool FloatAudioFormatWriter::write (const int** samples, int numFrames)
{
    if (numFrames <= 0)
        return true;

    samplesWritten += numFrames;

    const auto channels = (int) numChannels;
    const auto frameBytes = channels * 4;
    const auto framesPerChunk = chunkBytes / frameBytes;
    char chunk[chunkBytes];

    // The pointer list ends at the first null entry; channels past it are written
    // as silence rather than read from nowhere.
    int numGiven = 0;
    while (numGiven < channels && samples[numGiven] != nullptr)
        ++numGiven;

    for (int done = 0; done < numFrames;)
    {
        const auto frames = juce::jmin (numFrames - done, framesPerChunk);

        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                encodeFloatLE (ch < numGiven ? reinterpret_cast<const float*> (samples[ch])[done + i] : 0.0f,
                               chunk + i * frameBytes + ch * 4);

        output->write (chunk, (size_t) (frames * frameBytes));
        done += frames;
    }

    return true;
}

bool FloatAudioFormatWriter::flush()
{
    const auto pos = output->getPosition();

    if (output->setPosition (0))
    {
        writeHeader();
        output->setPosition (pos);
    }

    output->flush();
    return true;
}

} // namespace quorvalen::engine
