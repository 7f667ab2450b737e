#include <doctest/doctest.h>

#include "engine/tests/support/WaveClipTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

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
