#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/audio_files/SmartThumbnail.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/TemporaryFileManager.h"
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

TEST_CASE ("SmartThumbnail: thumbnail files of an edit go to that edit's temporary folder")
{
    AudioFileFixture f;
    auto file = f.file ("loop.wav");
    juce::Component component;
    auto& formats = f.engine->getAudioFileFormatManager().getReadFormatManager();
    auto& cache = *f.manager->thumbnailCache;
    const auto engineTemp = f.engine->getTemporaryFileManager().getTempDirectory();

    Edit::Options options (*f.engine, Edit::editing);
    options.editProjectItemID = ProjectItemID (0x1a2b, 0xff);
    auto edit = Edit::createEdit (std::move (options));
    REQUIRE (edit != nullptr);

    auto wrapped = f.engine->getUIBehaviour().createAudioThumbnail (256, formats, cache);
    auto* wrappedOfEdit = wrapped.get();
    SmartThumbnail ofEdit (*f.engine, file, component, edit.get(), std::move (wrapped));
    SmartThumbnail free (*f.engine, file, component, nullptr,
                         f.engine->getUIBehaviour().createAudioThumbnail (256, formats, cache));

    const auto editFile = cache.getThumbnailFile (&ofEdit, 31);
    CHECK (editFile == engineTemp.getChildFile ("edit_1a2b_ff").getChildFile ("thumbnail_1f.thumb"));
    CHECK (cache.getThumbnailFile (&free, 31) == engineTemp.getChildFile ("thumbnails").getChildFile ("thumbnail_1f.thumb"));
    CHECK (cache.getThumbnailFile (nullptr, 31) == cache.getThumbnailFile (&free, 31));

    // Naming the file does not create the edit's folder; saving a finished thumbnail does.
    CHECK_FALSE (editFile.getParentDirectory().exists());

    REQUIRE (writeWav (file.getFile(), 1, 4410, 44100.0, 16, [] (int, juce::int64 i) { return (float) std::sin ((double) i * 0.05); }));
    ofEdit.audioFileChanged();
    REQUIRE (pumpUntil ([&] { return ofEdit.isFullyLoaded() && ofEdit.getTotalLength() > 0.0; }));

    cache.saveNewlyFinishedThumbnail (*wrappedOfEdit, 31);
    CHECK (editFile.existsAsFile());
    CHECK (editFile.getSize() > 0);
}
