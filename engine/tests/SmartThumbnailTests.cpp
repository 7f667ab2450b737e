#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/audio_files/SmartThumbnail.h"
#include "engine/tests/support/AudioFileTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("SmartThumbnail: file names and following a file that appears")
{
    CHECK (QuorvalenThumbnailCache::getThumbnailFileName (31) == "thumbnail_1f.thumb");
    CHECK (QuorvalenThumbnailCache::getThumbnailFileName (255) == "thumbnail_ff.thumb");
    CHECK (QuorvalenThumbnailCache::getThumbnailFileName (-1) == "thumbnail_ffffffffffffffff.thumb");

    AudioFileFixture f;
    auto file = f.file ("later.wav");
    juce::Component component;

    auto& formats = f.engine->getAudioFileFormatManager().getReadFormatManager();
    SmartThumbnail thumb (*f.engine, file, component, nullptr,
                          f.engine->getUIBehaviour().createAudioThumbnail (256, formats, *f.manager->thumbnailCache));

    // The first tick finds no file and the empty thumbnail stops its timer.
    REQUIRE (pumpUntil ([&] { return ! thumb.isTimerRunning(); }));
    CHECK (thumb.isReloadPending());
    CHECK (thumb.getTotalLength() == 0.0);

    {
        AudioFileWriter writer (file, f.engine->getAudioFileFormatManager().getWavFormat(), 2, 44100.0, 16, {}, 0);
        juce::AudioBuffer<float> block (2, 44100);
        block.clear();
        REQUIRE (writer.appendBuffer (block, 44100));
    }

    // The writer's release restarted the timer; the next tick loads the file.
    REQUIRE (pumpUntil ([&] { return thumb.isFullyLoaded() && thumb.getTotalLength() > 0.0 && ! thumb.isTimerRunning(); }));
    CHECK (thumb.getTotalLength() == doctest::Approx (1.0));
    CHECK_FALSE (thumb.isReloadPending());
    CHECK (f.manager->thumbnailClassHashes.count (SmartThumbnail::getClassHash (thumb)) == 0);   // the wrapper is not a wrapped class

    // Pointing it at the same file again does nothing.
    thumb.setFile (AudioFile (*f.engine, file.getFile()));
    CHECK_FALSE (thumb.isTimerRunning());
}
