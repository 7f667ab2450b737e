#include <doctest/doctest.h>

#include "engine/plugins/internal/VolumeAndPanPlugin.h"

#include "engine/tests/support/MidiClipTestSupport.h"
#include "engine/tests/support/TestPlugin.h"
#include "engine/tests/support/WaveClipTestSupport.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/clips/ClipEffects.h"
#include "engine/plugins/PluginManager.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A wave clip fixture whose clip carries an EFFECTS node with the given effect types. */
    struct EffectsFixture : public WaveClipFixture
    {
        EffectsFixture()
        {
            engine->getPluginManager().createBuiltInType<TestPlugin>();
        }

        WaveAudioClip& addClipWithEffects (const juce::File& file, std::initializer_list<ClipEffect::EffectType> types,
                                           double length = 4.0)
        {
            auto& clip = addClip (file, 0.0, length);
            juce::ValueTree effects (IDs::EFFECTS);

            for (auto t : types)
                effects.appendChild (ClipEffect::createEffectState (t), nullptr);

            clip.state.appendChild (effects, nullptr);
            REQUIRE (clip.getClipEffects() != nullptr);
            return clip;
        }

        static juce::StringArray destinationNames (ClipEffects& effects)
        {
            juce::StringArray names;

            for (auto* e : effects)
                names.add (e->getDestinationFile().getFile().getFileName());

            return names;
        }
    };

    struct CountingListener : public ClipEffects::Listener
    {
        void effectsChanged() override      { ++changed; }
        void effectsReordered() override    { ++reordered; }
        void effectAdded (ClipEffect* e) override   { added.add (e); }
        int changed = 0, reordered = 0;
        juce::Array<ClipEffect*> added;
    };

    /** Runs a job's three steps on this thread; returns completeRender's answer. */
    bool runJob (ClipEffect::ClipEffectRenderJob& job)
    {
        if (! job.setUpRender())
            return false;

        for (int guard = 0; guard < 1000000; ++guard)
            if (job.renderNextBlock())
                break;

        return job.completeRender();
    }

    juce::File writeMono (const juce::File& f, juce::int64 numFrames, std::function<float (juce::int64)> sampleAt,
                          int bits = 24)
    {
        REQUIRE (writeWav (f, 1, numFrames, 44100.0, bits, [&] (int, juce::int64 i) { return sampleAt (i); }));
        return f;
    }

    bool writeWavWithMetadata (const juce::File& f, const juce::StringPairArray& metadata)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, metadata, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        juce::AudioBuffer<float> b (1, 2000);
        b.clear();
        b.setSample (0, 10, 0.5f);
        return writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    /** A node whose output is its reference sample number / 100000, optionally reporting latency. */
    struct RampNode : public quorvalen::graph::Node
    {
        explicit RampNode (int latency = 0) : latencySamples (latency) {}

        quorvalen::graph::NodeTraits getTraits() const override
        {
            quorvalen::graph::NodeTraits t;
            t.producesAudio = true;
            t.channelCount = 1;
            t.latencySamples = latencySamples;
            return t;
        }

        bool inputsReady() override     { return true; }

        void process (quorvalen::graph::BlockContext& c) override
        {
            auto* d = c.audio.getChannel (0);

            for (uint32_t i = 0; i < c.numFrames; ++i)
                d[i] = (float) (c.referenceRange.getStart() + (juce::int64) i) / 100000.0f;
        }

        int latencySamples = 0;
    };
}

//==============================================================================
TEST_CASE ("Clip effect types map to their texts, objects and menu places")
{
    using T = ClipEffect::EffectType;

    for (int i = 1; i <= 11; ++i)
        CHECK (ClipEffect::typeFromString (ClipEffect::typeToString ((T) i)) == (T) i);

    CHECK (ClipEffect::typeFromString ("Volume") == T::none);
    CHECK (ClipEffect::typeToString (T::none).isEmpty());
    CHECK (ClipEffect::typeToString ((T) 12).isEmpty());
    CHECK (ClipEffect::getTypeDisplayName (T::none) == "<None>");
    CHECK (ClipEffect::getTypeDisplayName (T::filter) == "Plugin");

    juce::PopupMenu menu;
    ClipEffect::addEffectsToMenu (menu);
    juce::Array<int> ids;
    juce::StringArray headers;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();

        if (item.isSectionHeader)
            headers.add (item.text);
        else
            ids.add (item.itemID);
    }

    CHECK (headers == juce::StringArray ({ "Volume", "Time/Pitch", "Effects", "Mastering" }));
    CHECK (ids == juce::Array<int> ({ 2, 4, 1, 5, 3, 6, 11, 9, 8, 7, 10 }));

    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 4.0), { T::tapeStartStop });
    auto& effects = *clip.getClipEffects();

    CHECK (dynamic_cast<FadeInOutEffect*> (effects[0]) != nullptr);

    // An unknown type text keeps its node but makes no object.
    juce::ValueTree unknown (IDs::EFFECT);
    unknown.setProperty (IDs::type, "Volume", nullptr);
    effects.state.appendChild (unknown, nullptr);
    CHECK (effects.size() == 1);
    CHECK (effects.state.getNumChildren() == 2);
}

TEST_CASE ("Clip effect output names depend on the clip, the order and every earlier effect")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    const auto file = f.sine ("a.wav", 4.0);
    auto& a = f.addClipWithEffects (file, { T::reverse, T::invert, T::normalise });
    auto& b = f.addClipWithEffects (file, { T::reverse, T::invert, T::normalise });

    const auto namesA = EffectsFixture::destinationNames (*a.getClipEffects());
    const auto namesB = EffectsFixture::destinationNames (*b.getClipEffects());

    for (int i = 0; i < 3; ++i)
    {
        CHECK (namesA[i].startsWith ("proxy_"));
        CHECK (namesA[i].endsWith (".wav"));
        CHECK (namesA[i] != namesB[i]);
    }

    // Moving the second effect to the front renames all three outputs.
    a.getClipEffects()->state.moveChild (1, 0, nullptr);
    const auto moved = EffectsFixture::destinationNames (*a.getClipEffects());

    for (auto& name : moved)
        CHECK (! namesA.contains (name));

    // Changing an earlier effect renames the later outputs; a later change leaves earlier ones.
    auto& effects = *a.getClipEffects();
    const auto before = EffectsFixture::destinationNames (effects);
    effects.state.getChild (2).setProperty (IDs::level, -3.0, nullptr);
    effects.invalidateAllEffects();
    const auto after = EffectsFixture::destinationNames (effects);
    CHECK (after[0] == before[0]);
    CHECK (after[1] == before[1]);
    CHECK (after[2] != before[2]);

    // The tree hash tells swapped and renamed properties apart.
    juce::ValueTree x ("X"), y ("X"), z ("X");
    x.setProperty ("a", 1, nullptr);  x.setProperty ("b", 2, nullptr);
    y.setProperty ("b", 2, nullptr);  y.setProperty ("a", 1, nullptr);
    z.setProperty ("a", 2, nullptr);  z.setProperty ("b", 1, nullptr);
    CHECK (hashValueTree (0, x) != hashValueTree (0, y));
    CHECK (hashValueTree (0, x) != hashValueTree (0, z));
    CHECK (hashValueTree (0, x) == hashValueTree (0, x.createCopy()));
}

TEST_CASE ("The effect list follows its node and invalidates after changes settle")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 4.0), { T::reverse, T::normalise });
    auto& effects = *clip.getClipEffects();
    CountingListener listener;
    effects.addListener (&listener);

    SUBCASE ("an effect inserted in front gets its object in front")
    {
        effects.state.addChild (ClipEffect::createEffectState (T::invert), 0, nullptr);
        REQUIRE (effects.size() == 3);
        CHECK (dynamic_cast<InvertEffect*> (effects[0]) != nullptr);
        CHECK (listener.added.size() == 1);
    }

    SUBCASE ("reordering reorders the objects and reports one change 500 ms later")
    {
        effects.state.moveChild (1, 0, nullptr);
        CHECK (dynamic_cast<NormaliseEffect*> (effects[0]) != nullptr);
        CHECK (listener.reordered == 1);
        CHECK (pumpUntil ([&] { return listener.changed > 0; }, 2000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (700);
        CHECK (listener.changed == 1);
    }

    SUBCASE ("two setting changes within 500 ms give one invalidation")
    {
        effects.state.getChild (1).setProperty (IDs::level, -1.0, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        effects.state.getChild (1).setProperty (IDs::level, -2.0, nullptr);
        CHECK (pumpUntil ([&] { return listener.changed > 0; }, 2000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (700);
        CHECK (listener.changed == 1);
    }

    SUBCASE ("a held inhibitor defers the invalidation until it is gone")
    {
        auto inhibitor = std::make_unique<ClipEffects::RenderInhibitor> (effects);
        effects.state.getChild (1).setProperty (IDs::level, -1.0, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
        CHECK (listener.changed == 0);
        CHECK (effects.isInvalidationPending());

        inhibitor.reset();
        CHECK (pumpUntil ([&] { return listener.changed == 1; }, 2000));
    }

    effects.removeListener (&listener);
}

TEST_CASE ("Clip position changes keep effect outputs, speed changes rename range-dependent ones")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 4.0), { T::fadeInOut });
    auto& effects = *clip.getClipEffects();
    const auto original = effects[0]->getDestinationFile();

    clip.state.setProperty (IDs::offset, 0.5, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    CHECK (effects[0]->getDestinationFile() == original);

    clip.state.setProperty (IDs::speed, 2.0, nullptr);
    CHECK (pumpUntil ([&] { return effects[0]->getDestinationFile() != original; }, 2000));
}

TEST_CASE ("Enabling, disabling and switching off effects of an audio clip")
{
    EffectsFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 2.0), 0.0, 2.0);

    clip.enableEffects (true, false);
    clip.enableEffects (true, false);
    CHECK (clip.state.getNumChildren() > 0);
    int numEffectsNodes = 0;

    for (const auto& c : clip.state)
        numEffectsNodes += c.hasType (IDs::EFFECTS) ? 1 : 0;

    CHECK (numEffectsNodes == 1);
    CHECK (clip.getClipEffects() != nullptr);
    CHECK ((bool) clip.state.getProperty (IDs::effectsVisible));

    clip.enableEffects (false, false);
    CHECK (! clip.state.getChildWithName (IDs::EFFECTS).isValid());
    CHECK (! clip.state.hasProperty (IDs::effectsVisible));
    CHECK (clip.getClipEffects() == nullptr);

    // A reversed clip cannot render effects: its EFFECTS node makes no chain.
    auto& reversed = f.addClip (f.sine ("b.wav", 2.0), 4.0, 2.0, WaveClipFixture::props ({ { IDs::isReversed, true } }));
    reversed.state.appendChild (juce::ValueTree (IDs::EFFECTS), nullptr);
    CHECK (reversed.getClipEffects() == nullptr);
}

TEST_CASE ("Cancelling the plug-in choice for the first effect removes the empty chain in one undo step")
{
    EffectsFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 2.0), 0.0, 2.0);
    clip.enableEffects (true, false);
    auto effectsState = clip.state.getChildWithName (IDs::EFFECTS);

    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();
    ClipEffect::insertEffect (*f.edit, effectsState, ClipEffect::EffectType::filter, -1);   // the default chooser offers nothing

    CHECK (! clip.state.getChildWithName (IDs::EFFECTS).isValid());
    CHECK (! clip.state.hasProperty (IDs::effectsVisible));

    um.undo();
    CHECK (clip.state.getChildWithName (IDs::EFFECTS).isValid());
    CHECK ((bool) clip.state.getProperty (IDs::effectsVisible));

    // Other types are inserted at the index asked for.
    ClipEffect::insertEffect (*f.edit, clip.state.getChildWithName (IDs::EFFECTS), ClipEffect::EffectType::reverse, -1);
    ClipEffect::insertEffect (*f.edit, clip.state.getChildWithName (IDs::EFFECTS), ClipEffect::EffectType::invert, 0);
    REQUIRE (clip.getClipEffects()->size() == 2);
    CHECK (dynamic_cast<InvertEffect*> ((*clip.getClipEffects())[0]) != nullptr);
}

//==============================================================================
TEST_CASE ("Block-based effect jobs transform their source")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 1.0), { T::normalise, T::reverse, T::invert, T::makeMono });
    auto& effects = *clip.getClipEffects();
    auto& engine = *f.engine;

    SUBCASE ("normalise to 0 dB doubles a source peaking at 0.5; a silent source stays silent")
    {
        auto src = writeMono (f.temp.folder.getChildFile ("half.wav"), 3000, [] (juce::int64 i) { return i == 100 ? 0.5f : 0.25f; });
        auto job = effects[0]->createRenderJob (AudioFile (engine, src), 3000 / 44100.0);
        auto d = job->destination;
        REQUIRE (runJob (*job));
        auto out = readDirectly (d.getFile());
        REQUIRE (out.getNumSamples() == 3000);
        CHECK (out.getSample (0, 100) == doctest::Approx (1.0f).epsilon (0.001));
        CHECK (out.getSample (0, 2000) == doctest::Approx (0.5f).epsilon (0.001));

        auto silent = writeMono (f.temp.folder.getChildFile ("silent.wav"), 1500, [] (juce::int64) { return 0.0f; });
        NormaliseEffect::RenderJobPtr silentJob = effects[0]->createRenderJob (AudioFile (engine, silent), 1500 / 44100.0);
        REQUIRE (runJob (*silentJob));
        auto silentOut = readDirectly (silentJob->destination.getFile());
        CHECK (silentOut.getNumSamples() == 1500);
        CHECK (silentOut.getMagnitude (0, 1500) == 0.0f);
    }

    SUBCASE ("reverse of 2500 samples, invert, and make mono of stereo and mono sources")
    {
        auto src = writeMono (f.temp.folder.getChildFile ("ramp.wav"), 2500, [] (juce::int64 i) { return (float) i / 4096.0f; });
        auto reverse = effects[1]->createRenderJob (AudioFile (engine, src), 2500 / 44100.0);
        REQUIRE (runJob (*reverse));
        auto reversed = readDirectly (reverse->destination.getFile());
        REQUIRE (reversed.getNumSamples() == 2500);

        for (int i : { 0, 451, 452, 1023, 1024, 1475, 1476, 2499 })
            CHECK (reversed.getSample (0, i) == doctest::Approx ((2499 - i) / 4096.0f).epsilon (0.0001));

        auto invert = effects[2]->createRenderJob (AudioFile (engine, src), 2500 / 44100.0);
        REQUIRE (runJob (*invert));
        auto inverted = readDirectly (invert->destination.getFile());
        CHECK (inverted.getSample (0, 2000) == doctest::Approx (-2000 / 4096.0f).epsilon (0.0001));

        auto stereo = f.temp.folder.getChildFile ("stereo.wav");
        REQUIRE (writeWav (stereo, 2, 2000, 44100.0, 24, [] (int c, juce::int64) { return c == 0 ? 0.5f : 0.25f; }));

        for (auto [mode, expected] : { std::pair { 0, 0.375f }, std::pair { 1, 0.5f }, std::pair { 2, 0.25f } })
        {
            effects[3]->state.setProperty (IDs::channels, mode, nullptr);
            effects.invalidateAllEffects();
            auto mono = effects[3]->createRenderJob (AudioFile (engine, stereo), 2000 / 44100.0);
            REQUIRE (runJob (*mono));
            auto out = readDirectly (mono->destination.getFile());
            CHECK (out.getNumChannels() == 1);
            CHECK (out.getSample (0, 1000) == doctest::Approx (expected).epsilon (0.0001));
        }

        auto monoSource = effects[3]->createRenderJob (AudioFile (engine, src), 2500 / 44100.0);
        REQUIRE (runJob (*monoSource));
        auto copy = readDirectly (monoSource->destination.getFile());
        CHECK (copy.getSample (0, 2000) == doctest::Approx (2000 / 4096.0f).epsilon (0.0001));
    }

    SUBCASE ("bit depth at least 16, source metadata kept")
    {
        for (auto [bits, expected] : { std::pair { 8, 16 }, std::pair { 24, 24 } })
        {
            auto src = writeMono (f.temp.folder.getChildFile ("bits" + juce::String (bits) + ".wav"), 1000,
                                  [] (juce::int64) { return 0.1f; }, bits);
            auto job = effects[2]->createRenderJob (AudioFile (engine, src), 1000 / 44100.0);
            REQUIRE (runJob (*job));
            auto reader = std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (job->destination.getFile().createInputStream().release(), true));
            REQUIRE (reader != nullptr);
            CHECK ((int) reader->bitsPerSample == expected);
            effects.invalidateAllEffects();
        }

        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavDescription, "described");
        auto src = f.temp.folder.getChildFile ("meta.wav");
        REQUIRE (writeWavWithMetadata (src, metadata));

        auto job = effects[2]->createRenderJob (AudioFile (engine, src), 2000 / 44100.0);
        REQUIRE (runJob (*job));
        auto reader = std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (job->destination.getFile().createInputStream().release(), true));
        REQUIRE (reader != nullptr);
        CHECK (reader->metadataValues[juce::WavAudioFormat::bwavDescription] == "described");
    }

    SUBCASE ("an unreadable source fails set-up; a stopped job leaves no file")
    {
        auto missing = effects[2]->createRenderJob (AudioFile (engine, f.temp.folder.getChildFile ("none.wav")), 1.0);
        CHECK (! missing->setUpRender());

        auto src = writeMono (f.temp.folder.getChildFile ("long.wav"), 20000, [] (juce::int64) { return 0.1f; });
        auto job = effects[2]->createRenderJob (AudioFile (engine, src), 20000 / 44100.0);
        const auto d = job->destination.getFile();
        REQUIRE (job->setUpRender());
        CHECK (! job->renderNextBlock());
        const auto temp = job->getTemporaryFile();
        CHECK (temp.getFileName().startsWith ("temp_effect_"));
        CHECK (temp.existsAsFile());
        job = nullptr;
        CHECK (! temp.exists());
        CHECK (! d.exists());
    }
}

TEST_CASE ("Graph effect jobs discard pre-roll and latency and write exactly the source range")
{
    EffectsFixture f;
    auto& engine = *f.engine;
    auto src = writeMono (f.temp.folder.getChildFile ("src.wav"), 44100, [] (juce::int64) { return 0.0f; });

    struct Case { double preRoll; int blockSize; int latency; int expectedPreRollBlocks; };

    for (auto c : { Case { 1.0, 512, 0, 87 }, Case { 0.0, 128, 100, 0 } })
    {
        CAPTURE (c.latency);
        const AudioFile dest (engine, f.temp.folder.getChildFile ("out" + juce::String (c.latency) + ".wav"));
        juce::ReferenceCountedObjectPtr<AudioNodeRenderJob> job (new AudioNodeRenderJob (engine, dest, AudioFile (engine, src), c.blockSize));
        job->setNode (std::make_unique<RampNode> (c.latency));
        job->setPreRollSeconds (c.preRoll);
        REQUIRE (runJob (*job));
        CHECK (job->getNumPreRollBlocks() == c.expectedPreRollBlocks);
        CHECK (! job->getTemporaryFile().exists());

        auto out = readDirectly (dest.getFile());
        REQUIRE (out.getNumSamples() == 44100);

        // The first written sample is the one played at source time 0.
        const auto firstReference = c.expectedPreRollBlocks * c.blockSize + c.latency;
        CHECK (out.getSample (0, 0) == doctest::Approx (firstReference / 100000.0f).epsilon (0.001));
    }

    // Without a graph there is nothing to render and no file appears.
    const AudioFile none (engine, f.temp.folder.getChildFile ("none.wav"));
    juce::ReferenceCountedObjectPtr<AudioNodeRenderJob> empty (new AudioNodeRenderJob (engine, none, AudioFile (engine, src), 128));
    CHECK (! runJob (*empty));
    CHECK (! none.getFile().exists());
}

//==============================================================================
TEST_CASE ("The chain's aggregate job renders every effect once and reuses outputs on disk")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    auto& engine = *f.engine;
    const auto src = writeMono (f.temp.folder.getChildFile ("src.wav"), 5000, [] (juce::int64 i) { return i == 10 ? 0.5f : 0.1f; });
    auto& clip = f.addClipWithEffects (src, { T::normalise, T::invert });
    auto& effects = *clip.getClipEffects();

    auto render = [&] (const AudioFile& destination) -> std::pair<bool, int>
    {
        auto job = effects.createRenderJob (destination, AudioFile (engine, src));
        auto* aggregate = dynamic_cast<AggregateJob*> (job.get());
        REQUIRE (aggregate != nullptr);
        const int numJobs = aggregate->getNumJobs();

        struct Done : public RenderManager::Job::Listener
        {
            void renderJobCompleted (RenderManager::Job&, bool ok) override   { result = ok ? 1 : 0; }
            int result = -1;
        } done;

        job->listeners.add (&done);
        REQUIRE (pumpUntil ([&] { return done.result >= 0; }, 10000));
        job->listeners.remove (&done);
        return { done.result == 1, numJobs };
    };

    const AudioFile first (engine, f.temp.folder.getChildFile ("render1.wav"));
    auto [ok, numJobs] = render (first);
    CHECK (ok);
    CHECK (numJobs == 2);
    auto out = readDirectly (first.getFile());
    REQUIRE (out.getNumSamples() == 5000);
    CHECK (out.getSample (0, 10) == doctest::Approx (-1.0f).epsilon (0.001));
    CHECK (out.getSample (0, 100) == doctest::Approx (-0.2f).epsilon (0.001));

    // Everything is on disk now: no sub-jobs, the last output is copied.
    const AudioFile second (engine, f.temp.folder.getChildFile ("render2.wav"));
    auto [ok2, numJobs2] = render (second);
    CHECK (ok2);
    CHECK (numJobs2 == 0);
    CHECK (readDirectly (second.getFile()).getSample (0, 10) == doctest::Approx (-1.0f).epsilon (0.001));

    // An effect whose job cannot be set up fails the whole chain and leaves no file.
    effects.state.appendChild (ClipEffect::createEffectState (T::fadeInOut), nullptr);
    const AudioFile third (engine, f.temp.folder.getChildFile ("render3.wav"));
    auto [ok3, numJobs3] = render (third);
    CHECK (! ok3);
    CHECK (numJobs3 == 1);
    CHECK (! third.getFile().exists());
}

TEST_CASE ("An aggregate job waits for a source that is still being written")
{
    EffectsFixture f;
    auto& engine = *f.engine;
    const auto late = f.temp.folder.getChildFile ("late.wav");
    const AudioFile destination (engine, f.temp.folder.getChildFile ("copy.wav"));

    juce::ReferenceCountedObjectPtr<RenderManager::Job> job (new AggregateJob (engine, destination, AudioFile (engine, late), {}));
    int result = -1;

    struct Done : public RenderManager::Job::Listener
    {
        explicit Done (int& r) : result (r) {}
        void renderJobCompleted (RenderManager::Job&, bool ok) override   { result = ok ? 1 : 0; }
        int& result;
    } done (result);

    job->listeners.add (&done);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    CHECK (result == -1);
    CHECK (! destination.getFile().exists());

    writeMono (late, 1000, [] (juce::int64) { return 0.125f; });
    REQUIRE (pumpUntil ([&] { return result >= 0; }, 5000));
    CHECK (result == 1);
    CHECK (readDirectly (destination.getFile()).getSample (0, 500) == doctest::Approx (0.125f).epsilon (0.001));
    job->listeners.remove (&done);
}

TEST_CASE ("An audio clip with effects plays the rendered output of its chain")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    const auto src = writeMono (f.temp.folder.getChildFile ("src.wav"), 8000, [] (juce::int64) { return 0.25f; });
    auto& clip = f.addClipWithEffects (src, { T::invert });

    CHECK (clip.needsRenderedSource());
    REQUIRE (pumpUntil ([&] { return clip.getSourceAudioFile().getFile().getFileName().startsWith ("render_")
                                      && clip.getSourceAudioFile().getSampleRate() > 0.0; }, 10000));
    CHECK (readDirectly (clip.getSourceAudioFile().getFile()).getSample (0, 100) == doctest::Approx (-0.25f).epsilon (0.001));

    auto* effect = (*clip.getClipEffects())[0];
    CHECK (clip.isUsingFile (effect->getDestinationFile()));

    // A chain with a changed effect names a new file.
    const auto firstRender = clip.getSourceAudioFile();
    clip.getClipEffects()->state.appendChild (ClipEffect::createEffectState (T::invert), nullptr);
    REQUIRE (pumpUntil ([&] { return clip.getSourceAudioFile() != firstRender
                                      && clip.getSourceAudioFile().getSampleRate() > 0.0; }, 10000));
    CHECK (readDirectly (clip.getSourceAudioFile().getFile()).getSample (0, 100) == doctest::Approx (0.25f).epsilon (0.001));
}

//==============================================================================
TEST_CASE ("Fade and step-volume settings")
{
    using T = ClipEffect::EffectType;
    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 4.0), { T::fadeInOut, T::stepVolume });
    auto& effects = *clip.getClipEffects();
    auto* fade = dynamic_cast<FadeInOutEffect*> (effects[0]);
    auto* step = dynamic_cast<StepVolumeEffect*> (effects[1]);
    REQUIRE (fade != nullptr);
    REQUIRE (step != nullptr);

    SUBCASE ("fades stay inside the used range")
    {
        fade->setFadeOut (TimeDuration::fromSeconds (2.0));
        fade->setFadeIn (TimeDuration::fromSeconds (3.0));
        CHECK (fade->fadeIn.get().inSeconds() == doctest::Approx (2.4));
        CHECK (fade->fadeOut.get().inSeconds() == doctest::Approx (1.6));

        fade->setFadeIn (TimeDuration::fromSeconds (-1.0));
        CHECK (fade->fadeIn.get().inSeconds() == 0.0);

        const auto ranges = fade->getRenderRanges (4.0);
        CHECK (ranges.fadeOutRange.getStart().inSeconds() == doctest::Approx (2.4));
        CHECK (ranges.muteRanges[1].getEnd().inSeconds() == doctest::Approx (8.0));
    }

    SUBCASE ("a new step effect over 8 beats has 32 steps, the even ones on")
    {
        CHECK (step->getPattern().getNumNotes() == 32);
        CHECK (step->pattern.get() == juce::String::repeatedString ("10", 15) + "1");
        CHECK (step->state.hasProperty (IDs::noteLength));
        CHECK (step->state.hasProperty (IDs::crossfadeLength));
    }

    SUBCASE ("pattern edits")
    {
        auto p = step->getPattern();
        struct Edit { const char* before; std::function<void()> change; const char* after; };

        for (auto& e : { Edit { "1", [&] { p.setNote (3, true); }, "1001" },
                         Edit { "1011", [&] { p.shiftPattern (true); }, "10110" },
                         Edit { "1011", [&] { p.shiftPattern (false); }, "101" },
                         Edit { "1011", [&] { p.clear(); }, "0" },
                         Edit { "1", [&] { p.setNote (7, false); }, "1" } })
        {
            step->pattern = e.before;
            e.change();
            CHECK (step->pattern.get() == e.after);
        }

        step->pattern = "0";
        CHECK (! p.getNote (0));
        CHECK (! p.getNote (-1));
        CHECK (step->getSoundingRanges().isEmpty());
    }

    SUBCASE ("two adjacent steps sound as one range")
    {
        step->pattern = "110";
        step->crossfadeLength = 0.0;
        const auto ranges = step->getSoundingRanges();
        REQUIRE (ranges.size() == 1);
        // At 120 bpm a quarter-beat step is 0.125 s: steps 1 and 2 cover 0.125 .. 0.375 s.
        CHECK (ranges[0].getStart().inSeconds() == doctest::Approx (0.125));
        CHECK (ranges[0].getEnd().inSeconds() == doctest::Approx (0.375));
    }
}

//==============================================================================
TEST_CASE ("The plug-in effect loads its plug-in only while it is needed")
{
    EffectsFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 1.0), 0.0, 1.0);
    juce::ValueTree effects (IDs::EFFECTS);
    auto effectState = ClipEffect::createEffectState (ClipEffect::EffectType::filter);
    auto pluginState = makeTestPluginState ("fx");
    pluginState.setProperty (IDs::process, true, nullptr);
    effectState.appendChild (pluginState, nullptr);
    effects.appendChild (effectState, nullptr);
    clip.state.appendChild (effects, nullptr);

    auto* effect = dynamic_cast<PluginEffect*> ((*clip.getClipEffects())[0]);
    REQUIRE (effect != nullptr);
    REQUIRE (effect->plugin != nullptr);
    CHECK (! effect->plugin->processing.get());

    // The first hash loads the plug-in for the time it takes, then stores the result.
    const auto h = effect->getIndividualHash();
    CHECK (h != 0);
    CHECK ((juce::int64) effectState.getProperty (IDs::hash) == h);
    CHECK (! effect->plugin->processing.get());
    CHECK (effect->unloadInhibitor->getHoldCount() == 0);

    // Unloaded with a stored hash: naming the output does not load it.
    int loads = 0;
    struct ProcessWatcher : public juce::ValueTree::Listener
    {
        explicit ProcessWatcher (int& n) : count (n) {}
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
        {
            if (id == IDs::process && (bool) t.getProperty (id))
                ++count;
        }
        int& count;
    } watcher (loads);

    pluginState.addListener (&watcher);
    CHECK (effect->getIndividualHash() == h);
    CHECK (loads == 0);

    // The effect's editor curve choice does not re-render.
    effect->currentCurve = 3;
    CHECK (! clip.getClipEffects()->isInvalidationPending());
    pluginState.removeListener (&watcher);
}

TEST_CASE ("Curve edits of a loaded effect plug-in re-render once the edits settle")
{
    EffectsFixture f;
    auto& clip = f.addClip (f.sine ("a.wav", 1.0), 0.0, 1.0);
    juce::ValueTree effects (IDs::EFFECTS);
    auto effectState = ClipEffect::createEffectState (ClipEffect::EffectType::filter);
    effectState.appendChild (makeTestPluginState ("fx"), nullptr);
    effects.appendChild (effectState, nullptr);
    clip.state.appendChild (effects, nullptr);

    auto& chain = *clip.getClipEffects();
    auto* effect = dynamic_cast<PluginEffect*> (chain[0]);
    REQUIRE (effect != nullptr);
    REQUIRE (effect->plugin != nullptr);
    auto gain = effect->plugin->addParam ("gain", "Gain", { 0.0f, 1.0f });
    CountingListener listener;
    chain.addListener (&listener);

    // Unloaded, the effect does not follow the parameters.
    gain->getCurve().addPoint (TimePosition(), 0.5f, 0.0f, nullptr);
    CHECK (! chain.isInvalidationPending());

    effect->unloadInhibitor->addHold();
    gain->getCurve().addPoint (TimePosition::fromSeconds (0.5), 0.25f, 0.0f, nullptr);
    CHECK (chain.isInvalidationPending());
    CHECK (chain.getNumRenderInhibitors() == 1);

    CHECK (pumpUntil ([&] { return listener.changed == 1; }, 3000));
    CHECK (chain.getNumRenderInhibitors() == 0);
    effect->unloadInhibitor->removeHold();
    chain.removeListener (&listener);

    gain = nullptr;
    effect->plugin->deleteAutomatableParameters();
}

TEST_CASE ("A volume effect re-renders after user changes, not after automated ones")
{
    EffectsFixture f;
    auto& clip = f.addClipWithEffects (f.sine ("a.wav", 1.0), { ClipEffect::EffectType::volume }, 1.0);
    auto& chain = *clip.getClipEffects();
    auto* effect = dynamic_cast<VolumeEffect*> (chain[0]);
    REQUIRE (effect != nullptr);

    auto pluginState = effect->state.getChildWithName (IDs::PLUGIN);
    CHECK (pluginState.getProperty (IDs::type).toString() == "volume");
    CHECK ((double) pluginState.getProperty (IDs::volume) == doctest::Approx (0.740818202495575));
    auto* volume = dynamic_cast<VolumeAndPanPlugin*> (effect->plugin.get());
    REQUIRE (volume != nullptr);
    CHECK (effect->getIndividualHash() == hashPlugin (effect->state, *volume));

    CountingListener listener;
    chain.addListener (&listener);

    // A change by hand holds an inhibitor until no button is down, then re-renders once.
    pluginState.setProperty (IDs::pan, 0.5, nullptr);
    CHECK (chain.isInvalidationPending());
    CHECK (chain.getNumRenderInhibitors() == 1);
    CHECK (pumpUntil ([&] { return listener.changed == 1 && chain.getNumRenderInhibitors() == 0; }, 3000));

    // With automation on a parameter, a moving volume value is not a user change.
    // (Two points, so that the value written below is not taken as moving a lone
    // point by hand.)
    volume->volParam->getCurve().addPoint (TimePosition(), 0.5f, 0.0f, nullptr);
    volume->volParam->getCurve().addPoint (TimePosition::fromSeconds (1.0), 0.5f, 0.0f, nullptr);
    REQUIRE (volume->volParam->isAutomationActive());
    CHECK (pumpUntil ([&] { return listener.changed == 2 && ! chain.isInvalidationPending(); }, 3000));
    pluginState.setProperty (IDs::volume, 0.3, nullptr);
    CHECK (! chain.isInvalidationPending());

    chain.removeListener (&listener);
}

TEST_CASE ("A plug-in unload inhibitor holds once for several jobs and unloads after they finish")
{
    EffectsFixture f;
    auto plugin = f.edit->getPluginCache().getPluginFor (makeTestPluginState ("held"));
    REQUIRE (plugin != nullptr);
    plugin->processing = false;

    int callbacks = 0;
    PluginUnloadInhibitor inhibitor (plugin, [&] { ++callbacks; });

    struct StubJob : public ClipEffect::ClipEffectRenderJob
    {
        explicit StubJob (Engine& e) : ClipEffectRenderJob (e, {}, {}, 512) {}
        bool setUpRender() override     { return true; }
        bool renderNextBlock() override { return true; }
        bool completeRender() override  { return true; }
    };

    ClipEffect::ClipEffectRenderJob::Ptr a (new StubJob (*f.engine)), b (new StubJob (*f.engine));
    inhibitor.holdForJob (20, a);
    inhibitor.holdForJob (20, b);
    CHECK (inhibitor.getHoldCount() == 1);
    CHECK (plugin->processing.get());

    a->progress = 1.0f;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    CHECK (plugin->processing.get());

    b->progress = 1.0f;
    CHECK (pumpUntil ([&] { return ! plugin->processing.get(); }, 2000));
    CHECK (inhibitor.getHoldCount() == 0);
    CHECK (callbacks == 2);
}

//==============================================================================
namespace
{
    /** A plug-in of another class than TestPlugin, so never its equivalent. */
    struct OtherTestPlugin : public TestPlugin
    {
        static inline const char* xmlTypeName = "otherTestPlugin";
        using TestPlugin::TestPlugin;
        juce::String getPluginType() override   { return xmlTypeName; }
    };
}

TEST_CASE ("A moved clip's curves follow the equivalent plug-in of its new track")
{
    MidiClipFixture f (3);
    f.engine->getPluginManager().createBuiltInType<TestPlugin>();
    f.engine->getPluginManager().createBuiltInType<OtherTestPlugin>();

    // Track 0 and 1 hold a TestPlugin with a "gain" parameter, track 2 only another class.
    juce::ReferenceCountedArray<Plugin> plugins;

    for (int i = 0; i < 3; ++i)
    {
        auto v = makeTestPluginState ("p" + juce::String (i));

        if (i == 2)
            v.setProperty (IDs::type, OtherTestPlugin::xmlTypeName, nullptr);

        f.track (i).state.appendChild (v, nullptr);
        auto p = f.edit->getPluginCache().getPluginFor (v);
        REQUIRE (p != nullptr);
        p->addParam ("gain", "Gain", { 0.0f, 1.0f });
        plugins.add (p);
    }

    auto& clip = f.addClip (0.0, 4.0);
    auto* list = clip.getAutomationCurveList (true);
    REQUIRE (list != nullptr);
    auto m = list->addCurveModifier (*plugins[0]->getAutomatableParameterByID ("gain"));
    REQUIRE (m != nullptr);

    auto moveTo = [&] (int trackIndex)
    {
        Clip::Ptr keepAlive (&clip);
        auto node = clip.state;
        node.getParent().removeChild (node, nullptr);
        f.track (trackIndex).state.appendChild (node, nullptr);
    };

    moveTo (1);
    REQUIRE (list->getItems().size() == 1);
    CHECK (m->getTargetID().editItemID == plugins[1]->itemID);

    moveTo (2);
    CHECK (list->getItems().isEmpty());

    m = nullptr;

    for (auto* p : plugins)
        p->deleteAutomatableParameters();
}
