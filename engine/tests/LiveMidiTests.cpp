#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct GuideNoteBehaviour : public HeadlessEngineBehaviour
    {
        bool shouldPlayMidiGuideNotes() override    { return playGuideNotes; }
        bool playGuideNotes = true;
    };

    /** Takes every message for its track, as the playback graph's live-MIDI node does. */
    struct Receiver : public AudioTrack::Listener
    {
        void injectLiveMidiMessage (AudioTrack&, const juce::MidiMessage& m, int sourceID, bool& handled) override
        {
            CHECK (sourceID == 0);
            messages.push_back ({ m.getRawData()[0], m.getRawData()[1], m.getRawData()[2] });
            handled = true;
        }

        std::vector<std::array<int, 3>> messages;
    };

    struct WastedCounter : public Edit::WastedMidiMessagesListener
    {
        void warnOfWastedMidiMessages (InputDevice* d, Track* t) override   { CHECK (d == nullptr); lastTrack = t; ++count; }
        int count = 0;
        Track* lastTrack = nullptr;
    };

    struct LiveMidiFixture
    {
        ScopedTempFolder temp;
        GuideNoteBehaviour* behaviour = new GuideNoteBehaviour();
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder, std::unique_ptr<EngineBehaviour> (behaviour));
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        AudioTrack& track = *getAudioTracks (*edit)[0];
        Receiver receiver;

        LiveMidiFixture()   { track.addListener (&receiver); }
        ~LiveMidiFixture()  { track.removeListener (&receiver); }
    };

    constexpr int on (int channel)  { return 0x90 + channel - 1; }
    constexpr int off (int channel) { return 0x80 + channel - 1; }
}

TEST_CASE ("Guide notes: single notes, clamping and stopping others")
{
    LiveMidiFixture f;
    using Msgs = std::vector<std::array<int, 3>>;

    f.track.playGuideNote (60, 1, 100, false, false, false);
    f.track.playGuideNote (200, 0, 200, false, false, false);
    f.track.playGuideNote (60, 20, 90, false, false, false);   // already held: nothing new
    CHECK (f.receiver.messages == Msgs { { on (1), 60, 100 }, { on (1), 127, 127 } });
    CHECK (f.track.getCurrentGuideNotes() == juce::Array<int> { 60, 127 });

    f.receiver.messages.clear();
    f.track.playGuideNote (-1, 20, 0, true, false, false);
    CHECK (f.receiver.messages == Msgs { { off (16), 60, 0 }, { off (16), 127, 0 } });
    CHECK (f.track.getCurrentGuideNotes().isEmpty());

    f.receiver.messages.clear();
    f.track.turnOffGuideNotes (1);
    CHECK (f.receiver.messages.empty());

    SUBCASE ("the behaviour's refusal holds unless the note is forced")
    {
        f.behaviour->playGuideNotes = false;
        f.track.playGuideNote (64, 2, 80, false, false, false);
        CHECK (f.receiver.messages.empty());

        f.track.playGuideNote (64, 2, 80, false, true, false);
        CHECK (f.receiver.messages == Msgs { { on (2), 64, 80 } });
    }

    SUBCASE ("chords of up to seven notes")
    {
        f.track.playGuideNotes ({ 60, 62, 64, 65, 67, 69, 71, 72 }, 1, { 100 }, false);
        CHECK (f.receiver.messages.empty());

        f.track.playGuideNotes ({ 60, 62, 60, 64, -5, 300, 62 }, 3, { 10, 20, 30, 40, 50, 60, 70 }, false);
        CHECK (f.receiver.messages == Msgs { { on (3), 60, 10 }, { on (3), 62, 20 }, { on (3), 64, 40 },
                                             { on (3), 0, 50 }, { on (3), 127, 60 } });
    }
}

TEST_CASE ("Guide notes: auto-release sends note-offs on every channel after 100 ms")
{
    LiveMidiFixture f;

    f.track.playGuideNote (48, 5, 100, false, false, true);
    REQUIRE (f.receiver.messages.size() == 1);

    REQUIRE (pumpUntil ([&] { return f.track.getCurrentGuideNotes().isEmpty(); }, 2000));
    REQUIRE (f.receiver.messages.size() == 17);

    for (int channel = 1; channel <= 16; ++channel)
    {
        CAPTURE (channel);
        CHECK (f.receiver.messages[(size_t) channel] == std::array<int, 3> { off (channel), 48, 0 });
    }
}

TEST_CASE ("Live MIDI that no receiver takes is reported as wasted")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
    REQUIRE (edit != nullptr);
    auto& track = *getAudioTracks (*edit)[0];

    WastedCounter wasted;
    edit->addWastedMidiMessagesListener (&wasted);

    track.addListener (nullptr);
    track.injectLiveMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    track.injectLiveMidiMessage (juce::MidiMessage::noteOff (1, 60), 0);
    CHECK (wasted.count == 2);
    CHECK (wasted.lastTrack == &track);

    Receiver receiver;
    track.addListener (&receiver);
    track.injectLiveMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    CHECK (wasted.count == 2);
    CHECK (receiver.messages.size() == 1);

    track.removeListener (&receiver);
    edit->removeWastedMidiMessagesListener (&wasted);
}

TEST_CASE ("Muting a MIDI clip sends All Notes Off on every channel once")
{
    LiveMidiFixture f;
    auto& t = f.track;

    struct Case { const juce::Identifier* type; bool processWhenMuted; bool mute; bool expectMuter; };
    const Case cases[] =
    {
        { &IDs::MIDICLIP,  false, true,  true },
        { &IDs::MIDICLIP,  true,  true,  false },
        { &IDs::AUDIOCLIP, false, true,  false },
        { &IDs::MIDICLIP,  false, false, false },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.type->toString());
        CAPTURE (c.processWhenMuted);
        CAPTURE (c.mute);

        juce::ValueTree clip (*c.type);
        clip.setProperty (IDs::processMidiWhenMuted, c.processWhenMuted, nullptr);
        clip.setProperty (IDs::mute, ! c.mute, nullptr);
        t.state.appendChild (clip, nullptr);
        f.receiver.messages.clear();

        clip.setProperty (IDs::mute, c.mute, nullptr);
        CHECK (t.hasPendingTrackMuter() == c.expectMuter);

        if (c.expectMuter)
        {
            // A second muted clip while one is pending adds nothing.
            juce::ValueTree other (IDs::MIDICLIP);
            t.state.appendChild (other, nullptr);
            other.setProperty (IDs::mute, true, nullptr);

            REQUIRE (pumpUntil ([&] { return ! t.hasPendingTrackMuter(); }));
            REQUIRE (f.receiver.messages.size() == 16);

            for (int channel = 1; channel <= 16; ++channel)
                CHECK (f.receiver.messages[(size_t) channel - 1] == std::array<int, 3> { 0xb0 + channel - 1, 123, 0 });

            t.state.removeChild (other, nullptr);
        }

        t.state.removeChild (clip, nullptr);
    }
}

TEST_CASE ("General MIDI names for notes and programs")
{
    LiveMidiFixture f;

    struct NoteCase { int note, channel; const char* name; };
    const NoteCase notes[] = { { 35, 10, "Acoustic Bass Drum" }, { 81, 10, "Open Triangle" }, { 34, 10, "" }, { 82, 10, "" },
                               { 60, 1, "C4" }, { 61, 2, "C#4" } };

    for (auto& c : notes)
    {
        CAPTURE (c.note);
        CHECK (f.track.getNameForMidiNoteNumber (c.note, c.channel, true) == c.name);
    }

    CHECK (f.track.getNameForProgramNumber (0, 0) == "Acoustic Grand Piano");
    CHECK (f.track.getNameForProgramNumber (128, 0).isEmpty());
    CHECK (f.track.getNameForProgramNumber (-1, 0).isEmpty());
}
