#include "engine/model/automation/AutomationCurveIterator.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/AutomationCurveShapes.h"
#include "engine/model/edit/Edit.h"

namespace quorvalen::engine
{

AutomationCurveIterator::AutomationCurveIterator (Edit& edit, const AutomationCurve& curve)
    : beatBased (curve.isBeatBased())
{
    for (auto& s : edit.getTempoSequence().getInternalSequence().getSections())
        tempoSections.push_back ({ s.startTime, s.startBeat, s.secondsPerBeat, s.beatsPerSecond });

    const auto n = curve.getNumPoints();
    points.reserve ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        const auto p = curve.getPoint (i);
        const auto t = beatBased ? std::get<BeatPosition> (p.time).inBeats()
                                 : std::get<TimePosition> (p.time).inSeconds();
        points.push_back ({ t, p.value, p.curve });
    }
}

double AutomationCurveIterator::toCurveUnit (double position, bool positionIsBeats) const noexcept
{
    if (tempoSections.empty() || positionIsBeats == beatBased)
        return position;

    if (positionIsBeats)
    {
        const auto* s = &tempoSections.front();

        for (auto& section : tempoSections)
            if (section.startBeat <= position)
                s = &section;

        return s->startTime + (position - s->startBeat) * s->secondsPerBeat;
    }

    const auto* s = &tempoSections.front();

    for (auto& section : tempoSections)
        if (section.startTime <= position)
            s = &section;

    return s->startBeat + (position - s->startTime) * s->beatsPerSecond;
}

int AutomationCurveIterator::findSection (double position) const noexcept
{
    const auto n = (int) points.size();
    auto c = juce::isPositiveAndBelow (cachedIndex, n) ? cachedIndex : 0;

    if (c > 0 && position <= points[(size_t) c].time)
    {
        while (c > 0 && ! (points[(size_t) c].time < position))
            --c;
    }
    else
    {
        while (c + 1 < n && points[(size_t) c + 1].time < position)
            ++c;
    }

    return c;
}

void AutomationCurveIterator::setPosition (double position, bool positionIsBeats) noexcept
{
    const auto n = (int) points.size();

    if (n == 0)
        return;

    const auto x = toCurveUnit (position, positionIsBeats);
    const auto c = findSection (x);

    if (x < points.front().time)
    {
        currentValue = points.front().value;
        cachedIndex = c;
    }
    else if (c == n - 1)
    {
        currentValue = points.back().value;
        cachedIndex = n - 1;
    }
    else
    {
        const auto& a = points[(size_t) c];
        const auto& b = points[(size_t) c + 1];
        cachedIndex = c;
        currentValue = curve_shapes::valueInSegment ({ a.time, b.time, a.value, b.value, a.curve }, x);
    }
}

} // namespace quorvalen::engine
