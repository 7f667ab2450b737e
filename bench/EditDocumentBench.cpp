#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/PropertyStorage.h"

#include <benchmark/benchmark.h>

using namespace quorvalen::engine;

namespace
{
    struct BenchStorage : public PropertyStorage
    {
        explicit BenchStorage (juce::File r) : PropertyStorage ("CadrimelBench"), root (std::move (r)) {}
        juce::File getAppPrefsFolder() override  { auto f = root.getChildFile ("prefs"); (void) f.createDirectory(); return f; }
        juce::File getAppCacheFolder() override  { auto f = root.getChildFile ("cache"); (void) f.createDirectory(); return f; }
        juce::File root;
    };

    struct NoDevices : public EngineBehaviour
    {
        bool shouldCreateDefaultAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) override { return false; }
    };

    struct BenchEngine
    {
        BenchEngine()
        {
            juce::MessageManager::getInstance();
            root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("quorvalen_edit_bench", {}, false);
            (void) root.createDirectory();
            engine = std::make_unique<Engine> (std::make_unique<BenchStorage> (root), nullptr, std::make_unique<NoDevices>());
        }

        ~BenchEngine()
        {
            engine.reset();
            (void) root.deleteRecursively();
        }

        juce::File root;
        std::unique_ptr<Engine> engine;
    };

    /** An edit tree with the given audio tracks and clips spread over them. */
    juce::ValueTree makeLargeEditState (int numTracks, int numClips)
    {
        juce::ValueTree state (IDs::EDIT);
        int nextID = 1;

        for (int t = 0; t < numTracks; ++t)
        {
            juce::ValueTree track (IDs::TRACK);
            track.setProperty (IDs::id, nextID++, nullptr);
            track.setProperty (IDs::name, "Track " + juce::String (t + 1), nullptr);
            state.appendChild (track, nullptr);
        }

        for (int c = 0; c < numClips; ++c)
        {
            juce::ValueTree clip (IDs::AUDIOCLIP);
            clip.setProperty (IDs::id, nextID++, nullptr);
            clip.setProperty (IDs::start, c * 0.5, nullptr);
            clip.setProperty (IDs::length, 0.5, nullptr);
            state.getChild (c % numTracks).appendChild (clip, nullptr);
        }

        return state;
    }

    void initialiseLargeEdit (benchmark::State& st)
    {
        BenchEngine be;
        // 395 audio tracks plus the five fixed ones make the 400-track limit.
        const auto source = makeLargeEditState (395, 1500);

        for (auto _ : st)
        {
            auto edit = createEditFromState (*be.engine, source.createCopy(), {}, Edit::editing);
            benchmark::DoNotOptimize (edit.get());
            st.PauseTiming();
            edit.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            st.ResumeTiming();
        }
    }

    void notePropertyBurst (benchmark::State& st)
    {
        BenchEngine be;
        auto edit = Edit::createEdit (Edit::Options (*be.engine, Edit::editing));

        juce::ValueTree clip (IDs::MIDICLIP);
        juce::ValueTree sequence (IDs::SEQUENCE);
        clip.appendChild (sequence, nullptr);

        for (int i = 0; i < 128; ++i)
        {
            juce::ValueTree note (IDs::NOTE);
            note.setProperty (IDs::p, i, nullptr);
            note.setProperty (IDs::v, 100, nullptr);
            sequence.appendChild (note, nullptr);
        }

        edit->state.appendChild (clip, nullptr);

        constexpr int changesPerBurst = 100000;

        for (auto _ : st)
        {
            for (int i = 0; i < changesPerBurst; ++i)
                sequence.getChild (i & 127).setProperty (IDs::v, i & 127, nullptr);

            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }

        st.SetItemsProcessed (st.iterations() * changesPerBurst);
        // Seconds per change, printed with its SI prefix (n, u ...).
        st.counters["time_per_change"] = benchmark::Counter ((double) st.iterations() * changesPerBurst,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        edit.reset();
    }
}

BENCHMARK (initialiseLargeEdit)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (notePropertyBurst)->Unit (benchmark::kMillisecond)->Iterations (10);

