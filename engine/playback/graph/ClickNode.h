#pragma once

#include "core/Tempo.h"
#include "graph/Node.h"
#include "graph/PlayHead.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace quorvalen::engine
{

class Edit;
class Engine;

/**
    The metronome of an edit: short click sounds on a wave output, or one
    note-on per beat on a MIDI output. Beats and bars come from the edit's tempo
    sequence; the first beat of a bar is accented when the edit asks for
    emphasis. The click sounds while the edit's click is on (optionally only
    while recording), or, with the click off, inside the count-in range the
    transport sets when recording starts with a count-in.

    The engine-wide click settings (the two MIDI notes and the two sample
    files) are read and written through the static functions.
*/
class ClickNode final : public graph::Node
{
public:
    /**
        isRecording answers, on the audio thread and without blocking, whether
        the transport is recording or the playback context has a recording
        running; empty means never.
    */
    ClickNode (Edit&, int numChannels, bool isMidi, graph::PlayHead&, const core::tempo::Sequence&,
               std::function<bool()> isRecording = {});

    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                 { return true; }

    //==============================================================================
    static int getClickMidiNote (Engine&, bool big);
    static void setClickMidiNote (Engine&, bool big, int note);
    static juce::String getClickSampleFile (Engine&, bool big);
    static void setClickSampleFile (Engine&, bool big, const juce::String& path);

    /** Decodes WAV bytes, resampled to the given rate; empty when the bytes are not a readable WAV file. */
    static juce::AudioBuffer<float> decodeClickSound (const void* data, size_t size, double sampleRate);

    /** The built-in click sounds: 16-bit mono WAV files at 44100 Hz. */
    static const juce::MemoryBlock& getBuiltInClickSound (bool big);

    static constexpr int defaultBigNote = 37, defaultLittleNote = 76;

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void process (graph::BlockContext&) override;

private:
    Edit& edit;
    graph::PlayHead& playHead;
    std::function<bool()> isRecording;
    const bool isMidi;
    const core::tempo::Sequence& sequence;
    core::tempo::Sequence::Position cursor;

    double soundsSampleRate = 44100.0;
    juce::AudioBuffer<float> bigClick, littleClick;
    const juce::AudioBuffer<float>* playingClick = nullptr;
    int playingPosition = -1;
    int bigNote = defaultBigNote, littleNote = defaultLittleNote;
    const int numChannels;
    double sampleRate = 44100.0;

    void renderClick (const vrik::buffer::BufferView&, int startFrame, int numFrames, float gain) noexcept;
};

} // namespace quorvalen::engine
