#include "engine/model/edit/GrooveTemplate.h"

#include <vector>

/*  The built-in groove libraries, kept as data and turned into the XML texts the
    manager parses: the factory library of 176 plain templates, the library of 21
    parameterized templates and the two basic swing templates.

    Factory shifts are kept in thousandths so that every written value is exactly
    the three-decimal figure of the table. */
namespace quorvalen::engine
{

namespace
{
    using Milli = int;

    // Swing and push/pull-swing values for 5 % ... 95 %, in thousandths.
    constexpr Milli swingS[] = { 52, 104, 156, 208, 260, 305, 351, 409, 455, 506, 556, 604, 654, 708, 758, 805, 855, 909, 959 };
    constexpr Milli swingA[] = { 58, 100, 158, 200, 258, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800, 850, 900, 950 };
    constexpr Milli swingB[] = { 52, 100, 152, 200, 252, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800, 850, 900, 950 };
    constexpr Milli swingC[] = { 32, 52, 62, 82, 100, 132, 152, 162, 172, 182, 192, 202, 212, 222, 232, 242, 252, 262, 272 };

    // Snare values for 5 % ... 50 %.
    constexpr Milli snareX[] = { 52, 100, 152, 200, 252, 300, 352, 400, 452, 500 };

    // Slow/fast values for 5 % ... 25 %, with the written quarter and
    // three-quarter shifts of the eight-note forms.
    constexpr Milli slowFastX[] = { 50, 100, 150, 200, 250 };
    constexpr Milli slowFastQuarter[] = { 12, 25, 37, 50, 62 };
    constexpr Milli slowFastThreeQuarters[] = { 38, 75, 113, 150, 186 };

    constexpr Milli slightlyRandom[] = { 46, -33, -26, 39, -39, 0, 26, -46, 33, -53, 39, -46, -33, 39, 53, -46 };
    constexpr Milli moreRandom[] = { 145, 26, -112, 46, -92, 151, 79, -86, 46, -138, -92, 26, -53, 105, 26, -105 };

    juce::String milliText (Milli m)
    {
        return juce::String (m / 1000.0, 3);
    }

    juce::String percentText (int index)
    {
        return juce::String ((index + 1) * 5).paddedLeft ('0', 2) + "%";
    }

    // One template's XML text, with the shift texts as given.
    juce::String templateText (const juce::String& name, int numNotes, int perBeat,
                               const juce::String& parameterized, const juce::StringArray& shifts)
    {
        juce::XmlElement e ("GROOVETEMPLATE");
        e.setAttribute ("name", name);
        e.setAttribute ("numberOfNotes", numNotes);
        e.setAttribute ("notesPerBeat", perBeat);
        e.setAttribute ("parameterized", parameterized);

        for (auto& s : shifts)
            e.createNewChildElement ("SHIFT")->setAttribute ("delta", s);

        return e.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
    }

    juce::String plainTemplate (const juce::String& name, int numNotes, int perBeat, const std::vector<Milli>& shifts)
    {
        juce::StringArray texts;

        for (auto m : shifts)
            texts.add (milliText (m));

        return templateText (name, numNotes, perBeat, "0", texts);
    }

    juce::String library (const juce::StringArray& templates)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GROOVETEMPLATES>\n"
             + templates.joinIntoString ("\n") + "\n</GROOVETEMPLATES>\n";
    }
}

juce::String GrooveTemplateManager::getFactoryLibraryXml()
{
    juce::StringArray t;

    t.add (plainTemplate ("slightly random", 16, 2, { std::begin (slightlyRandom), std::end (slightlyRandom) }));
    t.add (plainTemplate ("more random", 16, 2, { std::begin (moreRandom), std::end (moreRandom) }));

    for (auto [division, perBeat] : { std::pair { "1/4", 4 }, std::pair { "1/2", 2 } })
    {
        const auto suffix = [division = juce::String (division)] (int i)  { return " " + division + " " + percentText (i); };

        for (int i = 0; i < (int) std::size (swingS); ++i)
            t.add (plainTemplate ("Swing" + suffix (i), 2, perBeat, { 0, swingS[i] }));

        for (auto [family, sign] : { std::pair { "PushSwing", -1 }, std::pair { "PullSwing", 1 } })
            for (int i = 0; i < (int) std::size (swingA); ++i)
                t.add (plainTemplate (family + suffix (i), 8, perBeat,
                                      { 0, swingA[i], 0, swingB[i], sign * swingC[i], swingB[i], 0, swingB[i] }));

        for (auto [family, sign] : { std::pair { "PushSnare", -1 }, std::pair { "PullSnare", 1 } })
            for (int i = 0; i < (int) std::size (snareX); ++i)
                t.add (plainTemplate (family + suffix (i), 8, perBeat, { 0, 0, 0, 0, sign * snareX[i] }));
    }

    for (auto [family, sign] : { std::pair { "SlowFast", 1 }, std::pair { "FastSlow", -1 } })
        for (int i = 0; i < (int) std::size (slowFastX); ++i)
            t.add (plainTemplate (juce::String (family) + " " + percentText (i), 4, 1,
                                  { 0, sign * slowFastX[i] / 2, sign * slowFastX[i], sign * slowFastX[i] / 2 }));

    for (auto [family, sign] : { std::pair { "SlowFast2", 1 }, std::pair { "FastSlow2", -1 } })
    {
        for (int i = 0; i < (int) std::size (slowFastX); ++i)
        {
            const auto q = sign * slowFastQuarter[i], h = sign * slowFastX[i] / 2,
                       tq = sign * slowFastThreeQuarters[i], x = sign * slowFastX[i];
            t.add (plainTemplate (juce::String (family) + " " + percentText (i), 8, 1, { 0, q, h, tq, x, tq, h, q }));
        }
    }

    return library (t);
}

juce::String GrooveTemplateManager::getParameterizedLibraryXml()
{
    const auto randomShifts = [] (const Milli* values, size_t num)
    {
        juce::StringArray s;

        for (size_t i = 0; i < num; ++i)
            s.add (milliText (values[i]));

        return s;
    };

    struct Entry
    {
        const char* name;
        int numNotes, perBeat;
        juce::StringArray shifts;
    };

    const juce::StringArray swing { "0", "1.0" };
    const juce::StringArray pushSwing { "0", "1.0", "0", "1.0", "-0.5", "1.0", "0", "1.0" };
    const juce::StringArray pullSwing { "0", "1.0", "0", "1.0", "0.5", "1.0", "0", "1.0" };
    const juce::StringArray pushSnare { "0", "0", "0", "0", "-1.0" };
    const juce::StringArray pullSnare { "0", "0", "0", "0", "1.0" };

    // The fifth shift of "PullSwing 1/4" is stored as the text "- 0.5" (with a
    // space) and is read like any other delta.
    const std::vector<Entry> entries
    {
        { "New Slightly Random", 16, 2, randomShifts (slightlyRandom, std::size (slightlyRandom)) },
        { "new more random",     16, 2, randomShifts (moreRandom, std::size (moreRandom)) },
        { "Swing 1/4",           2, 4, swing },
        { "PushSwing 1/4",       8, 4, pushSwing },
        { "PullSwing 1/4",       8, 4, { "0", "1.0", "0", "1.0", "- 0.5", "1.0", "0", "1.0" } },
        { "PushSnare 1/4",       8, 4, pushSnare },
        { "PullSnare 1/4",       8, 4, pullSnare },
        { "Swing 1/2",           2, 2, swing },
        { "PushSwing 1/2",       8, 2, pushSwing },
        { "PullSwing 1/2",       8, 2, pullSwing },
        { "PushSnare 1/2",       8, 2, pushSnare },
        { "PullSnare 1/2",       8, 2, pullSnare },
        { "Swing 1/1",           2, 1, swing },
        { "PushSwing 1/1",       8, 1, pushSwing },
        { "PullSwing 1/1",       8, 1, pullSwing },
        { "PushSnare 1/1",       8, 1, pushSnare },
        { "PullSnare 1/1",       8, 1, pullSnare },
        { "Slow Fast",           4, 1, { "0", "0.5", "1.0", "0.5" } },
        { "Fast Slow",           4, 1, { "0", "-0.5", "1.0", "-0.5" } },
        { "Slow Fast 2",         8, 1, { "0", "0.25", "0.5", "0.75", "1.0", "0.75", "0.5", "0.25" } },
        { "Fast Slow 2",         8, 1, { "0", "-0.25", "-0.50", "-0.75", "-1.00", "-0.75", "-0.50", "-0.25" } }
    };

    juce::StringArray t;

    for (auto& e : entries)
        t.add (templateText (e.name, e.numNotes, e.perBeat, "true", e.shifts));

    return library (t);
}

juce::StringArray GrooveTemplateManager::getBasicTemplateXml()
{
    return { templateText ("Basic 8th Swing", 2, 2, "1", { "0.0", "0.66" }),
             templateText ("Basic 16th Swing", 2, 4, "1", { "0.0", "0.66" }) };
}

} // namespace quorvalen::engine
