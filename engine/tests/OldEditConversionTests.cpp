#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/OldEditConversion.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;
using Stage = void (*) (juce::XmlElement&);

namespace
{
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        auto e = juce::parseXML (text);
        REQUIRE_MESSAGE (e != nullptr, text);
        return e;
    }

    juce::String asText (const juce::XmlElement& e)
    {
        return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    /** The text of the input after the stage has run, and the expected text in the
        same layout, so that attribute and child order are compared too. */
    juce::String run (Stage stage, const juce::String& input)
    {
        auto e = parse (input);
        stage (*e);
        return asText (*e);
    }

    juce::String normalised (const juce::String& expected)
    {
        return asText (*parse (expected));
    }

    struct StageCase
    {
        const char* what;
        Stage stage;
        const char* input;
        const char* expected;
    };

    void checkCases (std::initializer_list<StageCase> cases)
    {
        for (auto& c : cases)
        {
            CAPTURE (c.what);
            CHECK (run (c.stage, c.input) == normalised (c.expected));

            // Running a stage on its own output must not change it any further
            // (the markers of the view state are the documented exception).
            if (juce::String (c.what).contains ("repeats"))
                continue;

            CHECK (run (c.stage, run (c.stage, c.input)) == normalised (c.expected));
        }
    }
}

TEST_CASE ("Legacy conversion: tempo changes and time signatures")
{
    checkCases ({
        { "oldest layout", OldEditConversion::splitLegacyTempos,
          R"(<EDIT><TEMPO startBeat="0" bpm="120" numerator="3" denominator="4"/></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="0" bpm="120.0" curve="1.0"/>
                   <TIMESIG startBeat="0" numerator="3" denominator="4" triplets="0"/></TEMPOSEQUENCE></EDIT>)" },

        { "oldest layout appends after an existing sequence, fractions of beats dropped", OldEditConversion::splitLegacyTempos,
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="0" bpm="90" curve="1"/></TEMPOSEQUENCE>
                   <TEMPO startBeat="4.5" bpm="100.5" ramped="1" numerator="7" denominator="8" triplets="1"/>
                   <TEMPO startBeat="8" bpm="60" ramped="0"/></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="0" bpm="90" curve="1"/>
                   <TEMPO startBeat="4" bpm="100.5" curve="0.0"/><TIMESIG startBeat="4" numerator="7" denominator="8" triplets="1"/>
                   <TEMPO startBeat="8" bpm="60.0" curve="1.0"/><TIMESIG startBeat="8" numerator="0" denominator="0" triplets="0"/>
                   </TEMPOSEQUENCE></EDIT>)" },

        { "intermediate layout", OldEditConversion::splitLegacyTempos,
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="4.5" bpm="120" ramped="1" numerator="4" denominator="4" curve="0.3"/>
                   <TEMPO startBeat="8" bpm="140"/></TEMPOSEQUENCE></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="4.5" bpm="120" curve="0.0"/><TEMPO startBeat="8" bpm="140"/>
                   <TIMESIG startBeat="4" numerator="4" denominator="4" triplets="0"/></TEMPOSEQUENCE></EDIT>)" },

        { "current form", OldEditConversion::splitLegacyTempos,
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="0" bpm="120" curve="1"/><TIMESIG startBeat="0" numerator="4" denominator="4"/></TEMPOSEQUENCE></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE><TEMPO startBeat="0" bpm="120" curve="1"/><TIMESIG startBeat="0" numerator="4" denominator="4"/></TEMPOSEQUENCE></EDIT>)" },
    });
}

TEST_CASE ("Legacy conversion: view-state markers, video, transport, pitch and marker tracks")
{
    checkCases ({
        { "markers without a marker track (repeats on a second run)", OldEditConversion::convertViewStateMarkers,
          R"(<EDIT><VIEWSTATE><MARKER number="1" time="10.5"/><MARKER number="2" time="20"/></VIEWSTATE></EDIT>)",
          R"(<EDIT><VIEWSTATE><MARKER number="1" time="10.5"/><MARKER number="2" time="20"/></VIEWSTATE>
                   <MARKERTRACK name="Marker" trackType="0">
                     <CLIP name="Marker" markerID="1" type="absoluteMarker" start="10.5" length="2.0"/>
                     <CLIP name="Marker" markerID="2" type="absoluteMarker" start="20.0" length="2.0"/>
                   </MARKERTRACK></EDIT>)" },

        { "no markers", OldEditConversion::convertViewStateMarkers,
          R"(<EDIT><VIEWSTATE/></EDIT>)", R"(<EDIT><VIEWSTATE/></EDIT>)" },

        { "video settings move out of the view state", OldEditConversion::convertVideoSettings,
          R"(<EDIT><VIEWSTATE videoSource="v" other="1" videoFile="f.mov" videoMuted="1"/></EDIT>)",
          R"(<EDIT><VIEWSTATE other="1"/><VIDEO videoFile="f.mov" videoMuted="1" videoSource="v"/></EDIT>)" },

        { "an empty VIDEO is still made", OldEditConversion::convertVideoSettings,
          R"(<EDIT><VIEWSTATE/></EDIT>)", R"(<EDIT><VIEWSTATE/><VIDEO/></EDIT>)" },

        { "an existing VIDEO leaves the view state alone", OldEditConversion::convertVideoSettings,
          R"(<EDIT><VIDEO/><VIEWSTATE videoFile="f.mov"/></EDIT>)", R"(<EDIT><VIDEO/><VIEWSTATE videoFile="f.mov"/></EDIT>)" },

        { "no view state, no video", OldEditConversion::convertVideoSettings,
          R"(<EDIT/>)", R"(<EDIT/>)" },

        { "only present transport settings move", OldEditConversion::convertTransportSettings,
          R"(<EDIT><VIEWSTATE markIn="1.5" viewleft="0"/></EDIT>)",
          R"(<EDIT><VIEWSTATE viewleft="0"/><TRANSPORT loopPoint1="1.5"/></EDIT>)" },

        { "moved settings replace existing ones", OldEditConversion::convertTransportSettings,
          R"(<EDIT><TRANSPORT looping="0" position="3"/>
                   <VIEWSTATE markOut="9" loopPlayback="1" endToEnd="1" midiTimecodeOffset="5"
                              midiMachineControlDestDevice="dev"/></EDIT>)",
          R"(<EDIT><TRANSPORT looping="1" position="3" loopPoint2="9" endToEnd="1" midiTimecodeOffset="5"
                              midiMachineControlDestDevice="dev"/><VIEWSTATE/></EDIT>)" },

        { "key changes start on beats", OldEditConversion::convertPitchStarts,
          R"(<EDIT><PITCHSEQUENCE><PITCH start="4" pitch="60"/><PITCH startBeat="8"/></PITCHSEQUENCE></EDIT>)",
          R"(<EDIT><PITCHSEQUENCE><PITCH pitch="60" startBeat="4"/><PITCH startBeat="8"/></PITCHSEQUENCE></EDIT>)" },

        { "three marker tracks merge into the first", OldEditConversion::mergeMarkerTracks,
          R"(<EDIT><MARKERTRACK trackType="0" name="m"><CLIP n="a"/></MARKERTRACK><TRACK/>
                   <MARKERTRACK><CLIP n="b"/><OTHER/></MARKERTRACK><MARKERTRACK><CLIP n="c"/><CLIP n="d"/></MARKERTRACK></EDIT>)",
          R"(<EDIT><MARKERTRACK name="m"><CLIP n="a"/><CLIP n="b"/><CLIP n="c"/><CLIP n="d"/></MARKERTRACK><TRACK/></EDIT>)" },

        { "a single marker track loses its track type", OldEditConversion::mergeMarkerTracks,
          R"(<EDIT><MARKERTRACK trackType="0"/></EDIT>)", R"(<EDIT><MARKERTRACK/></EDIT>)" },
    });

    // An existing marker track receives the clips and keeps its name.
    auto out = run (OldEditConversion::convertViewStateMarkers,
                    R"(<EDIT><MARKERTRACK name="Mine"/><VIEWSTATE><MARKER number="3" time="1"/></VIEWSTATE></EDIT>)");
    CHECK (out.contains (R"(<MARKERTRACK name="Mine"><CLIP name="Marker" markerID="3" type="absoluteMarker" start="1.0" length="2.0"/></MARKERTRACK>)"));
}

TEST_CASE ("Legacy conversion: MIDI sequences in seconds and note expression")
{
    checkCases ({
        { "times become beats at 120 bpm", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP><MIDISEQUENCE>
               <NOTE p="60" t="1.5" l="0.25"/><NOTE t="2" l="-1"/><CONTROL type="7" time="1"/><SYSEX time="1"/>
             </MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP><MIDISEQUENCE ver="1">
               <NOTE p="60" l="0.5" b="3.0"/><NOTE l="0.0" b="4.0"/><CONTROL type="7" b="2.0"/><SYSEX time="2.0"/>
             </MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "clip speed divides the factor, takes are reached", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP speed="2"><TAKES><MIDISEQUENCE ver="0"><NOTE t="1.5" l="1"/></MIDISEQUENCE></TAKES></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP speed="2"><TAKES><MIDISEQUENCE ver="1"><NOTE l="1.0" b="1.5"/></MIDISEQUENCE></TAKES></CLIP></TRACK></EDIT>)" },

        { "version 1 keeps its times, expression is rebuilt", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE b="1" l="1"><NA><MIDISEQUENCE>
               <CONTROL type="71" b="0.5" val="16383"/><CONTROL type="4101" b="0" val="0"/><CONTROL type="4101" val="16383"/>
               <CONTROL type="4103" b="1" val="0"/><CONTROL type="7" val="5"/>
             </MIDISEQUENCE></NA></NOTE></MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE b="1" l="1"><NA><MIDISEQUENCE converted="1">
               <CONTROL type="71" b="0.5" val="16383"/><CONTROL type="4101" b="0" val="0"/><CONTROL type="4101" val="16383"/>
               <CONTROL type="4103" b="1" val="0"/><CONTROL type="7" val="5"/>
             </MIDISEQUENCE></NA><TIMBRE b="0.5" v="1.0"/><PITCHBEND b="0.0" v="-48.0"/><PITCHBEND b="0.0" v="48.0"/><PRESSURE b="1.0" v="0.0"/></NOTE></MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "expression already converted", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE bpm="60"/><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE><NA><MIDISEQUENCE converted="yes"><CONTROL type="71" val="1"/></MIDISEQUENCE></NA></NOTE></MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE bpm="60"/><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE><NA><MIDISEQUENCE converted="yes"><CONTROL type="71" val="1"/></MIDISEQUENCE></NA></NOTE></MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "only tracks directly under the root", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><FOLDERTRACK><TRACK><CLIP><MIDISEQUENCE><NOTE t="1" l="1"/></MIDISEQUENCE></CLIP></TRACK></FOLDERTRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE bpm="120"/><FOLDERTRACK><TRACK><CLIP><MIDISEQUENCE><NOTE t="1" l="1"/></MIDISEQUENCE></CLIP></TRACK></FOLDERTRACK></EDIT>)" },

        { "no tempo sequence, nothing to do", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TRACK><CLIP><MIDISEQUENCE><NOTE t="1" l="1"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TRACK><CLIP><MIDISEQUENCE><NOTE t="1" l="1"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "a sequence without its own tempo uses its first tempo change", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE><TEMPO bpm="60"/></TEMPOSEQUENCE><TRACK><CLIP><MIDISEQUENCE><NOTE t="3" l="1"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE><TEMPO bpm="60"/></TEMPOSEQUENCE><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE l="1.0" b="3.0"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "no tempo at all or a zero speed leaves the times alone", OldEditConversion::convertMidiVersion,
          R"(<EDIT><TEMPOSEQUENCE/><TRACK><CLIP><MIDISEQUENCE><NOTE t="3" l="1"/></MIDISEQUENCE></CLIP></TRACK>
                   <TRACK><CLIP speed="0"><MIDISEQUENCE><NOTE t="3" l="1"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TEMPOSEQUENCE/><TRACK><CLIP><MIDISEQUENCE><NOTE t="3" l="1"/></MIDISEQUENCE></CLIP></TRACK>
                   <TRACK><CLIP speed="0"><MIDISEQUENCE><NOTE t="3" l="1"/></MIDISEQUENCE></CLIP></TRACK></EDIT>)" },

        { "first expression values become note attributes", OldEditConversion::convertNoteExpressionAttributes,
          R"(<EDIT><TRACK><CLIP><MIDISEQUENCE>
               <NOTE p="1"><TIMBRE v="0.25"/><TIMBRE v="0.75"/><PITCHBEND/></NOTE>
               <NOTE p="2" bend="3"><TIMBRE v="0.25"/></NOTE>
               <NOTE p="3"/>
               <NOTE p="4"><PRESSURE v="0.5"/></NOTE>
             </MIDISEQUENCE></CLIP></TRACK></EDIT>)",
          R"(<EDIT><TRACK><CLIP><MIDISEQUENCE>
               <NOTE p="1" timb="0.25" bend="0.0"><TIMBRE v="0.25"/><TIMBRE v="0.75"/><PITCHBEND/></NOTE>
               <NOTE p="2" bend="3"><TIMBRE v="0.25"/></NOTE>
               <NOTE p="3"/>
               <NOTE p="4" pres="0.5"><PRESSURE v="0.5"/></NOTE>
             </MIDISEQUENCE></CLIP></TRACK></EDIT>)" },
    });

    // A pitch-bend value in the middle of the range lands just above 0.
    auto out = parse (run (OldEditConversion::convertMidiVersion,
                           R"(<EDIT><TEMPOSEQUENCE bpm="120"/><TRACK><CLIP><MIDISEQUENCE ver="1"><NOTE><NA><MIDISEQUENCE>
                                <CONTROL type="4101" val="8192"/></MIDISEQUENCE></NA></NOTE></MIDISEQUENCE></CLIP></TRACK></EDIT>)"));
    auto* bend = out->getChildByName ("TRACK")->getChildByName ("CLIP")->getChildByName ("MIDISEQUENCE")
                     ->getChildByName ("NOTE")->getChildByName ("PITCHBEND");
    REQUIRE (bend != nullptr);
    CHECK (bend->getDoubleAttribute ("v") > 0.0);
    CHECK (bend->getDoubleAttribute ("v") < 0.01);
}

TEST_CASE ("Legacy conversion: plug-in state, aux send levels and step clips")
{
    checkCases ({
        { "plug-in state text becomes an attribute", OldEditConversion::convertStepClipsAndPluginState,
          "<EDIT><TRACK><PLUGIN type=\"vst\"><VSTDATA>\n   QUJDRA==\n  </VSTDATA><OTHER/></PLUGIN></TRACK></EDIT>",
          R"(<EDIT><TRACK><PLUGIN type="vst" state="QUJDRA=="><OTHER/></PLUGIN></TRACK></EDIT>)" },

        { "step clip regrouped", OldEditConversion::convertStepClipsAndPluginState,
          R"(<EDIT><TRACK><CLIP type="sequencer">
               <CHANNEL noteNumber="36" noteValue="100" name="kick"/><PATTERN name="p"><CHANNEL>  1000100010001000  </CHANNEL><CHANNEL/></PATTERN>
               <CHANNEL noteNumber="38"/><LOOPINFO x="1"/>
             </CLIP></TRACK></EDIT>)",
          R"(<EDIT><TRACK><CLIP type="sequencer">
               <CHANNELS><CHANNEL name="kick" note="36" velocity="100"/><CHANNEL note="38"/></CHANNELS>
               <PATTERNS><PATTERN name="p"><CHANNEL pattern="1000100010001000"/><CHANNEL pattern=""/></PATTERN></PATTERNS>
               <LOOPINFO x="1"/>
             </CLIP></TRACK></EDIT>)" },

        { "current step clip", OldEditConversion::convertStepClipsAndPluginState,
          R"(<EDIT><TRACK><STEPCLIP><CHANNELS><CHANNEL note="36"/></CHANNELS><PATTERNS/></STEPCLIP></TRACK></EDIT>)",
          R"(<EDIT><TRACK><STEPCLIP><CHANNELS><CHANNEL note="36"/></CHANNELS><PATTERNS/></STEPCLIP></TRACK></EDIT>)" },
    });

    const struct { const char* plugin; const char* expectedPosition; } auxSends[] =
    {
        { R"(<PLUGIN type="auxsend" gain="6"/>)", "1.0" },
        { R"(<PLUGIN type="auxsend" gain="-100"/>)", "0.0" },
        { R"(<PLUGIN type="auxsend" gain="-120"/>)", "0.0" },
        { R"(<PLUGIN type="auxsend" gain="loud"/>)", "0.74" },
        { R"(<PLUGIN type="auxsend" gain="0"/>)", "0.74" },
        { R"(<PLUGIN type="auxsend"/>)", nullptr },
        { R"(<PLUGIN type="AuxSend" gain="0"/>)", nullptr },
    };

    for (auto& a : auxSends)
    {
        CAPTURE (a.plugin);
        auto root = parse (juce::String ("<TRACK>") + a.plugin + "</TRACK>");
        OldEditConversion::convertStepClipsAndPluginState (*root);
        auto* plugin = root->getChildElement (0);

        if (a.expectedPosition == nullptr)
        {
            CHECK (asText (*root) == normalised (juce::String ("<TRACK>") + a.plugin + "</TRACK>"));
            continue;
        }

        CHECK (! plugin->hasAttribute ("gain"));
        CHECK (plugin->getDoubleAttribute ("auxSendSliderPos") == doctest::Approx (juce::String (a.expectedPosition).getDoubleValue()).epsilon (0.001));
    }
}

TEST_CASE ("Legacy conversion: track tags and folder parents")
{
    const struct { const char* tags; const char* expected; } tagCases[] =
    {
        { "drums, loud", "drums|loud" },
        { "_a_||b", "a|b" },
        { "|", "" },
        { " x |_y_", "x|y" },
        { "_ x_", "x" },
        { "\"a,b\",c", "\"a,b\"|c" },
        { "plain", "plain" },
    };

    for (auto& t : tagCases)
    {
        CAPTURE (t.tags);
        auto root = parse (R"(<EDIT><FOLDERTRACK><TRACK/></FOLDERTRACK></EDIT>)");
        root->getChildElement (0)->getChildElement (0)->setAttribute ("tags", t.tags);
        OldEditConversion::convertTrackTags (*root);
        CHECK (root->getChildElement (0)->getChildElement (0)->getStringAttribute ("tags") == t.expected);
        CHECK (! root->getChildElement (0)->hasAttribute ("tags"));
    }

    checkCases ({
        { "tracks move into the folder they name", OldEditConversion::convertFolderParents,
          R"(<EDIT><TRACK mediaId="1" parentId="5"/><FOLDERTRACK mediaId="5"><TRACK mediaId="9"/></FOLDERTRACK>
                   <TRACK mediaId="2" parentId="0"/><TRACK mediaId="3" parentId="77"/></EDIT>)",
          R"(<EDIT><FOLDERTRACK mediaId="5"><TRACK mediaId="9"/><TRACK mediaId="1"/></FOLDERTRACK>
                   <TRACK mediaId="2"/><TRACK mediaId="3"/></EDIT>)" },

        { "a folder never moves into itself or its own sub-track", OldEditConversion::convertFolderParents,
          R"(<EDIT><FOLDERTRACK mediaId="5" parentId="5"/><FOLDERTRACK mediaId="6" parentId="7"><TRACK mediaId="7"/></FOLDERTRACK></EDIT>)",
          R"(<EDIT><FOLDERTRACK mediaId="5"/><FOLDERTRACK mediaId="6"><TRACK mediaId="7"/></FOLDERTRACK></EDIT>)" },
    });
}

TEST_CASE ("Legacy conversion: LFOs become modifiers")
{
    checkCases ({
        { "synced, free and default LFOs", OldEditConversion::convertLegacyLFOs,
          R"(<EDIT><TRACK><LFOS>
               <LFO mediaId="11" intensity="50" phase="90" sync="1" beat="2"/>
               <LFO mediaId="12" sync="0" frequency="4"/>
               <LFO mediaId="13" sync="0"/>
               <LFO/>
             </LFOS><PLUGIN type="x"><AUTOMATIONSOURCE lfoSource="11" paramName="cutoff"/><AUTOMATIONSOURCE lfoSource="12"/><AUTOMATIONSOURCE other="1"/></PLUGIN>
             </TRACK></EDIT>)",
          R"(<EDIT><TRACK><PLUGIN type="x"><AUTOMATIONSOURCE other="1"/><MODIFIERASSIGNMENTS>
                 <LFO source="11" paramID="cutoff" value="1.0"/><LFO source="12" paramID="" value="1.0"/></MODIFIERASSIGNMENTS></PLUGIN>
               <MODIFIERS>
                 <LFO mediaId="11" intensity="50" phase="0.25" sync="1" beat="2" syncType="1" depth="0.5" rateType="3.0" rate="1.0"/>
                 <LFO mediaId="12" sync="0" frequency="4" syncType="1" depth="0.5" phase="0.0" rateType="0" rate="4.0"/>
                 <LFO mediaId="13" sync="0" syncType="1" depth="0.5" phase="0.0" rateType="0" rate="1.0"/>
                 <LFO syncType="1" depth="0.5" phase="0.0" rateType="1.0" rate="1.0"/>
               </MODIFIERS></TRACK></EDIT>)" },

        { "an empty LFO list still leaves modifiers; every plug-in gets assignments", OldEditConversion::convertLegacyLFOs,
          R"(<EDIT><TRACK><MODIFIERS><RANDOM/></MODIFIERS><LFOS/><FILTER/></TRACK><MASTERPLUGINS><PLUGIN><MODIFIERASSIGNMENTS/></PLUGIN></MASTERPLUGINS></EDIT>)",
          R"(<EDIT><TRACK><MODIFIERS><RANDOM/></MODIFIERS><FILTER><MODIFIERASSIGNMENTS/></FILTER></TRACK><MASTERPLUGINS><PLUGIN><MODIFIERASSIGNMENTS/></PLUGIN></MASTERPLUGINS></EDIT>)" },

        { "a track without LFOs gains nothing", OldEditConversion::convertLegacyLFOs,
          R"(<EDIT><TRACK/></EDIT>)", R"(<EDIT><TRACK/></EDIT>)" },
    });
}

TEST_CASE ("Legacy conversion: item IDs, attribute and element names")
{
    checkCases ({
        { "an old edit is renumbered in document order", OldEditConversion::convertLegacyIDs,
          R"(<EDIT appVersion="v1" mediaId="0a1b" timecodeFormat="1">
               <TRACK mediaId="20" ghostTracks="30|20" currentAutoParamFilter="40">
                 <CLIP type="wave" mediaId="21" groupId="g" markerId="3"/>
                 <CLIP type="sequencer" mediaId="22" groupId="g" maxNumChannels="2"/>
                 <CLIP type="video" mediaId="23"/>
                 <FILTER mediaId="40" type="x"/>
               </TRACK>
               <TRACK mediaId="30" maxNumChannels="0"/>
               <VIEWSTATE hiddenClips="21|99" filtersVisible="1" filterAreaWidth="10"/>
               <DEVICESEX><INPUTDEVICE name="30 M"/><INPUTDEVICE name="Mic 1"/></DEVICESEX>
               <RACKFILTERS><RACKFILTER><FILTERCONNECTION src="0/0" dst="0/1"/></RACKFILTER></RACKFILTERS>
               <INPUTDEVICEDESTINATION targetTrack="20"/>
             </EDIT>)",
          R"(<EDIT appVersion="v1" projectID="0a1b" timecodeFormat="beats">
               <TRACK id="1001" ghostTracks="1006,1001" currentAutoParamPluginID="40">
                 <AUDIOCLIP id="1002" markerID="3" groupID="1003"/>
                 <STEPCLIP id="1004" groupID="1003" mpeMode="1"/>
                 <CLIP id="1005" type="video"/>
                 <PLUGIN mediaId="40" type="x"/>
               </TRACK>
               <TRACK id="1006"/>
               <VIEWSTATE hiddenClips="1002" pluginAreaWidth="10" pluginsVisible="1"/>
               <INPUTDEVICES><INPUTDEVICE sourceTrack="1006" type="MIDI"/><INPUTDEVICE name="Mic 1"/></INPUTDEVICES>
               <RACKS><RACK><CONNECTION src="0" dst="0/1"/></RACK></RACKS>
               <INPUTDEVICEDESTINATION targetID="1001"/>
             </EDIT>)" },

        { "an edit with a project ID keeps its names", OldEditConversion::convertLegacyIDs,
          R"(<EDIT projectID="1/2" fps="25" timecodeFormat="frames"><TRACK mediaId="5"><CLIP type="wave"/></TRACK>
               <INPUTDEVICEDESTINATION targetTrack="5"/></EDIT>)",
          R"(<EDIT projectID="1/2" timecodeFormat="fps25"><TRACK mediaId="5"><CLIP type="wave"/></TRACK>
               <INPUTDEVICEDESTINATION targetID="5"/></EDIT>)" },

        { "legacy note values", OldEditConversion::convertLegacyIDs,
          R"(<EDIT projectID="1/2"><X><MIDISEQUENCE ver="1"><NOTE initialTimbre="0.5" initialPressure="0.3" initialPitchbend="0" noteOffVelocity="64"/></MIDISEQUENCE></X></EDIT>)",
          R"(<EDIT projectID="1/2"><X><MIDISEQUENCE ver="1"><NOTE initialTimbre="0.5" initialPressure="0.3" initialPitchbend="0" noteOffVelocity="64"/></MIDISEQUENCE></X></EDIT>)" },
    });

    // The legacy names inside an old edit (no project ID).
    auto notes = parse (run (OldEditConversion::convertLegacyIDs,
                             R"(<EDIT><MIDISEQUENCE ver="1"><NOTE initialTimbre="0.5" initialPressure="0.3" initialPitchbend="0" noteOffVelocity="64"/>
                                  <NOTE initialTimbre="0.2" initialPitchbend="-2"/></MIDISEQUENCE></EDIT>)"));
    CHECK (asText (*notes) == normalised (R"(<EDIT><SEQUENCE><NOTE lift="64" pres="0.3"/><NOTE timb="0.2" bend="-2"/></SEQUENCE></EDIT>)"));

    // A preset root is renumbered from 1001 on every conversion.
    auto preset = parse (R"(<TRACK id="1001"><PLUGIN id="1002"/><MACROPARAMETER mediaId="7"/><TAKE mediaId="ab"/></TRACK>)");
    OldEditConversion::convertLegacyIDs (*preset);
    CHECK (asText (*preset) == normalised (R"(<TRACK id="1001"><PLUGIN id="1002"/><MACROPARAMETER id="1003"/><TAKE source="ab"/></TRACK>)"));
    preset = parse (R"(<TRACK id="77"><PLUGIN id="78"/></TRACK>)");
    OldEditConversion::convertLegacyIDs (*preset);
    OldEditConversion::convertLegacyIDs (*preset);
    CHECK (asText (*preset) == normalised (R"(<TRACK id="1001"><PLUGIN id="1002"/></TRACK>)"));
}

TEST_CASE ("Legacy conversion: stored timecode formats")
{
    const struct { const char* attributes; const char* expected; } cases[] =
    {
        { R"(timecodeFormat="0")", R"(timecodeFormat="seconds")" },
        { R"(timecodeFormat="milliseconds")", R"(timecodeFormat="seconds")" },
        { R"(timecodeFormat="1")", R"(timecodeFormat="beats")" },
        { R"(timecodeFormat="barsbeats")", R"(timecodeFormat="beats")" },
        { R"(timecodeFormat="2")", R"(timecodeFormat="fps24")" },
        { R"(timecodeFormat="3")", R"(timecodeFormat="fps25")" },
        { R"(timecodeFormat="4")", R"(timecodeFormat="fps30")" },
        { R"(timecodeFormat="frames" fps="24")", R"(timecodeFormat="fps24")" },
        { R"(timecodeFormat="frames" fps="25")", R"(timecodeFormat="fps25")" },
        { R"(timecodeFormat="frames" fps="30")", R"(timecodeFormat="fps30")" },
        { R"(timecodeFormat="frames" fps="29")", R"(timecodeFormat="frames")" },
        { R"(fps="30")", "" },
        { R"(timecodeFormat="Beats")", R"(timecodeFormat="Beats")" },
        { R"(timecodeFormat="fps30")", R"(timecodeFormat="fps30")" },
        { R"(timecodeFormat="seconds")", R"(timecodeFormat="seconds")" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.attributes);
        CHECK (run (OldEditConversion::convertTimecodeFormat, juce::String ("<EDIT projectID=\"1/2\" ") + c.attributes + "/>")
                 == normalised (juce::String ("<EDIT projectID=\"1/2\" ") + c.expected + "/>"));
    }
}

TEST_CASE ("Legacy conversion: whole edits")
{
    // A current edit comes through with only the documented touches: plug-ins gain
    // empty modifier assignments, the marker track loses its track type, and the
    // root loses "fps".
    const char* current = R"(<EDIT appVersion="v" projectID="1a/2b" creationTime="5" timecodeFormat="fps25" fps="25">
        <TRANSPORT position="0"/><TEMPOSEQUENCE><TEMPO startBeat="0.0" bpm="120.0" curve="1.0"/><TIMESIG startBeat="0.0" numerator="4" denominator="4"/></TEMPOSEQUENCE>
        <PITCHSEQUENCE><PITCH startBeat="0.0" pitch="60"/></PITCHSEQUENCE><VIDEO/>
        <MARKERTRACK id="1001" trackType="0"><MARKERCLIP id="1002" start="1.0"/></MARKERTRACK>
        <TRACK id="1003" tags="a|b"><AUDIOCLIP id="1004" source="0/5"/><PLUGIN id="1005" type="volume"/>
          <MIDICLIP id="1006"><SEQUENCE><NOTE p="60" b="0.0" l="1.0" bend="2.0"><PITCHBEND b="0.0" v="2.0"/></NOTE></SEQUENCE></MIDICLIP>
          <STEPCLIP id="1007"><CHANNELS><CHANNEL note="36"/></CHANNELS><PATTERNS/></STEPCLIP>
          <MODIFIERS><LFO id="1008"/></MODIFIERS><INPUTDEVICEDESTINATION targetID="1003"/></TRACK></EDIT>)";

    auto converted = parse (current);
    OldEditConversion::convert (*converted);

    auto expected = juce::String (current).replace (R"( fps="25")", "")
                                          .replace (R"( trackType="0")", "")
                                          .replace (R"(<PLUGIN id="1005" type="volume"/>)",
                                                    R"(<PLUGIN id="1005" type="volume"><MODIFIERASSIGNMENTS/></PLUGIN>)");
    CHECK (asText (*converted) == normalised (expected));

    // ...and converting again changes nothing more.
    auto again = std::make_unique<juce::XmlElement> (*converted);
    OldEditConversion::convert (*again);
    CHECK (asText (*again) == asText (*converted));

    // An old edit through the whole chain.
    auto old = parse (R"(<EDIT appVersion="v0" mediaId="7" timecodeFormat="1">
        <TEMPO startBeat="0" bpm="120" numerator="3" denominator="4"/>
        <VIEWSTATE markIn="1" markOut="3"><MARKER number="1" time="2"/></VIEWSTATE>
        <TRACK mediaId="10" tags="x,y"><CLIP type="midi" mediaId="11"><MIDISEQUENCE><NOTE t="1" l="1"/></MIDISEQUENCE></CLIP>
          <LFOS><LFO mediaId="12" intensity="100"/></LFOS>
          <FILTER mediaId="13"><AUTOMATIONSOURCE lfoSource="12" paramName="gain"/></FILTER></TRACK>
        <TRACK mediaId="14" parentId="15"/><FOLDERTRACK mediaId="15"/></EDIT>)");

    OldEditConversion::convert (*old);

    CHECK (asText (*old) == normalised (R"(<EDIT appVersion="v0" projectID="7" timecodeFormat="beats">
        <VIEWSTATE><MARKER number="1" time="2"/></VIEWSTATE>
        <TRACK id="1001" tags="x|y"><MIDICLIP id="1002"><SEQUENCE><NOTE l="2.0" b="2.0"/></SEQUENCE></MIDICLIP>
          <PLUGIN mediaId="13"><MODIFIERASSIGNMENTS><LFO source="1003" paramID="gain" value="1.0"/></MODIFIERASSIGNMENTS></PLUGIN>
          <MODIFIERS><LFO id="1003" intensity="100" syncType="1" depth="1.0" phase="0.0" rateType="1.0" rate="1.0"/></MODIFIERS></TRACK>
        <FOLDERTRACK id="1004"><TRACK id="1005"/></FOLDERTRACK>
        <TEMPOSEQUENCE><TEMPO startBeat="0" bpm="120.0" curve="1.0"/><TIMESIG startBeat="0" numerator="3" denominator="4" triplets="0"/></TEMPOSEQUENCE>
        <MARKERTRACK name="Marker"><MARKERCLIP name="Marker" markerID="1" start="2.0" length="2.0"/></MARKERTRACK>
        <VIDEO/><TRANSPORT loopPoint1="1" loopPoint2="3"/></EDIT>)"));
}

TEST_CASE ("Legacy conversion: state trees")
{
    CHECK (! OldEditConversion::convertTree ({}).isValid());

    juce::ValueTree preset (IDs::TRACK);
    preset.setProperty (IDs::id, 55, nullptr);
    juce::ValueTree plugin (IDs::PLUGIN);
    plugin.setProperty (IDs::id, 56, nullptr);
    preset.appendChild (plugin, nullptr);

    auto converted = OldEditConversion::convertTree (preset);

    CHECK (converted.isValid());
    CHECK (converted != preset);
    CHECK (converted[IDs::id].toString() == "1001");
    CHECK (converted.getChild (0)[IDs::id].toString() == "1002");
    CHECK (converted.getChild (0).getChildWithName (IDs::MODIFIERASSIGNMENTS).isValid());

    // The given tree is left as it was.
    CHECK ((int) preset[IDs::id] == 55);
    CHECK (preset.getChild (0).getNumChildren() == 0);
}
