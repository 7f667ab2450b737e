#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct VolumeFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;

        VolumeFixture()
        {
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        /** A volume plug-in on a node of its own (or inside a given parent node). */
        VolumeAndPanPlugin::Ptr make (juce::ValueTree parent = {})
        {
            auto node = VolumeAndPanPlugin::create();

            if (parent.isValid())
                parent.appendChild (node, nullptr);

            auto p = edit->getPluginCache().getPluginFor (node);
            REQUIRE (p != nullptr);
            auto vp = VolumeAndPanPlugin::Ptr (dynamic_cast<VolumeAndPanPlugin*> (p.get()));
            REQUIRE (vp != nullptr);
            return vp;
        }
    };

    void prepare (VolumeAndPanPlugin& p, double sampleRate = 44100.0)
    {
        p.baseClassInitialise ({ TimePosition(), sampleRate, 512 });
    }

    juce::AudioBuffer<float> onesBlock (int channels, int samples = 512)
    {
        juce::AudioBuffer<float> b (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, samples);

        return b;
    }

    void process (VolumeAndPanPlugin& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer* midi = nullptr)
    {
        PluginRenderContext rc;
        rc.destBuffer = &buffer;
        rc.midiBuffer = midi;
        rc.editTime = TimeRange (TimePosition(), TimePosition::fromSeconds (buffer.getNumSamples() / 44100.0));
        p.applyToBuffer (rc);
    }

    constexpr float zeroDb = VolumeAndPanPlugin::zeroDbPosition;
}

TEST_CASE ("Volume and pan: volume and pan texts and their parsing")
{
    VolumeFixture f;
    auto p = f.make();

    struct VolumeText { float position; const char* text; };

    for (auto c : { VolumeText { zeroDb, "+0.00 dB" }, VolumeText { 1.0f, "+6.00 dB" },
                    VolumeText { 0.0f, "-100.00 dB" }, VolumeText { 0.001f, "-INF dB" },
                    VolumeText { std::exp (-0.6f), "-6.00 dB" } })
    {
        CAPTURE (c.position);
        CHECK (p->volParam->valueToString (c.position) == c.text);
    }

    CHECK (p->volParam->stringToValue ("-INF dB") == 0.0f);
    CHECK (p->volParam->stringToValue ("-6.0 dB") == doctest::Approx (std::exp (-0.6)).epsilon (1e-6));
    CHECK (p->volParam->stringToValue ("+0.00 dB") == doctest::Approx (zeroDb));

    struct PanText { const char* text; float value; };

    for (auto c : { PanText { "-0.500 Left", -0.5f }, PanText { "+0.250 Right", 0.25f },
                    PanText { "Centre", 0.0f }, PanText { "0.5 Left", -0.5f } })
    {
        CAPTURE (c.text);
        CHECK (p->panParam->stringToValue (c.text) == doctest::Approx (c.value));
    }

    CHECK (p->panParam->valueToString (-0.5f) == "-0.500 Left");
    CHECK (p->panParam->valueToString (0.25f) == "+0.250 Right");
    CHECK (p->panParam->valueToString (0.0005f) == "Centre");
}

TEST_CASE ("Volume and pan: gains of a steady block under each pan law, polarity and pan")
{
    VolumeFixture f;

    struct Case { int law; int defaultLaw; float pan; bool polarity; float left; float right; };

    const Case cases[] =
    {
        { 0, 0,  0.0f, false, 1.0f,       1.0f },
        { 2, 0,  0.0f, false, 0.7071068f, 0.7071068f },
        { 0, 0,  1.0f, false, 0.0f,       2.0f },
        { 0, 0, -1.0f, false, 2.0f,       0.0f },
        { -1, 2, 0.0f, false, 0.7071068f, 0.7071068f },   // follows the process-wide default
        { 7, 0,  0.0f, false, 0.7071068f, 0.7071068f },   // unknown laws use the sine law
        { 4, 0,  0.0f, false, 0.5f,       0.5f },
        { 0, 0,  0.0f, true, -1.0f,      -1.0f },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.law);
        CAPTURE (c.pan);
        CAPTURE (c.polarity);

        VolumeAndPanPlugin::defaultPanLaw = c.defaultLaw;
        auto p = f.make();
        p->panLaw = c.law;
        p->polarity = c.polarity;
        p->setPan (c.pan);
        prepare (*p);

        auto block = onesBlock (2);
        process (*p, block);

        CHECK (block.getSample (0, 0) == doctest::Approx (c.left).epsilon (1e-5));
        CHECK (block.getSample (0, 511) == doctest::Approx (c.left).epsilon (1e-5));
        CHECK (block.getSample (1, 0) == doctest::Approx (c.right).epsilon (1e-5));
        CHECK (block.getSample (1, 511) == doctest::Approx (c.right).epsilon (1e-5));
    }

    VolumeAndPanPlugin::defaultPanLaw = 0;
}

TEST_CASE ("Volume and pan: a fader jump ramps over 50 ms; extra channels share the plain ramp")
{
    VolumeFixture f;
    auto p = f.make();
    prepare (*p);

    p->setVolumeDb (-100.0f);
    REQUIRE (p->volParam->getCurrentValue() == 0.0f);

    const int rampLength = (int) std::floor (0.05 * 44100.0);
    CHECK (rampLength == 2205);

    auto block = onesBlock (3, 4096);
    process (*p, block);

    // Linear fall from 1 to 0 over the ramp, the same on every channel (the third
    // one through the plain ramp, as there are more than two channels).
    for (int ch = 0; ch < 3; ++ch)
    {
        CAPTURE (ch);
        CHECK (block.getSample (ch, 0) == doctest::Approx (1.0f - 1.0f / rampLength).epsilon (1e-4));
        CHECK (block.getSample (ch, rampLength / 2 - 1) == doctest::Approx (0.5f).epsilon (1e-3));
        CHECK (block.getSample (ch, rampLength - 1) == doctest::Approx (0.0f).epsilon (1e-4));
        CHECK (block.getSample (ch, 4000) == 0.0f);
    }
}

TEST_CASE ("Volume and pan: a third channel gets the plain gain, without pan but with polarity")
{
    VolumeFixture f;
    auto p = f.make();
    p->setPan (1.0f);
    p->polarity = true;
    prepare (*p);

    auto block = onesBlock (3);
    process (*p, block);

    CHECK (block.getSample (0, 100) == doctest::Approx (0.0f));
    CHECK (block.getSample (1, 100) == doctest::Approx (-2.0f));
    CHECK (block.getSample (2, 100) == doctest::Approx (-1.0f));
}

TEST_CASE ("Volume and pan: MIDI velocities follow the volume; a disabled plug-in changes nothing")
{
    VolumeFixture f;

    struct Case { float dB; bool applyToMidi; bool enabled; int expectedVelocity; float expectedGain; };

    const Case cases[] =
    {
        { -6.0f,  true,  true,  50,  0.5011872f },
        { 6.0f,   true,  true,  127, 1.9952623f },
        { -6.0f,  false, true,  100, 0.5011872f },
        { -6.0f,  true,  false, 100, 1.0f },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.dB);
        CAPTURE (c.applyToMidi);
        CAPTURE (c.enabled);

        auto p = f.make();
        p->setVolumeDb (c.dB);
        p->setApplyToMidi (c.applyToMidi);
        p->setEnabled (c.enabled);
        prepare (*p);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 100), 10);
        auto block = onesBlock (2);
        process (*p, block, &midi);

        for (const auto m : midi)
            CHECK (m.getMessage().getVelocity() == c.expectedVelocity);

        CHECK (block.getSample (0, 0) == doctest::Approx (c.expectedGain).epsilon (1e-4));
    }
}

TEST_CASE ("Volume and pan: setters clamp and snap, mute toggles back, and changes reach the state undoably")
{
    VolumeFixture f;
    auto p = f.make();

    p->setVolumeDb (10.0f);
    CHECK (p->volParam->getCurrentValue() == 1.0f);
    CHECK ((float) p->state[IDs::volume] == 1.0f);
    p->setVolumeDb (-100.0f);
    CHECK (p->volParam->getCurrentValue() == 0.0f);

    p->setPan (0.004f);
    CHECK (p->panParam->getCurrentValue() == 0.0f);
    p->setPan (3.0f);
    CHECK (p->panParam->getCurrentValue() == 1.0f);

    p->setVolumeDb (-12.0f);
    p->toggleMute();
    CHECK (p->volParam->getCurrentValue() == 0.0f);
    p->toggleMute();
    CHECK (p->getVolumeDb() == doctest::Approx (-12.0f).epsilon (1e-4));

    // Below -90 dB a toggle counts as an unmute, back to the level before the last mute.
    p->setVolumeDb (-95.0f);
    p->toggleMute();
    CHECK (p->getVolumeDb() == doctest::Approx (-12.0f).epsilon (1e-4));

    // A change by hand is one undoable property change; undo moves the parameter back.
    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();
    p->setVolumeDb (0.0f);
    CHECK ((float) p->state[IDs::volume] == doctest::Approx (zeroDb));
    um.undo();
    CHECK (p->getVolumeDb() == doctest::Approx (-12.0f).epsilon (1e-4));
}

TEST_CASE ("Volume and pan: restoring a state takes its values and resets what it lacks")
{
    VolumeFixture f;
    auto p = f.make();
    p->setPan (-0.5f);
    p->polarity = true;
    p->panLaw = 3;

    juce::ValueTree saved (IDs::PLUGIN);
    saved.setProperty (IDs::volume, 0.5f, nullptr);
    saved.setProperty (IDs::applyToMidi, true, nullptr);
    p->restorePluginStateFromValueTree (saved);

    CHECK (p->volParam->getCurrentValue() == 0.5f);
    CHECK (p->panParam->getCurrentValue() == 0.0f);
    CHECK (p->applyToMidi.get());
    CHECK_FALSE (p->polarity.get());
    CHECK (p->panLaw.get() == 0);
    CHECK ((float) p->state.getProperty (IDs::pan, 0.0f) == 0.0f);
    CHECK_FALSE (p->state.hasProperty (IDs::polarity));
}

TEST_CASE ("Volume and pan: master role, channel counts and registration")
{
    VolumeFixture f;

    auto master = f.edit->getMasterVolumePlugin();
    REQUIRE (master != nullptr);
    CHECK (master->isMasterVolumePlugin());
    CHECK_FALSE (master->allowedInRacks());
    CHECK_FALSE (master->isMovable());
    CHECK (master->volParam->paramID == "master volume");
    CHECK (master->volParam->getFullName() == "Master volume");
    CHECK (master->panParam->getFullName() == "Master pan");
    CHECK (master->panParam->getFullNameWithTrack() == "Master pan");

    auto ordinary = f.make();
    CHECK (ordinary->allowedInRacks());
    CHECK (ordinary->isMovable());
    CHECK (ordinary->volParam->paramID == "volume");
    CHECK (ordinary->getPluginType() == "volume");

    for (auto [inputs, outputs] : { std::pair { 0, 2 }, std::pair { 1, 2 }, std::pair { 2, 2 }, std::pair { 6, 6 } })
        CHECK (ordinary->getNumOutputChannelsGivenInputs (inputs) == outputs);

    auto made = f.edit->getPluginCache().createNewPlugin ("volume", {});
    CHECK (dynamic_cast<VolumeAndPanPlugin*> (made.get()) != nullptr);
}

TEST_CASE ("Volume and pan: enclosing folder VCAs move the fader by their distance from 0 dB")
{
    VolumeFixture f;

    auto makeVca = [] (float dB)
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, "vca", nullptr);
        v.setProperty (IDs::volume, dbToFaderPosition (dB), nullptr);
        return v;
    };

    struct Case { std::vector<float> vcaDbs; float trackDb; bool ignoreVca; float expectedPosition; };

    const float minus6 = std::exp (-0.6f);
    const Case cases[] =
    {
        { {},                0.0f, false, zeroDb },
        { { 0.0f },          0.0f, false, zeroDb },
        { { -6.0f },         0.0f, false, minus6 },
        { { -6.0f, -6.0f },  0.0f, false, zeroDb - 2.0f * (zeroDb - minus6) },
        { { -97.0f },        0.0f, false, 0.0f },
        { { -97.0f },        6.0f, false, 1.0f - zeroDb },
        { { -6.0f },         0.0f, true,  zeroDb },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.vcaDbs.size());
        CAPTURE (c.trackDb);
        CAPTURE (c.ignoreVca);

        // Folders nest outermost first; the audio track sits in the innermost.
        juce::ValueTree parent = f.edit->state;

        for (auto dB : c.vcaDbs)
        {
            juce::ValueTree folder (IDs::FOLDERTRACK);
            folder.appendChild (makeVca (dB), nullptr);
            parent.appendChild (folder, nullptr);
            parent = folder;
        }

        juce::ValueTree trackNode (IDs::TRACK);
        parent.appendChild (trackNode, nullptr);

        auto p = f.make (trackNode);
        REQUIRE (dynamic_cast<AudioTrack*> (p->getOwnerTrack()) != nullptr);
        p->ignoreVca = c.ignoreVca;
        p->setVolumeDb (c.trackDb);
        prepare (*p);

        auto block = onesBlock (2);
        process (*p, block);

        const auto expectedGain = faderPositionToGain (c.expectedPosition);
        CHECK (block.getSample (0, 0) == doctest::Approx (expectedGain).epsilon (1e-3));

        p->baseClassDeinitialise();
    }
}
