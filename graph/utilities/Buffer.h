#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

/**
    Multi-channel sample buffers of the processing graph: a size, a view over
    separate channels and a buffer that owns its storage.

    These live in their own short namespace because node code across the
    engine names them constantly (`vrik::buffer::BufferView`).
*/
namespace vrik::buffer
{

/** A channel count and a frame count. */
struct Size
{
    uint32_t numChannels = 0;
    uint32_t numFrames = 0;

    constexpr bool isEmpty() const noexcept     { return numChannels == 0 || numFrames == 0; }
    constexpr bool operator== (const Size&) const noexcept = default;
};

/**
    A non-owning view of samples in separate channels: an array of channel
    pointers, a frame offset applied to every channel and a size.
*/
template <typename SampleType>
struct BufferViewOf
{
    SampleType* const* channels = nullptr;
    uint32_t offset = 0;
    Size size;

    uint32_t getNumChannels() const noexcept    { return size.numChannels; }
    uint32_t getNumFrames() const noexcept      { return size.numFrames; }
    Size getSize() const noexcept               { return size; }
    bool hasStorage() const noexcept            { return channels != nullptr; }

    /** The samples of one channel, the offset already applied. */
    SampleType* getChannel (uint32_t channel) const noexcept
    {
        jassert (channels != nullptr && channel < size.numChannels);
        return channels[channel] + offset;
    }

    /** The frames [start, end) of this view. */
    BufferViewOf getFrameRange (uint32_t start, uint32_t end) const noexcept
    {
        jassert (start <= end && end <= size.numFrames);
        return { channels, offset + start, { size.numChannels, end - start } };
    }

    /** The first numFrames frames. */
    BufferViewOf getStart (uint32_t numFrames) const noexcept   { return getFrameRange (0, numFrames); }

    /** The same frames with fewer channels. */
    BufferViewOf getFirstChannels (uint32_t numChannels) const noexcept
    {
        jassert (numChannels <= size.numChannels);
        return { channels, offset, { numChannels, size.numFrames } };
    }

    /** The same storage with another frame count (for views that are re-trimmed per block). */
    BufferViewOf withNumFrames (uint32_t numFrames) const noexcept
    {
        return { channels, offset, { size.numChannels, numFrames } };
    }
};

using BufferView = BufferViewOf<float>;

/** Bytes of storage an allocated buffer of this size and sample type takes. */
template <typename SampleType>
constexpr std::size_t getAllocationBytes (Size s) noexcept
{
    if (s.isEmpty())
        return 0;

    const auto channelBytes = ((std::size_t (s.numFrames) * sizeof (SampleType) + 15u) / 16u) * 16u;
    return std::size_t (s.numChannels) * (channelBytes + sizeof (void*));
}

/**
    A buffer that owns its storage: one allocation holding every channel's
    samples (each padded to 16 bytes) followed by the array of channel pointers.
    Move-only; a moved-from buffer is empty.
*/
template <typename SampleType>
class AllocatedBufferOf
{
public:
    AllocatedBufferOf() = default;

    /** A buffer of this size with every sample 0. */
    explicit AllocatedBufferOf (Size s)     { allocate (s); }

    ~AllocatedBufferOf()                    { release(); }

    AllocatedBufferOf (AllocatedBufferOf&& other) noexcept
        : storage (std::exchange (other.storage, nullptr)),
          view (std::exchange (other.view, {}))
    {
    }

    AllocatedBufferOf& operator= (AllocatedBufferOf&& other) noexcept
    {
        if (this != &other)
        {
            release();
            storage = std::exchange (other.storage, nullptr);
            view = std::exchange (other.view, {});
        }

        return *this;
    }

    AllocatedBufferOf (const AllocatedBufferOf&) = delete;
    AllocatedBufferOf& operator= (const AllocatedBufferOf&) = delete;

    Size getSize() const noexcept                           { return view.size; }
    uint32_t getNumChannels() const noexcept                { return view.size.numChannels; }
    uint32_t getNumFrames() const noexcept                  { return view.size.numFrames; }
    const BufferViewOf<SampleType>& getView() const noexcept { return view; }
    SampleType* getChannel (uint32_t c) const noexcept      { return view.getChannel (c); }
    std::size_t getAllocatedBytes() const noexcept          { return getAllocationBytes<SampleType> (view.size); }

    /**
        Changes the size. Nothing happens when the size is unchanged; otherwise
        new storage is allocated, the overlapping frames of the overlapping
        channels are kept and every other sample is 0.
    */
    void resize (Size newSize)
    {
        if (newSize == view.size)
            return;

        AllocatedBufferOf newBuffer (newSize);
        copyOverlap (newBuffer.view, view);
        *this = std::move (newBuffer);
    }

    /** Zeroes every sample. */
    void clear() noexcept
    {
        for (uint32_t c = 0; c < view.size.numChannels; ++c)
            std::memset (view.channels[c], 0, sizeof (SampleType) * view.size.numFrames);
    }

    /** Frees the storage; the buffer is then empty. */
    void reset() noexcept   { release(); }

private:
    std::byte* storage = nullptr;
    BufferViewOf<SampleType> view;

    static constexpr std::align_val_t alignment { 16 };

    void allocate (Size s)
    {
        view = { nullptr, 0, s };

        const auto bytes = getAllocationBytes<SampleType> (s);

        if (bytes == 0)
            return;

        storage = static_cast<std::byte*> (::operator new (bytes, alignment));
        std::memset (storage, 0, bytes);

        const auto channelBytes = ((std::size_t (s.numFrames) * sizeof (SampleType) + 15u) / 16u) * 16u;
        auto** pointers = reinterpret_cast<SampleType**> (storage + channelBytes * s.numChannels);

        for (uint32_t c = 0; c < s.numChannels; ++c)
            pointers[c] = reinterpret_cast<SampleType*> (storage + channelBytes * c);

        view.channels = pointers;
    }

    void release() noexcept
    {
        if (storage != nullptr)
            ::operator delete (storage, alignment);

        storage = nullptr;
        view = {};
    }

    static void copyOverlap (const BufferViewOf<SampleType>& dest, const BufferViewOf<SampleType>& src) noexcept
    {
        if (! dest.hasStorage() || ! src.hasStorage())
            return;

        const auto channels = std::min (dest.size.numChannels, src.size.numChannels);
        const auto frames = std::min (dest.size.numFrames, src.size.numFrames);

        for (uint32_t c = 0; c < channels; ++c)
            std::memcpy (dest.getChannel (c), src.getChannel (c), sizeof (SampleType) * frames);
    }
};

using AllocatedBuffer = AllocatedBufferOf<float>;

//==============================================================================
// Operations on views. Each works on the channels and frames both views have.

/** Zeroes every sample of the view. */
template <typename SampleType>
inline void clear (const BufferViewOf<SampleType>& view) noexcept
{
    if (! view.hasStorage() || view.size.numFrames == 0)
        return;

    for (uint32_t c = 0; c < view.size.numChannels; ++c)
        std::memset (view.getChannel (c), 0, sizeof (SampleType) * view.size.numFrames);
}

/** Copies the overlapping channels and frames of src into dest. */
inline void copyIntersection (const BufferView& dest, const BufferView& src) noexcept
{
    if (! dest.hasStorage() || ! src.hasStorage())
        return;

    const auto channels = std::min (dest.size.numChannels, src.size.numChannels);
    const auto frames = std::min (dest.size.numFrames, src.size.numFrames);

    for (uint32_t c = 0; c < channels; ++c)
        if (dest.getChannel (c) != src.getChannel (c))
            juce::FloatVectorOperations::copy (dest.getChannel (c), src.getChannel (c), (int) frames);
}

/** Adds the overlapping channels and frames of src onto dest. */
inline void addIntersection (const BufferView& dest, const BufferView& src) noexcept
{
    if (! dest.hasStorage() || ! src.hasStorage())
        return;

    const auto channels = std::min (dest.size.numChannels, src.size.numChannels);
    const auto frames = std::min (dest.size.numFrames, src.size.numFrames);

    for (uint32_t c = 0; c < channels; ++c)
        juce::FloatVectorOperations::add (dest.getChannel (c), src.getChannel (c), (int) frames);
}

/** Multiplies every sample of the view by a gain. */
inline void applyGain (const BufferView& view, float gain) noexcept
{
    if (! view.hasStorage())
        return;

    for (uint32_t c = 0; c < view.size.numChannels; ++c)
        juce::FloatVectorOperations::multiply (view.getChannel (c), gain, (int) view.size.numFrames);
}

} // namespace vrik::buffer
