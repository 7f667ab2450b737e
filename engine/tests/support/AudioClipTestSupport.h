#pragma once

#include "engine/tests/support/WaveClipTestSupport.h"

#include "engine/model/clips/AudioClipBase.h"

#include <stdexcept>

namespace quorvalen::engine::test
{

/** The wave-clip fixture with audio clips over any source text (a file path, a
    project-item ID or nothing), proxies off so that no background work starts,
    mono test files and a way to set the edit's tempo. */
struct AudioClipFixture : WaveClipFixture
{
    /** A mono WAV file in the test folder; the function gives each frame. */
    template <typename SampleFunction>
    juce::File writeSource (const juce::String& name, juce::int64 numFrames, double sampleRate, SampleFunction&& sampleAt)
    {
        auto f = temp.folder.getChildFile ("media").getChildFile (name);
        REQUIRE (writeWav (f, 1, numFrames, sampleRate, 16, [&] (int, juce::int64 i) { return sampleAt (i); }));
        return f;
    }

    /** A silent mono WAV file of a number of seconds at 44.1 kHz. */
    juce::File writeSilentSource (const juce::String& name, double seconds)
    {
        return writeSource (name, (juce::int64) std::llround (seconds * 44100.0), 44100.0, [] (juce::int64) { return 0.0f; });
    }

    AudioClipBase& addAudioClip (const juce::String& source, double start, double length,
                                 const juce::NamedValueSet& properties = {})
    {
        juce::ValueTree v (IDs::AUDIOCLIP);
        v.setProperty (IDs::id, edit->createNewItemID().toVar(), nullptr);
        v.setProperty (IDs::source, source, nullptr);
        v.setProperty (IDs::start, start, nullptr);
        v.setProperty (IDs::length, length, nullptr);
        v.setProperty (IDs::proxyAllowed, false, nullptr);

        for (auto& p : properties)
            v.setProperty (p.name, p.value, nullptr);

        track().state.appendChild (v, nullptr);

        for (auto* c : track().getClips())
            if (c->state == v)
                if (auto* audioClip = dynamic_cast<AudioClipBase*> (c))
                    return *audioClip;

        FAIL ("no audio clip for the node");
        throw std::runtime_error ("unreachable");
    }

    /** Sets the edit's one tempo, without moving anything. */
    void setTempo (double bpm)
    {
        auto* tempo = edit->getTempoSequence().getTempo (0);
        REQUIRE (tempo != nullptr);
        tempo->set (BeatPosition(), bpm, tempo->getCurve(), false);
        edit->getTempoSequence().rebuildTempoSections();
    }

    /** Makes the clip's loop information loopable with a number of beats in 4/4. */
    static void makeLoopable (AudioClipBase& clip, double numBeats)
    {
        auto& info = clip.getLoopInfo();
        info.setNumBeats (numBeats);
        info.setNumerator (4);
        info.setDenominator (4);
        info.setOneShot (false);
    }
};

inline double startOf (const Clip& c)   { return c.getPosition().getStart().inSeconds(); }
inline double endOf (const Clip& c)     { return c.getPosition().getEnd().inSeconds(); }
inline double offsetOf (const Clip& c)  { return c.getPosition().getOffset().inSeconds(); }

} // namespace quorvalen::engine::test
