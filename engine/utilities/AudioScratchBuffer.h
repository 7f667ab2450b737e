#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <shared_mutex>

namespace quorvalen::engine
{

/** A temporary multi-channel float buffer taken from one process-wide pool and given
    back when the object goes out of scope. In the steady state taking and returning a
    buffer allocates nothing, so audio threads use it in every block.

    Reused buffers keep the previous user's samples: clear them if silence is needed. */
class AudioScratchBuffer
{
public:
    struct PooledBuffer
    {
        juce::AudioBuffer<float> buffer { 2, 41000 };
        std::atomic<bool> isFree { true };
    };

    class BufferList : public juce::DeletedAtShutdown
    {
    public:
        ~BufferList() override;

        /** The process-wide pool, created with 8 free entries on first use. */
        static BufferList* getInstance();

        /** An entry now held by the caller; the pool grows by one when all are held. */
        PooledBuffer& acquireFreeBuffer();

        int getNumBuffers() const;

    private:
        BufferList();

        juce::OwnedArray<PooledBuffer> buffers;
        mutable std::shared_mutex lock;
    };

    AudioScratchBuffer (int numChannels, int numSamples);
    explicit AudioScratchBuffer (const juce::AudioBuffer<float>& source);
    ~AudioScratchBuffer() noexcept;

    AudioScratchBuffer (const AudioScratchBuffer&) = delete;
    AudioScratchBuffer& operator= (const AudioScratchBuffer&) = delete;

    PooledBuffer& allocated;
    juce::AudioBuffer<float>& buffer;
};

} // namespace quorvalen::engine
