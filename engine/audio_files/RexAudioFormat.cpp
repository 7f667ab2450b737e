#include "engine/audio_files/RexAudioFormat.h"

#include <cmath>
#include <mutex>

namespace quorvalen::engine
{

bool RexEntryPoints::isComplete() const
{
    return initializeDLL && uninitializeDLL && create && deleteHandle && getInfo
        && getSliceInfo && setOutputSampleRate && renderSlice;
}

//==============================================================================
namespace
{
    struct RexSystemSlot
    {
        std::mutex mutex;
        std::unique_ptr<RexSystem> system;
        std::shared_ptr<const RexEntryPoints> injected;
        bool injectedSet = false;
    };

    RexSystemSlot& getSlot()
    {
        static RexSystemSlot slot;
        return slot;
    }

    // The REX library is a closed component that is not available on this platform:
    // there is nothing to load, so the table stays empty and the library counts as
    // missing.
    std::shared_ptr<const RexEntryPoints> loadSystemLibrary()
    {
        return {};
    }
}

RexSystem::RexSystem (std::shared_ptr<const RexEntryPoints> table)
    : api (std::move (table))
{
    if (api == nullptr || ! api->isComplete())
    {
        juce::Logger::writeToLog ("*** ERROR: REX library not available");
        api.reset();
        return;
    }

    initialised = checkRexError (api->initializeDLL());
}

RexSystem::~RexSystem()
{
    const juce::ScopedLock sl (lock);

    if (initialised && api != nullptr)
        api->uninitializeDLL();
}

RexSystem& RexSystem::get()
{
    auto& slot = getSlot();
    const std::lock_guard<std::mutex> lg (slot.mutex);

    if (slot.system == nullptr)
        slot.system.reset (new RexSystem (slot.injectedSet ? slot.injected : loadSystemLibrary()));

    return *slot.system;
}

void RexSystem::useEntryPoints (std::shared_ptr<const RexEntryPoints> table)
{
    auto& slot = getSlot();
    const std::lock_guard<std::mutex> lg (slot.mutex);
    slot.system.reset();
    slot.injected = std::move (table);
    slot.injectedSet = true;
}

juce::String RexSystem::getErrorText (int code)
{
    switch (code)
    {
        case 2:   return "Operation aborted by user";
        case 3:   return "No creator info available";
        case 105: return "Out of Memory";
        case 106: return "File is corrupt";
        case 107: return "REX2 file is too new";
        case 108: return "File has a zero length for the loop";
        case 200: return "DLL Not Initialized";
        case 201: return "DLL Already Initialized";
        case 202: return "Invalid handle";
        case 203: return "Invalid size";
        case 204: return "Invalid argument";
        case 205: return "Invalid slice";
        case 206: return "Invalid sample rate";
        case 207: return "Buffer too small";
        case 208: return "Is being previewed";
        case 209: return "Not being previewed";
        case 210: return "Invalid tempo";
        default:  return "Undefined";
    }
}

bool RexSystem::checkRexError (int code)
{
    if (code == 1)
        return true;

    juce::Logger::writeToLog ("*** ERROR: REX (Code " + juce::String (code) + "): " + getErrorText (code));
    return false;
}

//==============================================================================
RexAudioFormat::RexAudioFormat()
    : juce::AudioFormat (rexFormatName, juce::StringArray (".rx2", ".rex", ".rcy"))
{
}

RexAudioFormat::~RexAudioFormat() = default;

juce::AudioFormatReader* RexAudioFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    if (in == nullptr)
        return nullptr;

    auto r = std::make_unique<RexAudioFormatReader> (in);

    if (r->isValid())
        return r.release();

    if (! deleteStreamIfOpeningFails)
        r->input = nullptr;

    return nullptr;
}

//==============================================================================
namespace
{
    /** Owns one library handle made from a file's bytes; deletes it when done. */
    struct RexHandleWrapper
    {
        RexHandleWrapper (const RexEntryPoints& a, const juce::MemoryBlock& data)
            : api (a)
        {
            // The library takes a 32-bit length.
            if (data.getSize() > (size_t) std::numeric_limits<juce::int32>::max())
            {
                result = 203;
                return;
            }

            result = api.create (&handle, static_cast<const char*> (data.getData()),
                                 (juce::int32) data.getSize(), nullptr, nullptr);
        }

        ~RexHandleWrapper()
        {
            if (handle != nullptr)
                api.deleteHandle (&handle);
        }

        const RexEntryPoints& api;
        RexEntryPoints::Handle handle = nullptr;
        int result = 0;
    };

    // Position in pulses at the loop's tempo, in samples, truncated toward zero.
    juce::int64 pulsesToSamples (double pulses, double sampleRate, double tempo)
    {
        return (juce::int64) (sampleRate * (pulses * (1.0 / RexAudioFormatReader::pulsesPerQuarterNote))
                               / (tempo * (1.0 / 60000.0)));
    }
}

RexAudioFormatReader::RexAudioFormatReader (juce::InputStream* in)
    : juce::AudioFormatReader (in, RexAudioFormat::rexFormatName)
{
    usesFloatingPointData = true;

    juce::MemoryBlock data;
    input->readIntoMemoryBlock (data);

    valid = decode (data);
}

bool RexAudioFormatReader::decode (const juce::MemoryBlock& data)
{
    auto& rex = RexSystem::get();
    const juce::ScopedLock sl (rex.lock);

    if (! rex.initialised || rex.api == nullptr)
        return false;

    const auto& api = *rex.api;
    RexHandleWrapper handle (api, data);
    RexLoopInfo info;

    if (! (RexSystem::checkRexError (handle.result)
            && RexSystem::checkRexError (api.getInfo (handle.handle, (juce::int32) sizeof (RexLoopInfo), &info))
            && RexSystem::checkRexError (api.setOutputSampleRate (handle.handle, info.sampleRate))))
        return false;

    // A description that cannot make a loop: no tempo (it divides), no rate, no
    // channels, or more frames than a buffer can hold.
    if (info.tempo <= 0 || info.sampleRate <= 0 || info.channels <= 0 || info.sliceCount < 0 || info.ppqLength < 0)
    {
        juce::Logger::writeToLog ("*** ERROR: REX loop description is not usable");
        return false;
    }

    const auto length = pulsesToSamples (info.ppqLength, info.sampleRate, info.tempo);

    if (length > std::numeric_limits<int>::max() || (juce::int64) info.channels * length > (1ll << 31))
    {
        juce::Logger::writeToLog ("*** ERROR: REX loop is too long");
        return false;
    }

    sampleRate = info.sampleRate;
    bitsPerSample = (unsigned int) juce::jmax (0, info.bitDepth);
    numChannels = (unsigned int) info.channels;
    lengthInSamples = length;
    loop.setSize (info.channels, (int) length);
    loop.clear();

    juce::StringArray beatPoints;
    juce::AudioBuffer<float> slice;
    juce::HeapBlock<float*> channelPointers ((size_t) info.channels + 1);

    for (int i = 0; i < info.sliceCount; ++i)
    {
        RexSliceInfo sliceInfo;

        if (! RexSystem::checkRexError (api.getSliceInfo (handle.handle, i, (juce::int32) sizeof (RexSliceInfo), &sliceInfo)))
            return false;

        if (sliceInfo.sampleLength < 0)
        {
            RexSystem::checkRexError (203);
            return false;
        }

        slice.setSize (info.channels, sliceInfo.sampleLength, false, true, false);
        slice.clear();

        for (int ch = 0; ch < info.channels; ++ch)
            channelPointers[ch] = slice.getWritePointer (ch);

        channelPointers[info.channels] = nullptr;

        if (! RexSystem::checkRexError (api.renderSlice (handle.handle, i, sliceInfo.sampleLength, channelPointers.get())))
            return false;

        const auto start = pulsesToSamples (sliceInfo.ppqPosition, info.sampleRate, info.tempo);
        const auto numToPlace = juce::jmin ((juce::int64) sliceInfo.sampleLength, length - start);

        // Overlapping slices mix; only frames inside the loop are written.
        if (numToPlace > 0 && start >= 0)
            for (int ch = 0; ch < info.channels; ++ch)
                loop.addFrom (ch, (int) start, slice, ch, 0, (int) numToPlace);

        beatPoints.add (juce::String (start));
    }

    metadataValues.set ("rex denominator", juce::String (info.timeSignatureDenominator));
    metadataValues.set ("rex numerator", juce::String (info.timeSignatureNumerator));
    metadataValues.set ("rex tempo", juce::String (info.tempo / 1000.0));

    if (info.sliceCount > 0)
        metadataValues.set ("rex beat points", beatPoints.joinIntoString (";"));

    return true;
}

bool RexAudioFormatReader::readSamples (int* const* dest, int numDest, int destOffset,
                                        juce::int64 start, int num)
{
    if (start < 0 || start + num > lengthInSamples)
    {
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (dest[ch]) + destOffset, num);

        if (start < 0)
            return true;

        num = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) num, lengthInSamples - start));
    }

    if (num <= 0)
        return true;

    for (int ch = 0; ch < juce::jmin (numDest, (int) numChannels); ++ch)
        if (dest[ch] != nullptr)
            juce::FloatVectorOperations::copy (reinterpret_cast<float*> (dest[ch]) + destOffset,
                                               loop.getReadPointer (ch, (int) start), num);

    return true;
}

} // namespace quorvalen::engine
