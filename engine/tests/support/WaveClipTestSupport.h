#pragma once

#include <doctest/doctest.h>

#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"

namespace quorvalen::engine::test
{

/** A headless engine (recording the messages it shows) and an edit with one audio track, on which tests put wave
    clips by appending AUDIOCLIP nodes to the track's state. */
struct WaveClipFixture
{
    WaveClipFixture()
    {
        REQUIRE (edit != nullptr);
        edit->ensureNumberOfAudioTracks (1);
    }

    AudioTrack& track()
    {
        auto tracks = getAudioTracks (*edit);
        REQUIRE (! tracks.isEmpty());
        return *tracks.getFirst();
    }

    /** Adds an AUDIOCLIP node named "Bass" that plays the file; extra properties are
        copied onto the node before it is added. Returns the clip made for it. */
    Clip* addClipNode (const juce::File& file, double start, double length, juce::ValueTree extra = {})
    {
        juce::ValueTree v (IDs::AUDIOCLIP);
        v.setProperty (IDs::name, "Bass", nullptr);
        v.setProperty (IDs::start, start, nullptr);
        v.setProperty (IDs::length, length, nullptr);
        v.setProperty (IDs::source, file.getFullPathName(), nullptr);

        for (int i = 0; i < extra.getNumProperties(); ++i)
            v.setProperty (extra.getPropertyName (i), extra.getProperty (extra.getPropertyName (i)), nullptr);

        track().state.appendChild (v, nullptr);

        for (auto* c : track().getClips())
            if (c->state == v)
                return c;

        return nullptr;
    }

    WaveAudioClip& addClip (const juce::File& file, double start, double length, juce::ValueTree extra = {})
    {
        auto* c = dynamic_cast<WaveAudioClip*> (addClipNode (file, start, length, extra));
        REQUIRE (c != nullptr);
        return *c;
    }

    /** A stereo 44.1 kHz sine file of the given length in the test folder. */
    juce::File sine (const juce::String& name, double seconds)
    {
        auto f = temp.folder.getChildFile (name);
        REQUIRE (writeSineWav (f, seconds));
        return f;
    }

    /** Properties for addClip's extra argument. */
    static juce::ValueTree props (std::initializer_list<std::pair<juce::Identifier, juce::var>> values)
    {
        juce::ValueTree v ("PROPS");

        for (auto& [id, value] : values)
            v.setProperty (id, value, nullptr);

        return v;
    }

    ScopedTempFolder temp;
    RecordingUIBehaviour* ui = new RecordingUIBehaviour();
    std::unique_ptr<Engine> engine = std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder.getChildFile ("engine")),
                                                               std::unique_ptr<UIBehaviour> (ui),
                                                               std::make_unique<HeadlessEngineBehaviour>());
    std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
};

} // namespace quorvalen::engine::test
