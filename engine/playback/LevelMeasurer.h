#pragma once

#include "graph/utilities/Buffer.h"
#include "graph/utilities/MidiMessageArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <limits>

namespace quorvalen::engine
{

/** A level in dB and the time it was taken (the system's millisecond counter). */
struct DbTimePair
{
    juce::uint32 time = 0;
    float dB = -100.0f;
};

/**
    Measures the levels of an audio and MIDI stream on the audio thread and
    hands them to its clients (meters, control surfaces), which read them on the
    message thread. A level of -100 dB means silence. The measurer only raises
    a client's stored levels; lowering them (decay, reset) is the client's
    business.
*/
class LevelMeasurer
{
public:
    static constexpr int maxNumChannels = 8;

    enum class Mode : int
    {
        peak = 0,
        RMS = 1,
        sumDiff = 2
    };

    //==============================================================================
    /** One receiver of levels. Each client guards its levels with its own spin lock. */
    class Client
    {
    public:
        Client() = default;
        virtual ~Client() = default;

        /** Resets every level to -100 dB (time 0) and asks the meter to clear its overload. */
        void reset() noexcept;

        DbTimePair getAudioLevel (int channel) const noexcept;
        DbTimePair getMidiLevel() const noexcept;
        bool getClipFlag (int channel) const noexcept;
        int getNumChannelsUsed() const noexcept;

        /** Returns and clears the request to clear the overload (or peak) display. */
        bool getAndClearOverloadRequest() noexcept;
        bool getAndClearPeakRequest() noexcept;

        /** Stores {now, dB} when dB is at least the stored level. */
        void updateAudioLevel (int channel, float dB, juce::uint32 now) noexcept;
        void updateMidiLevel (float dB, juce::uint32 now) noexcept;

        /** Stores {now, -100} when the stored MIDI level is at or below -100 dB. */
        void refreshSilentMidiLevel (juce::uint32 now) noexcept;

        void setClipFlag (int channel) noexcept;
        void setNumChannelsUsed (int n) noexcept;
        void requestOverloadClear() noexcept;
        void requestPeakClear() noexcept;

    private:
        std::array<DbTimePair, maxNumChannels> audioLevels;
        std::array<bool, maxNumChannels> clipFlags {};
        DbTimePair midiLevel;
        int numChannelsUsed = 0;
        bool clearOverloadRequested = true, clearPeakRequested = true;
        mutable juce::SpinLock lock;
    };

    //==============================================================================
    LevelMeasurer() = default;
    virtual ~LevelMeasurer() = default;

    void setMode (Mode m) noexcept                  { mode.store ((int) m); }
    Mode getMode() const noexcept                   { return (Mode) mode.load(); }

    void setShowMidi (bool show) noexcept           { showMidi.store (show); }
    bool isShowingMidi() const noexcept             { return showMidi.load(); }

    /** Channels measured in the last block (at most 8). */
    int getNumChannelsMeasured() const noexcept     { return numActiveChannels.load(); }

    void addClient (Client&);
    void removeClient (Client&);

    /** Resets every client's levels to -100 dB. */
    void clear() noexcept;

    /** Asks every client to clear its overload display (or its held peak). */
    void clearOverload() noexcept;
    void clearPeak() noexcept;

    //==============================================================================
    /** Measures frames [startFrame, startFrame + numFrames) of each channel (audio thread safe). */
    void processBuffer (const juce::AudioBuffer<float>&, int startFrame, int numFrames) noexcept;
    void processBuffer (const vrik::buffer::BufferView&, int startFrame, int numFrames) noexcept;

    /** Measures the loudest note-on velocity of a block, when MIDI is shown (audio thread safe). */
    void processMidi (const graph::MidiMessageArray&) noexcept;

private:
    std::atomic<int> mode { (int) Mode::peak };
    std::atomic<int> numActiveChannels { 0 };
    std::atomic<bool> showMidi { false };
    juce::Array<Client*> clients;
    juce::SpinLock lock;

    void measure (const float* const* channels, int numChannels, int startFrame, int numFrames, bool isSilent) noexcept;
};

/** 20 log10 (gain), or -100 for a gain of 0 or less and for anything below -100 dB. */
float gainToLevelDb (float gain) noexcept;

} // namespace quorvalen::engine
