#include <doctest/doctest.h>

#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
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

        /** Adds an AUDIOCLIP node playing the file and returns the clip made for it. */
        Clip* addClipNode (const juce::File& file, double start, double length, juce::ValueTree extra = {})
        {
            juce::ValueTree v (IDs::AUDIOCLIP);
            v.setProperty (IDs::name, "Bass", nullptr);
            v.setProperty (IDs::start, start, nullptr);
            v.setProperty (IDs::length, length, nullptr);
            v.setProperty (IDs::source, file.getFullPathName(), nullptr);

            if (extra.isValid())
                v.copyPropertiesFrom (extra, nullptr);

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

        juce::File sine (const juce::String& name, double seconds)
        {
            auto f = temp.folder.getChildFile (name);
            REQUIRE (writeSineWav (f, seconds));
            return f;
        }

        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder.getChildFile ("engine"));
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
    };
}

TEST_CASE ("WaveAudioClip: an AUDIOCLIP node on an audio track becomes a wave clip playing its file")
{
    WaveClipFixture f;
    const auto file = f.sine ("a.wav", 1.5);
    auto& clip = f.addClip (file, 2.0, 1.0);

    CHECK (clip.type == TrackItem::Type::wave);
    CHECK_FALSE (clip.isMidi());
    CHECK (clip.canSearchForMissingFile());
    CHECK (clip.getCurrentSourceFile() == file);
    CHECK (clip.getUnrenderedFile() == file);
    CHECK (clip.getSourceDuration().inSeconds() == doctest::Approx (1.5));
    CHECK (clip.getSelectableDescription() == "Audio Clip - \"Bass\"");
    CHECK (clip.getTrack() == &f.track());
}
