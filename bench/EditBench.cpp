#include "core/Tempo.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <benchmark/benchmark.h>

using namespace quorvalen::core;
using namespace quorvalen::engine;

namespace
{
    tempo::Sequence makeMap (int numChanges)
    {
        std::vector<tempo::TempoChange> tempos;
        std::vector<tempo::TimeSigChange> sigs { {} };

        for (int i = 0; i < numChanges; ++i)
            tempos.push_back ({ BeatPosition::fromBeats (i * 4.0), 80.0 + (i % 7) * 15.0, 1.0f });

        return tempo::Sequence (tempos, sigs, {}, tempo::LengthOfOneBeat::dependsOnTimeSignature);
    }

    void timeToBeats (benchmark::State& state)
    {
        const auto map = makeMap ((int) state.range (0));
        const auto end = map.getSections().back().startTime + 10.0;
        double t = 0.0, total = 0.0;

        for (auto _ : state)
        {
            t += 0.7919;
            if (t > end) t -= end;
            total += map.toBeats (TimePosition::fromSeconds (t)).inBeats();
            benchmark::DoNotOptimize (total);
        }
    }

    void beatsToTime (benchmark::State& state)
    {
        const auto map = makeMap ((int) state.range (0));
        const auto end = map.getSections().back().startBeat + 10.0;
        double b = 0.0, total = 0.0;

        for (auto _ : state)
        {
            b += 1.6183;
            if (b > end) b -= end;
            total += map.toTime (BeatPosition::fromBeats (b)).inSeconds();
            benchmark::DoNotOptimize (total);
        }
    }

    juce::ValueTree makeEditTree()
    {
        juce::ValueTree edit (IDs::EDIT, { { IDs::projectID, "0/1234" } });
        juce::int64 id = 1001;

        for (int t = 0; t < 100; ++t)
        {
            juce::ValueTree track (IDs::TRACK, { { IDs::id, id++ }, { IDs::name, "Track " + juce::String (t) } });

            for (int c = 0; c < 100; ++c)
                track.appendChild (juce::ValueTree ("MIDICLIP", { { IDs::id, id++ }, { "start", c * 2.0 },
                                                                  { "length", 1.5 }, { IDs::name, "Clip" } }), nullptr);

            edit.appendChild (track, nullptr);
        }

        return edit;
    }

    void saveAndLoad (benchmark::State& state, EditFileFormat format)
    {
        juce::ScopedJuceInitialiser_GUI init;
        const auto tree = makeEditTree();
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("quorvalen_edit_bench", ".quorvalenedit");
        std::int64_t bytes = 0;

        for (auto _ : state)
        {
            writeEditStateToFile (tree, file, format);
            bytes += file.getSize() * 2;

            juce::ValueTree loaded;

            if (format == EditFileFormat::xml)
            {
                if (auto xml = juce::parseXML (file))
                    loaded = juce::ValueTree::fromXml (*xml);
            }
            else
            {
                juce::FileInputStream fileStream (file);
                juce::BufferedInputStream in (fileStream, 65536);
                loaded = juce::ValueTree::readFromStream (in);
            }

            benchmark::DoNotOptimize (loaded.getNumChildren());
        }

        state.SetBytesProcessed (bytes);
        file.deleteFile();
    }
}

BENCHMARK (timeToBeats)->Arg (1)->Arg (1000);
BENCHMARK (beatsToTime)->Arg (1)->Arg (1000);
BENCHMARK_CAPTURE (saveAndLoad, xml, EditFileFormat::xml)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (saveAndLoad, binary, EditFileFormat::binary)->Unit (benchmark::kMillisecond);
