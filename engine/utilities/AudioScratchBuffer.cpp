#include "engine/utilities/AudioScratchBuffer.h"

#include <mutex>

namespace quorvalen::engine
{

namespace
{
    std::atomic<AudioScratchBuffer::BufferList*> listInstance { nullptr };
    std::recursive_mutex listCreationLock;
    bool listBeingCreated = false;

    void resizeIfNeeded (juce::AudioBuffer<float>& b, int numChannels, int numSamples)
    {
        if (b.getNumChannels() != numChannels || b.getNumSamples() != numSamples)
            b.setSize (numChannels, numSamples, false, false, true);
    }

    AudioScratchBuffer::PooledBuffer& takeEntry()
    {
        auto* list = AudioScratchBuffer::BufferList::getInstance();
        jassert (list != nullptr);
        return list->acquireFreeBuffer();
    }
}

AudioScratchBuffer::BufferList::BufferList()
{
    for (int i = 0; i < 8; ++i)
        buffers.add (new PooledBuffer());
}

AudioScratchBuffer::BufferList::~BufferList()
{
    auto* self = this;
    listInstance.compare_exchange_strong (self, nullptr);

    std::unique_lock sl (lock);
    buffers.clear();
}

AudioScratchBuffer::BufferList* AudioScratchBuffer::BufferList::getInstance()
{
    if (auto* existing = listInstance.load (std::memory_order_acquire))
        return existing;

    const std::lock_guard sl (listCreationLock);

    if (auto* existing = listInstance.load (std::memory_order_acquire))
        return existing;

    if (listBeingCreated)
        return nullptr;

    listBeingCreated = true;
    auto* list = new BufferList();
    listInstance.store (list, std::memory_order_release);
    listBeingCreated = false;
    return list;
}

AudioScratchBuffer::PooledBuffer& AudioScratchBuffer::BufferList::acquireFreeBuffer()
{
    {
        std::shared_lock sl (lock);

        for (auto* entry : buffers)
            if (entry->isFree.exchange (false, std::memory_order_acquire))
                return *entry;
    }

    auto* entry = new PooledBuffer();
    entry->isFree = false;

    std::unique_lock sl (lock);
    buffers.add (entry);
    return *entry;
}

int AudioScratchBuffer::BufferList::getNumBuffers() const
{
    std::shared_lock sl (lock);
    return buffers.size();
}

AudioScratchBuffer::AudioScratchBuffer (int numChannels, int numSamples)
    : allocated (takeEntry()), buffer (allocated.buffer)
{
    resizeIfNeeded (buffer, numChannels, numSamples);
}

AudioScratchBuffer::AudioScratchBuffer (const juce::AudioBuffer<float>& source)
    : allocated (takeEntry()), buffer (allocated.buffer)
{
    const auto numChannels = source.getNumChannels();
    const auto numSamples = source.getNumSamples();
    resizeIfNeeded (buffer, numChannels, numSamples);

    if (numChannels > 0 && numSamples > 0)
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), source.getReadPointer (ch), numSamples);
}

AudioScratchBuffer::~AudioScratchBuffer() noexcept
{
    allocated.isFree.exchange (true, std::memory_order_release);
}

} // namespace quorvalen::engine
