#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/GrooveTemplate.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct GrooveFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));

        // Through the tempo map in beats, so the expectations read as beats.
        double groovyBeat (const GrooveTemplate& g, double beat, float strength)
        {
            auto& ts = edit->getTempoSequence();
            return ts.toBeats (g.editTimeToGroovyTime (ts.toTime (BeatPosition::fromBeats (beat)), *edit, strength)).inBeats();
        }
    };

    GrooveTemplate fromText (const char* text)
    {
        auto xml = juce::parseXML (text);
        return GrooveTemplate (xml.get());
    }

    GrooveTemplate basicEighthSwing()
    {
        return fromText (R"(<GROOVETEMPLATE name="Basic 8th Swing" numberOfNotes="2" notesPerBeat="2" parameterized="1">
                              <SHIFT delta="0.0"/><SHIFT delta="0.66"/></GROOVETEMPLATE>)");
    }

    juce::Array<float> shifts (std::initializer_list<float> values)   { return juce::Array<float> (values); }
}

TEST_CASE_FIXTURE (GrooveFixture, "Groove templates: moving times")
{
    const auto swing = basicEighthSwing();
    auto plain = swing;
    plain.parameterized = false;

    struct Case { const GrooveTemplate* groove; float strength; double beat, expected; };

    const Case cases[] =
    {
        { &swing, 1.0f, 0.5,  0.665 },
        { &swing, 1.0f, 0.0,  0.0 },
        { &swing, 1.0f, 1.0,  1.0 },
        { &swing, 1.0f, 0.25, 0.3325 },
        { &swing, 1.0f, 7.5,  7.665 },
        { &swing, 0.5f, 0.5,  0.5825 },
        { &swing, 0.0f, 0.5,  0.5 },
        { &plain, 0.5f, 0.5,  0.665 },   // a plain template ignores the strength
    };

    for (auto& c : cases)
    {
        CAPTURE (c.beat);
        CAPTURE (c.strength);
        CHECK (groovyBeat (*c.groove, c.beat, c.strength) == doctest::Approx (c.expected));
    }

    SUBCASE ("the slot just before beat 0 bends towards the first shift")
    {
        GrooveTemplate g;
        g.numberOfNotes = 4;
        g.latenesses = shifts ({ 0.5f });
        // slot -1 at its middle: its end (beat 0) moved by a quarter slot
        CHECK (groovyBeat (g, -0.25, 1.0f) == doctest::Approx (-0.1875));
        CHECK (groovyBeat (g, -1.25, 1.0f) == doctest::Approx (-1.25));
    }

    SUBCASE ("shifts missing at the end of the pattern count as zero")
    {
        GrooveTemplate g;
        g.numberOfNotes = 4;
        g.latenesses = shifts ({ 0.0f, 1.0f });
        CHECK (groovyBeat (g, 1.5, 1.0f) == doctest::Approx (1.5));
        CHECK (groovyBeat (g, 2.5, 1.0f) == doctest::Approx (2.75));
    }

    SUBCASE ("a template with no usable pattern leaves times alone")
    {
        GrooveTemplate g;
        g.latenesses = shifts ({ 0.0f, 1.0f });
        g.numberOfNotes = 0;
        CHECK (groovyBeat (g, 0.5, 1.0f) == doctest::Approx (0.5));
        g.numberOfNotes = 2;
        g.notesPerBeat = 0;
        CHECK (groovyBeat (g, 0.5, 1.0f) == doctest::Approx (0.5));
    }
}

TEST_CASE ("Groove templates: XML form")
{
    SUBCASE ("reading")
    {
        const auto defaults = fromText ("<OTHER numberOfNotes=\"4\"/>");
        CHECK (defaults.numberOfNotes == 16);
        CHECK (defaults.notesPerBeat == 2);
        CHECK (defaults.name == "Unnamed");
        CHECK (! defaults.parameterized);
        CHECK (defaults.latenesses.isEmpty());
        CHECK (GrooveTemplate (nullptr) == defaults);

        const auto bare = fromText ("<GROOVETEMPLATE><SHIFT/><SHIFT delta=\"1.5\"/><OTHER delta=\"1\"/></GROOVETEMPLATE>");
        CHECK (bare.numberOfNotes == 16);
        CHECK (bare.name == "Unnamed");
        CHECK (bare.latenesses == shifts ({ 0.0f, 1.5f }));   // read values are not clamped

        CHECK (fromText ("<GROOVETEMPLATE parameterized=\"true\"/>").parameterized);
        CHECK (fromText ("<GROOVETEMPLATE parameterized=\"1\"/>").parameterized);
        CHECK (! fromText ("<GROOVETEMPLATE parameterized=\"0\"/>").parameterized);
    }

    SUBCASE ("a pattern of zero notes read from a file is one note long")
    {
        const auto g = fromText ("<GROOVETEMPLATE numberOfNotes=\"0\" notesPerBeat=\"-3\"><SHIFT delta=\"0.5\"/></GROOVETEMPLATE>");
        CHECK (g.numberOfNotes == 1);
        CHECK (g.notesPerBeat == 1);
    }

    SUBCASE ("writing")
    {
        GrooveTemplate g;
        g.name = "Mine";
        g.numberOfNotes = 4;
        g.latenesses = shifts ({ 0.0f, 0.66f, 0.0f, 0.0f, 0.9f });   // the fifth lies outside the pattern

        auto xml = g.createXml();
        CHECK (xml->getTagName() == "GROOVETEMPLATE");
        CHECK (xml->getStringAttribute ("name") == "Mine");
        CHECK (xml->getStringAttribute ("parameterized") == "0");
        CHECK (xml->getNumChildElements() == 2);

        const GrooveTemplate back (xml.get());
        CHECK (back.name == "Mine");
        CHECK (back.numberOfNotes == 4);
        CHECK (back.latenesses == shifts ({ 0.0f, 0.66f }));

        g.latenesses = shifts ({ 0.0f, 0.0f });
        CHECK (g.createXml()->getNumChildElements() == 0);

        g.latenesses = shifts ({ 0.12345f });
        g.parameterized = true;
        xml = g.createXml();
        CHECK (xml->getStringAttribute ("parameterized") == "1");
        CHECK (xml->getChildElement (0)->getStringAttribute ("delta") == "0.123");
    }

    SUBCASE ("equality ignores the name")
    {
        auto a = basicEighthSwing();
        auto b = a;
        b.name = "Other";
        CHECK (a == b);

        b.latenesses.set (1, 0.5f);
        CHECK (a != b);

        b = a;
        b.notesPerBeat = 4;
        CHECK (a != b);

        b = a;
        b.parameterized = false;
        CHECK (a != b);
    }
}

TEST_CASE ("Groove templates: setting one shift")
{
    GrooveTemplate g;
    g.setLatenessProportion (3, 0.5f, 2.0f);
    CHECK (g.latenesses == shifts ({ 0.0f, 0.0f, 0.0f, 0.5f }));

    g.setLatenessProportion (-2, 0.5f, 1.0f);
    CHECK (g.latenesses.size() == 4);

    g.setLatenessProportion (1, 3.0f, 1.0f);
    CHECK (g.latenesses[1] == 1.0f);

    g.parameterized = true;
    g.setLatenessProportion (0, 0.4f, 0.5f);
    CHECK (g.latenesses[0] == doctest::Approx (0.8f));
    g.setLatenessProportion (0, -0.8f, 0.5f);
    CHECK (g.latenesses[0] == -1.0f);
    g.setLatenessProportion (2, 0.0f, 0.0f);
    CHECK (g.latenesses[2] == 0.0f);
    g.setLatenessProportion (2, 0.1f, 0.0f);
    CHECK (g.latenesses[2] == 1.0f);
}

TEST_CASE_FIXTURE (GrooveFixture, "Groove templates: the built-in libraries")
{
    GrooveTemplateManager manager (*engine);

    REQUIRE (manager.getNumTemplates() == 176 + 21 + 2);
    CHECK (engine->getPropertyStorage().getXmlProperty (EngineSetting::grooveTemplates) == nullptr);

    const auto names = manager.getTemplateNames();
    CHECK (names[0] == "slightly random");
    CHECK (names[1] == "more random");
    CHECK (names[2] == "Swing 1/4 05%");
    CHECK (names[21] == "PushSwing 1/4 05%");
    CHECK (names[79] == "Swing 1/2 05%");
    CHECK (names[156] == "SlowFast 05%");
    CHECK (names[175] == "FastSlow2 25%");
    CHECK (names[176] == "New Slightly Random");
    CHECK (names[197] == "Basic 8th Swing");
    CHECK (names[198] == "Basic 16th Swing");

    for (int i = 0; i < manager.getNumTemplates(); ++i)
        CHECK_MESSAGE (manager.getTemplate (i)->parameterized == (i >= 176), names[i]);

    struct Expected { const char* name; int notes, perBeat; juce::Array<float> latenesses; };

    const Expected expected[] =
    {
        { "Swing 1/4 30%",     2, 4, shifts ({ 0.0f, 0.305f }) },
        { "Swing 1/2 95%",     2, 2, shifts ({ 0.0f, 0.959f }) },
        { "PushSwing 1/4 50%", 8, 4, shifts ({ 0.0f, 0.5f, 0.0f, 0.5f, -0.182f, 0.5f, 0.0f, 0.5f }) },
        { "PullSwing 1/2 05%", 8, 2, shifts ({ 0.0f, 0.058f, 0.0f, 0.052f, 0.032f, 0.052f, 0.0f, 0.052f }) },
        { "PushSnare 1/4 50%", 8, 4, shifts ({ 0.0f, 0.0f, 0.0f, 0.0f, -0.5f }) },
        { "PullSnare 1/2 35%", 8, 2, shifts ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.352f }) },
        { "SlowFast 15%",      4, 1, shifts ({ 0.0f, 0.075f, 0.15f, 0.075f }) },
        { "FastSlow 25%",      4, 1, shifts ({ 0.0f, -0.125f, -0.25f, -0.125f }) },
        { "SlowFast2 25%",     8, 1, shifts ({ 0.0f, 0.062f, 0.125f, 0.186f, 0.25f, 0.186f, 0.125f, 0.062f }) },
        { "FastSlow2 05%",     8, 1, shifts ({ 0.0f, -0.012f, -0.025f, -0.038f, -0.05f, -0.038f, -0.025f, -0.012f }) },
        { "slightly random",   16, 2, shifts ({ 0.046f, -0.033f, -0.026f, 0.039f, -0.039f, 0.0f, 0.026f, -0.046f,
                                                0.033f, -0.053f, 0.039f, -0.046f, -0.033f, 0.039f, 0.053f, -0.046f }) },
        { "PushSwing 1/1",     8, 1, shifts ({ 0.0f, 1.0f, 0.0f, 1.0f, -0.5f, 1.0f, 0.0f, 1.0f }) },
        { "Fast Slow",         4, 1, shifts ({ 0.0f, -0.5f, 1.0f, -0.5f }) },
        { "Basic 16th Swing",  2, 4, shifts ({ 0.0f, 0.66f }) },
    };

    for (auto& e : expected)
    {
        CAPTURE (e.name);
        auto* g = manager.getTemplateByName (e.name);
        REQUIRE (g != nullptr);
        CHECK (g->numberOfNotes == e.notes);
        CHECK (g->notesPerBeat == e.perBeat);
        CHECK (g->latenesses == e.latenesses);
    }

    CHECK (manager.getTemplateByName ("basic 8th swing") == nullptr);

    // The built-in swing moves an off-beat eighth as the tables say.
    CHECK (groovyBeat (*manager.getTemplateByName ("Basic 8th Swing"), 0.5, 1.0f) == doctest::Approx (0.665));
}

TEST_CASE_FIXTURE (GrooveFixture, "Groove templates: loading from the settings")
{
    auto& storage = engine->getPropertyStorage();

    SUBCASE ("plain templates only: the parameterized library and both basics are added")
    {
        storage.setXmlProperty (EngineSetting::grooveTemplates, *juce::parseXML (
            R"(<GROOVETEMPLATES><GROOVETEMPLATE name="Mine" numberOfNotes="2"/><NOTATEMPLATE/></GROOVETEMPLATES>)"));

        GrooveTemplateManager manager (*engine);
        CHECK (manager.getNumTemplates() == 1 + 21 + 2);
        CHECK (manager.getTemplateNames()[0] == "Mine");
        CHECK (manager.getTemplateByName ("Swing 1/4") != nullptr);
        CHECK (manager.getTemplateByName ("Swing 1/4 05%") == nullptr);
    }

    SUBCASE ("a parameterized template present: only missing basics are added")
    {
        storage.setXmlProperty (EngineSetting::grooveTemplates, *juce::parseXML (
            R"(<GROOVETEMPLATES><GROOVETEMPLATE name="Basic 8th Swing" parameterized="1" numberOfNotes="3"/>
                                <GROOVETEMPLATE name="Other"/></GROOVETEMPLATES>)"));

        GrooveTemplateManager manager (*engine);
        CHECK (manager.getTemplateNames() == juce::StringArray ("Basic 8th Swing", "Other", "Basic 16th Swing"));
        CHECK (manager.getTemplateByName ("Basic 8th Swing")->numberOfNotes == 3);
    }

    SUBCASE ("a setting with another root or no templates falls back to the factory library")
    {
        for (auto* text : { "<OTHER><GROOVETEMPLATE name=\"x\"/></OTHER>", "<GROOVETEMPLATES/>" })
        {
            storage.setXmlProperty (EngineSetting::grooveTemplates, *juce::parseXML (text));
            GrooveTemplateManager manager (*engine);
            CHECK (manager.getNumTemplates() == 199);
            CHECK (manager.getTemplateByName ("x") == nullptr);
        }
    }
}

TEST_CASE_FIXTURE (GrooveFixture, "Groove templates: storing, naming and deleting")
{
    GrooveTemplateManager manager (*engine);
    const auto initial = manager.getNumTemplates();

    const auto named = [] (const juce::String& name)
    {
        GrooveTemplate g;
        g.name = name;
        g.numberOfNotes = 2;
        g.latenesses = shifts ({ 0.0f, 0.3f });
        return g;
    };

    manager.updateTemplate (-1, named ("Groove"));
    manager.updateTemplate (-1, named ("Groove"));
    manager.updateTemplate (-1, named ("  Groove (2) "));
    manager.updateTemplate (1000, named ("Groove (x)"));

    auto names = manager.getTemplateNames();
    REQUIRE (names.size() == initial + 4);
    CHECK (names[initial] == "Groove");
    CHECK (names[initial + 1] == "Groove (2)");
    CHECK (names[initial + 2] == "Groove (3)");
    CHECK (names[initial + 3] == "Groove (x)");

    for (int i = initial; i < names.size(); ++i)
        CHECK (manager.getTemplate (i)->parameterized);

    SUBCASE ("replacing a template keeps its place and may keep its name")
    {
        auto edited = *manager.getTemplate (initial + 1);
        edited.latenesses.set (1, -0.2f);
        manager.updateTemplate (initial + 1, edited);

        CHECK (manager.getNumTemplates() == initial + 4);
        CHECK (manager.getTemplateNames()[initial + 1] == "Groove (2)");
        CHECK (manager.getTemplate (initial + 1)->latenesses[1] == -0.2f);
    }

    SUBCASE ("long and blank names")
    {
        manager.updateTemplate (-1, named (juce::String::repeatedString ("a", 40)));
        CHECK (manager.getTemplateNames().getReference (initial + 4) == juce::String::repeatedString ("a", 32));

        manager.updateTemplate (-1, named ("   "));
        CHECK (manager.getTemplateNames().getReference (initial + 5) == "Unnamed");

        manager.updateTemplate (-1, named (""));
        CHECK (manager.getTemplateNames().getReference (initial + 6) == "Unnamed (2)");
    }

    SUBCASE ("changes are saved and read back by the next manager")
    {
        GrooveTemplateManager reloaded (*engine);
        CHECK (reloaded.getTemplateNames() == manager.getTemplateNames());
        REQUIRE (reloaded.getTemplateByName ("Groove (3)") != nullptr);
        CHECK (*reloaded.getTemplateByName ("Groove (3)") == *manager.getTemplateByName ("Groove (3)"));
    }

    SUBCASE ("deleting")
    {
        manager.deleteTemplate (initial);
        CHECK (manager.getNumTemplates() == initial + 3);
        CHECK (manager.getTemplateByName ("Groove") == nullptr);

        manager.deleteTemplate (-1);
        manager.deleteTemplate (manager.getNumTemplates());
        CHECK (manager.getNumTemplates() == initial + 3);

        GrooveTemplateManager reloaded (*engine);
        CHECK (reloaded.getNumTemplates() == initial + 3);
        CHECK (reloaded.getTemplateByName ("Groove (2)") != nullptr);
    }
}
