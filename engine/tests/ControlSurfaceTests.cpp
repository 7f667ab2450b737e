#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/control_surfaces/ControlSurface.h"
#include "engine/control_surfaces/ExternalController.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Records every state call it gets, for the assertions. */
    struct RecordingSurface : public ControlSurface
    {
        explicit RecordingSurface (ExternalControllerManager& m, const juce::String& name = "Test Surface",
                                   bool needsMidi = false)
            : ControlSurface (m)
        {
            deviceDescription = name;
            needsMidiChannel = needsMidi;
        }

        void initialiseDevice (bool connect) override       { initialised.add (connect); }
        void shutDownDevice() override                      { ++shutDowns; }
        void deleteController() override                    { ++deletes; }
        void extendersChanged (int num, int main) override  { extenders.add ({ num, main }); }

        void timecodeChanged (int a, int b, int c, int d, bool isBarsBeats, bool isFrames) override
        {
            timecodes.add ({ a, b, c, d, isBarsBeats, isFrames });
        }

        void soloMuteChanged (int channel, int state, bool bright) override { lights.add ({ channel, state, bright }); }
        void soloCountChanged (bool any) override                          { soloCounts.add (any); }
        void faderBankChanged (int start, const juce::StringArray& names) override { ++bankUpdates; bankStart = start; trackNames = names; }
        void automationReadModeChanged (bool r) override  { reads.add (r); }
        void trackSelectionChanged (int c, bool selected) override { selections.add ({ c, selected }); }
        void channelLevelChanged (int c, float l, float r) override { levels.add ({ c, l + r }); }
        void undoStatusChanged (bool u, bool r) override   { undoStates.add ({ u, r }); }
        void markerChanged (int slot, const MarkerSetting& m) override
        {
            markerSlots.set (slot, juce::String (m.label) + "#" + juce::String (m.number) + (m.absolute ? "a" : ""));
        }
        void markerCleared (int slot) override              { markerSlots.set (slot, "-"); }
        void automationWriteModeChanged (bool w) override { writes.add (w); }

        void moveFader (int c, float pos) override
        {
            ControlSurface::moveFader (c, pos);
            faders.add ({ c, pos });
        }

        struct Timecode { int a, b, c, d; bool barsBeats, frames;
                          bool operator== (const Timecode&) const = default; };
        struct Light { int channel, state; bool bright;
                       bool operator== (const Light&) const = default; };

        juce::Array<bool> initialised, soloCounts, reads, writes;
        juce::Array<std::pair<int, int>> extenders;
        juce::Array<Timecode> timecodes;
        juce::Array<Light> lights;
        juce::Array<std::pair<int, float>> faders, levels;
        juce::Array<std::pair<int, bool>> selections;
        juce::Array<std::pair<bool, bool>> undoStates;
        juce::StringArray trackNames, markerSlots;
        int shutDowns = 0, deletes = 0, bankUpdates = 0, bankStart = -1;
    };

    /** Makes surfaces of "TESTSURFACE" elements of the stored custom-surface list. */
    struct SurfaceMakingBehaviour : public HeadlessEngineBehaviour
    {
        ControlSurface* createCustomControlSurface (ExternalControllerManager& m, const juce::XmlElement& e) override
        {
            ++offered;

            if (e.hasTagName ("TESTSURFACE"))
                return new RecordingSurface (m, e.getStringAttribute ("name"));

            return nullptr;
        }

        int offered = 0;
    };

    struct ManagerFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        ExternalControllerManager& manager = engine->getExternalControllerManager();

        RecordingSurface& add (const juce::String& name = "Test Surface", int numChannels = 0, int nameWidth = 0)
        {
            auto* s = new RecordingSurface (manager, name);
            s->numberOfFaderChannels = numChannels;
            s->numCharactersForTrackNames = nameWidth;
            auto* c = manager.appendController (s);
            c->setEnabled (true);
            return *s;
        }
    };
}

//==============================================================================
TEST_CASE ("Control surface: defaults and the pick-up rules")
{
    ManagerFixture f;
    RecordingSurface s (f.manager, "");

    SUBCASE ("a new surface needs a MIDI input and placeholder parameters, and nothing else")
    {
        ControlSurface plain (f.manager);
        CHECK (plain.needsMidiChannel);
        CHECK (plain.wantsDummyParams);
        CHECK_FALSE (plain.deletable);
        CHECK_FALSE (plain.needsOSCSocket);
        CHECK_FALSE (plain.pickUpMode);
        CHECK (plain.numberOfFaderChannels == 0);
        CHECK (plain.auxMode == ControlSurface::AuxMode::byBus);
        CHECK (plain.owner == nullptr);
        CHECK (plain.edit == nullptr);
        CHECK (plain.launchedPads.empty());
        CHECK (plain.getSelectableDescription().isEmpty());
        plain.deviceDescription = "Desk";
        CHECK (plain.getSelectableDescription() == "Desk");
    }

    SUBCASE ("without pick-up mode every input passes and no record is made")
    {
        s.moveFader (0, 0.75f);
        CHECK (s.checkPickUp (ControlSurface::channelFader, 0, 0.1f));
        CHECK (s.getNumPickUpRecords() == 0);
    }

    SUBCASE ("with pick-up mode a control must reach the program's value")
    {
        s.pickUpMode = true;

        // Nothing sent yet: the target is 0.
        CHECK (s.checkPickUp (ControlSurface::channelFader, 1, 0.0f));
        CHECK_FALSE (s.checkPickUp (ControlSurface::channelFader, 3, 0.5f));
        CHECK (s.checkPickUp (ControlSurface::channelFader, 3, 0.0f));   // swept across 0

        s.moveFader (2, 0.75f);
        CHECK_FALSE (s.checkPickUp (ControlSurface::channelFader, 2, 0.2f));
        CHECK_FALSE (s.checkPickUp (ControlSurface::channelFader, 2, 0.4f));
        CHECK (s.checkPickUp (ControlSurface::channelFader, 2, 0.8f));   // 0.4 -> 0.8 crosses 0.75
        CHECK (s.checkPickUp (ControlSurface::channelFader, 2, 0.1f));   // stays picked up

        s.moveFader (2, 0.3f);                                           // a new target
        CHECK_FALSE (s.findPickUpRecord (ControlSurface::channelFader, 2)->pickedUp);
    }

    SUBCASE ("a value sent within one MIDI step of the last input is already picked up")
    {
        s.pickUpMode = true;
        CHECK_FALSE (s.checkPickUp (ControlSurface::channelFader, 2, 0.751f));
        s.moveFader (2, 0.75f);
        CHECK (s.findPickUpRecord (ControlSurface::channelFader, 2)->pickedUp);
    }

    SUBCASE ("each aux slot keeps its own record")
    {
        s.pickUpMode = true;
        s.moveAux (3, 1, "Bus", 0.5f);
        s.moveAux (3, 0, "Bus", 0.25f);
        REQUIRE (s.findPickUpRecord (6, 3) != nullptr);
        REQUIRE (s.findPickUpRecord (5, 3) != nullptr);
        CHECK (s.findPickUpRecord (6, 3)->target == doctest::Approx (0.5f));
        CHECK (s.findPickUpRecord (5, 3)->target == doctest::Approx (0.25f));
    }
}

//==============================================================================
TEST_CASE ("External controller: stored settings and enabling")
{
    ManagerFixture f;
    auto& storage = f.engine->getPropertyStorage();

    SUBCASE ("a MIDI surface without a stored input is not enabled and is told so")
    {
        auto* s = new RecordingSurface (f.manager, "Midi Desk", true);
        auto* c = f.manager.appendController (s);
        CHECK (s->owner == c);
        CHECK_FALSE (c->isEnabled());
        CHECK (s->initialised == juce::Array<bool> { false });

        c->setEnabled (true);   // such a surface is enabled by its input alone
        CHECK_FALSE (c->isEnabled());
    }

    SUBCASE ("enabling a surface without MIDI input is stored and survives a restart")
    {
        auto& s = f.add ("Osc Desk");
        CHECK (s.initialised.getLast());
        CHECK ((bool) storage.getPropertyItem (EngineSetting::externControlEnable, "Osc Desk"));

        auto* again = f.manager.appendController (new RecordingSurface (f.manager, "Osc Desk"));
        CHECK (again->isEnabled());
    }

    SUBCASE ("selection colours are read and written as hexadecimal ARGB without leading zeros")
    {
        storage.setPropertyItem (EngineSetting::externControlSelectionColour, "Desk", "FFFF0000");
        auto* c = f.manager.appendController (new RecordingSurface (f.manager, "Desk"));
        CHECK (c->getSelectionColour() == juce::Colour (0xffff0000));

        c->setSelectionColour (juce::Colour (0x00120000));
        CHECK (storage.getPropertyItem (EngineSetting::externControlSelectionColour, "Desk").toString() == "120000");

        c->setSelectionColour (juce::Colour (0xffff0000));
        CHECK (storage.getPropertyItem (EngineSetting::externControlSelectionColour, "Desk").toString() == "ffff0000");

        auto* fresh = f.manager.appendController (new RecordingSurface (f.manager, "Other"));
        CHECK (fresh->getSelectionColour() == juce::Colour (0xffff4c4c));
    }

    SUBCASE ("setting the marking to its current value writes and notifies nothing")
    {
        auto* s = new RecordingSurface (f.manager, "Desk");
        auto* c = f.manager.appendController (s);
        CHECK_FALSE (s->hasPendingChange());

        struct Listener : SelectableListener
        {
            void selectableObjectChanged (Selectable*) override         {}
            void selectableObjectAboutToBeDeleted (Selectable*) override {}
        } listener;

        s->addSelectableListener (&listener);
        c->setShowSelection (false);
        CHECK_FALSE (s->hasPendingChange());
        CHECK (storage.getPropertyItem (EngineSetting::externControlShowSelection, "Desk").toString().isEmpty());

        c->setShowSelection (true);
        CHECK (s->hasPendingChange());
        CHECK ((bool) storage.getPropertyItem (EngineSetting::externControlShowSelection, "Desk"));
        s->removeSelectableListener (&listener);
    }

    SUBCASE ("unit counts are held to 1..4 and the main unit within them")
    {
        storage.setPropertyItem (EngineSetting::externControlNum, "Desk", 9);
        storage.setPropertyItem (EngineSetting::externControlMain, "Desk", 7);
        auto* s = new RecordingSurface (f.manager, "Desk");
        auto* c = f.manager.appendController (s);
        CHECK (c->getNumDevices() == 4);
        CHECK (c->getMainDevice() == 3);
        CHECK (s->extenders.getLast() == std::pair { 3, 3 });

        c->setNumDevices (0);
        CHECK (c->getNumDevices() == 1);
        CHECK (c->getMainDevice() == 0);

        c->setNumDevices (2);
        c->setMainDevice (5);
        CHECK (c->getMainDevice() == 1);
        CHECK (s->extenders.getLast() == std::pair { 1, 1 });
    }
}

TEST_CASE ("External controller: names shortened for small displays")
{
    struct Case { const char* text; int width; const char* expected; };

    SUBCASE ("shortening drops vowels inside words once the text is too long")
    {
        for (auto c : { Case { "Volume", 7, "Volume" },
                        Case { "Channel", 7, "Chnnl" },     // exactly the width is shortened
                        Case { "Track Volume", 7, "Trk Vlm" },
                        Case { "Frequency", 7, "Frqncy" },
                        Case { "ear", 7, "ear" },
                        Case { "Output Gain", 5, "Otpt " },
                        Case { "Anything", 0, "" } })
        {
            CAPTURE (c.text);
            CHECK (ExternalController::shortenName (c.text, c.width) == juce::String (c.expected));
        }
    }

    SUBCASE ("track names that do not fit show their number or a shortened form")
    {
        for (auto c : { Case { "Track 12", 6, "12" },
                        Case { "Track 1", 7, "Track 1" },
                        Case { "track -3 ", 6, "0" },           // the number must end the name
                        Case { "Track Volume", 7, "0" },        // no number at all
                        Case { "Channel", 7, "Channel" },       // fits: kept
                        Case { "Channels", 7, "Chnnls" },
                        Case { "Bass", 0, "" },
                        Case { "", 6, "" } })
        {
            CAPTURE (c.text);
            CHECK (ExternalController::fitTrackName (c.text, c.width) == juce::String (c.expected));
        }
    }
}

//==============================================================================
TEST_CASE ("External controller manager: creating, adding and deleting controllers")
{
    ScopedTempFolder temp;

    SUBCASE ("stored custom surfaces are made through the engine behaviour, in order")
    {
        {
            TestPropertyStorage storage (temp.folder);
            juce::XmlElement list ("MIDICUSTOMCONTROLSURFACES");
            list.createNewChildElement ("TESTSURFACE")->setAttribute ("name", "First");
            list.createNewChildElement ("UNKNOWN")->setAttribute ("name", "Skipped");
            list.createNewChildElement ("TESTSURFACE")->setAttribute ("name", "Second");
            storage.setXmlProperty (EngineSetting::customMidiControllers, list);
        }

        auto behaviour = std::make_unique<SurfaceMakingBehaviour>();
        auto* b = behaviour.get();
        auto engine = createHeadlessEngine (temp.folder, std::move (behaviour));

        CHECK (b->offered == 3);
        CHECK (engine->getExternalControllerManager().getControllerNames() == juce::StringArray { "First", "Second" });
    }

    SUBCASE ("OSC surfaces get the next free ports, MIDI surfaces none")
    {
        auto engine = createHeadlessEngine (temp.folder);
        auto& m = engine->getExternalControllerManager();

        auto makeOsc = [&m] (const juce::String& name)
        {
            auto* s = new RecordingSurface (m, name);
            s->needsOSCSocket = true;
            return m.addController (s);
        };

        auto* a = makeOsc ("Osc A");
        auto* b = makeOsc ("Osc B");
        auto* midi = m.addController (new RecordingSurface (m, "Midi", true));

        CHECK (std::pair { a->getOSCInputPort(), a->getOSCOutputPort() } == std::pair { 8000, 9000 });
        CHECK (std::pair { b->getOSCInputPort(), b->getOSCOutputPort() } == std::pair { 8001, 9001 });
        CHECK (std::pair { midi->getOSCInputPort(), midi->getOSCOutputPort() } == std::pair { 0, 0 });
        CHECK ((int) engine->getPropertyStorage().getPropertyItem (EngineSetting::externOscInputPort, "Osc B") == 8001);
    }

    SUBCASE ("deleting tells the surface first; a foreign controller changes nothing")
    {
        auto engine = createHeadlessEngine (temp.folder);
        auto& m = engine->getExternalControllerManager();
        auto* s = new RecordingSurface (m, "Doomed");
        auto* c = m.addController (s);

        int deletesSeen = -1;
        struct Watcher : SelectableListener
        {
            int& seen; RecordingSurface& surface;
            Watcher (int& n, RecordingSurface& rs) : seen (n), surface (rs) {}
            void selectableObjectChanged (Selectable*) override {}
            void selectableObjectAboutToBeDeleted (Selectable*) override { seen = surface.deletes; }
        } watcher (deletesSeen, *s);
        s->addSelectableListener (&watcher);

        m.deleteController (nullptr);
        CHECK (m.getControllers().size() == 1);

        m.deleteController (c);
        CHECK (m.getControllers().isEmpty());
        CHECK (deletesSeen == 1);   // deleteController reached the surface before it died
    }

    SUBCASE ("shutting down shuts every device down and empties the list")
    {
        auto engine = createHeadlessEngine (temp.folder);
        auto& m = engine->getExternalControllerManager();
        int shutDowns = 0;

        struct CountingSurface : RecordingSurface
        {
            int& count;
            CountingSurface (ExternalControllerManager& em, int& n) : RecordingSurface (em), count (n) {}
            void shutDownDevice() override { ++count; }
        };

        m.appendController (new CountingSurface (m, shutDowns));
        m.appendController (new CountingSurface (m, shutDowns));
        m.shutdown();
        CHECK (shutDowns == 2);
        CHECK (m.getControllers().isEmpty());
        CHECK (m.getCurrentEdit() == nullptr);
    }
}

//==============================================================================
namespace
{
    struct EditFixture : ManagerFixture
    {
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        juce::Array<AudioTrack*> tracks;

        EditFixture()
        {
            REQUIRE (edit != nullptr);

            for (int i = 0; i < 3; ++i)
                REQUIRE (edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr) != nullptr);

            edit->getTrackList()->visitAllRecursive ([this] (Track& t)
            {
                if (auto* at = dynamic_cast<AudioTrack*> (&t))
                    tracks.add (at);

                return true;
            });

            REQUIRE (tracks.size() >= 3);
            tracks.resize (3);
            tracks[0]->setName ("Drums");
            tracks[1]->setName ("Hidden");
            tracks[2]->setName ("Bass");

            // Only "Drums" and "Bass" take surface channels.
            manager.trackFilter = [] (const Track& t)
            {
                return t.getName() == "Drums" || t.getName() == "Bass";
            };
        }

        int indexOf (const Track& t) const { return t.getIndexInEditTrackList(); }
    };
}

TEST_CASE ("External controller manager: channels, positions, lights and refreshes")
{
    EditFixture f;
    auto& s = f.add ("Test Surface", 4, 6);
    f.manager.setActiveEdit (f.edit.get(), nullptr);
    REQUIRE (s.edit == f.edit.get());

    SUBCASE ("channel tracks are the tracks the filter accepts")
    {
        CHECK (f.manager.getNumChannelTracks() == 2);
        CHECK (f.manager.getChannelTrack (0) == f.tracks[0]);
        CHECK (f.manager.getChannelTrack (1) == f.tracks[2]);
        CHECK (f.manager.getChannelTrack (2) == nullptr);
        CHECK (f.manager.mapTrackNumToChannelNum (f.indexOf (*f.tracks[0])) == 0);
        CHECK (f.manager.mapTrackNumToChannelNum (f.indexOf (*f.tracks[1])) == -1);
        CHECK (f.manager.mapTrackNumToChannelNum (f.indexOf (*f.tracks[2])) == 1);
        CHECK (f.manager.mapTrackNumToChannelNum (-1) == -1);

        f.manager.trackToChannel = [] (Edit&, int index) { return index * 10; };
        CHECK (f.manager.mapTrackNumToChannelNum (2) == 20);
    }

    SUBCASE ("a device state gives empty channels the neutral values and the bank its names")
    {
        f.manager.getControllers()[0]->updateDeviceState();
        CHECK (s.trackNames == juce::StringArray { "Drums", "Bass", "", "" });
        CHECK (s.bankStart == 0);
        REQUIRE (s.faders.size() >= 4);
        CHECK (s.faders[3].second == doctest::Approx (0.7408182f));
        CHECK (s.lights.contains ({ 3, 0, false }));
    }

    SUBCASE ("edit positions reach the surfaces in the edit's time format")
    {
        f.edit->setTimecodeFormat (TimecodeType::beats);
        s.timecodes.clear();
        f.manager.editPositionChanged (f.edit.get(), TimePosition());
        REQUIRE (! s.timecodes.isEmpty());
        CHECK (s.timecodes.getLast() == RecordingSurface::Timecode { 1, 1, 0, 0, true, false });

        f.manager.editPositionChanged (f.edit.get(), TimePosition::fromSeconds (2.5));   // 120 bpm, 4/4
        CHECK (s.timecodes.getLast() == RecordingSurface::Timecode { 2, 2, 0, 0, true, false });

        f.edit->setTimecodeFormat (TimecodeType::seconds);
        f.manager.editPositionChanged (f.edit.get(), TimePosition::fromSeconds (3723.25));
        CHECK (s.timecodes.getLast() == RecordingSurface::Timecode { 1, 2, 3, 250, false, false });

        f.edit->setTimecodeFormat (TimecodeType::fps25);
        f.manager.editPositionChanged (f.edit.get(), TimePosition::fromSeconds (61.2));
        CHECK (s.timecodes.getLast() == RecordingSurface::Timecode { 0, 1, 1, 5, false, true });

        const auto before = s.timecodes.size();
        f.manager.editPositionChanged (nullptr, TimePosition::fromSeconds (1.0));
        CHECK (s.timecodes.size() == before);
    }

    SUBCASE ("mute lights: steady ones only on a full update, the solo-count light always")
    {
        f.tracks[2]->setMute (true);
        REQUIRE (ExternalControllerManager::getMuteSoloLightState (*f.tracks[2]) == ControlSurface::muteLit);

        s.lights.clear();
        f.manager.updateMuteSoloLights (false);
        CHECK (s.lights.contains ({ 1, ControlSurface::muteLit, f.manager.isBlinkBright() }));
        CHECK (s.lights.size() == 2);   // the hidden track has no channel
        CHECK (s.soloCounts.getLast() == false);

        s.lights.clear();
        const auto counts = s.soloCounts.size();
        f.manager.updateMuteSoloLights (true);
        CHECK (s.lights.isEmpty());
        CHECK (s.soloCounts.size() == counts + 1);
    }

    SUBCASE ("forwarders reach every enabled surface")
    {
        auto* disabled = new RecordingSurface (f.manager, "Off");
        f.manager.appendController (disabled);   // never enabled
        f.manager.automationModeChanged (true, false);
        CHECK (s.reads.getLast() == true);
        CHECK (s.writes.getLast() == false);
        CHECK (disabled->reads.isEmpty());
    }

    SUBCASE ("meter levels reach the channel that shows the track")
    {
        s.levels.clear();
        f.manager.channelLevelChanged (f.indexOf (*f.tracks[2]), 0.25f, 0.5f);
        f.manager.channelLevelChanged (f.indexOf (*f.tracks[1]), 1.0f, 1.0f);   // hidden: no channel
        CHECK (s.levels == juce::Array<std::pair<int, float>> { { 1, 0.75f } });
    }

    SUBCASE ("a change of selection relights the track-selection lights")
    {
        SelectionManager sm (*f.engine);
        f.manager.setActiveEdit (f.edit.get(), &sm);
        s.selections.clear();

        sm.select (f.tracks[2]);
        CHECK (pumpUntil ([&] { return s.selections.contains ({ 1, true }); }));
        CHECK (s.selections.contains ({ 0, false }));

        f.manager.setActiveEdit (f.edit.get(), nullptr);
    }

    SUBCASE ("undo states go to the surfaces that have an edit")
    {
        f.tracks[0]->setName ("Kick");
        f.manager.updateUndoState();
        CHECK (s.undoStates.getLast() == std::pair { true, false });

        f.manager.setActiveEdit (nullptr, nullptr);
        const auto before = s.undoStates.size();
        f.manager.updateUndoState();
        CHECK (s.undoStates.size() == before);
    }

    SUBCASE ("markers fill the marker slots from the bank offset")
    {
        auto* markerTrack = f.edit->getMarkerTrack();
        REQUIRE (markerTrack != nullptr);
        const char* names[] = { "Intro", "Marker Verse", "" };

        for (int i = 0; i < 3; ++i)
        {
            auto* m = insertNewClip (*markerTrack, TrackItem::Type::marker, {},
                                     TimeRange (TimePosition::fromSeconds (i * 4.0), TimePosition::fromSeconds (i * 4.0 + 1.0)));
            REQUIRE (m != nullptr);
            m->setName (names[i]);
            m->setSyncType (i == 2 ? Clip::syncAbsolute : Clip::syncBarsBeats);
        }

        s.numMarkers = 3;
        s.numCharactersForMarkerLabels = 6;
        auto* c = f.manager.getControllers()[0];
        c->startMarkerNumber = 5;   // past the end: held so that the window is full
        c->updateMarkers();

        REQUIRE (s.markerSlots.size() == 3);
        const auto numberOf = [&] (int i) { return juce::String (f.edit->getMarkerManager().getMarkers()[i]->getMarkerID()); };
        CHECK (c->startMarkerNumber == 0);
        CHECK (s.markerSlots[0] == "Intro#" + numberOf (0));
        CHECK (s.markerSlots[1] == "mk Vr#" + numberOf (1));       // "mk Verse" shortened, cut to 6 bytes with the NUL
        CHECK (s.markerSlots[2] == numberOf (2) + "#" + numberOf (2) + "a");

        s.numMarkers = 4;
        c->updateMarkers();
        CHECK (s.markerSlots[3] == "-");

        f.manager.setActiveEdit (nullptr, nullptr);
        c->updateMarkers();
        CHECK (s.markerSlots == juce::StringArray { "-", "-", "-", "-" });
    }

    SUBCASE ("full refreshes are throttled to one every 250 ms")
    {
        // Let any refresh window opened by the set-up close first.
        juce::Thread::sleep (300);
        s.bankUpdates = 0;
        const auto start = juce::Time::getMillisecondCounter();

        f.manager.refreshAllControllers();
        f.manager.refreshAllControllers();
        f.manager.refreshAllControllers();
        CHECK (s.bankUpdates == 1);

        CHECK (pumpUntil ([&] { return s.bankUpdates == 2; }, 2000));
        CHECK (juce::Time::getMillisecondCounter() - start >= 240);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
        CHECK (s.bankUpdates == 2);
    }

    SUBCASE ("deleting the followed edit leaves the manager without an edit")
    {
        f.edit.reset();
        CHECK (f.manager.getCurrentEdit() == nullptr);
        CHECK (s.edit == nullptr);
    }
}
