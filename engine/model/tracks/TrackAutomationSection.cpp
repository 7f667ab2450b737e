#include "engine/model/tracks/TrackAutomationSection.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

namespace
{
    // Every time comparison and region widening uses this tolerance (seconds), and
    // parameter values are compared with the same figure.
    constexpr double timeTolerance = 0.0001;
    constexpr float valueTolerance = 0.0001f;

    TimePosition secs (double t)   { return TimePosition::fromSeconds (t); }

    float curveShapeAtOrBefore (const AutomationCurve& curve, double t)
    {
        const auto index = curve.indexBefore (secs (t));
        return index >= 0 ? curve.getPointCurve (index) : 0.0f;
    }

    /** Region [start, end) in seconds; an end before the start gives an empty region. */
    TimeRange region (double start, double end)
    {
        return { secs (start), secs (std::max (start, end)) };
    }

    bool holdsParameter (const TrackAutomationSection& section, const AutomatableParameter* p)
    {
        for (auto& entry : section.activeParameters)
            if (entry.param.get() == p)
                return true;

        return false;
    }

    //==============================================================================
    /** The same parameter on another track: a parameter of the first plug-in of that
        track with the source plug-in's name and a parameter at the same index. Only
        plug-in parameters have one. */
    AutomatableParameter* findCounterpart (AutomatableParameter& param, const Track& destination)
    {
        auto* sourcePlugin = dynamic_cast<Plugin*> (&param.automatableEditElement);

        if (sourcePlugin == nullptr)
            return nullptr;

        const auto index = sourcePlugin->getAutomatableParameters().indexOf (&param);

        if (index < 0)
            return nullptr;

        for (auto* plugin : destination.getAllPlugins())
            if (plugin->getName() == sourcePlugin->getName() && index < plugin->getNumAutomatableParameters())
                return plugin->getAutomatableParameter (index);

        return nullptr;
    }

    /** Empties [start, end] of a live curve: the region keeps the lower of its two
        edge values and meets the higher one with a vertical step. */
    void clearRegion (AutomatableParameter& param, TimeRange range, juce::UndoManager* um)
    {
        auto& curve = param.getCurve();
        const auto d = param.getCurrentBaseValue();
        const auto start = range.getStart().inSeconds();
        const auto end = range.getEnd().inSeconds();
        const auto s = start - timeTolerance;
        const auto e = end + timeTolerance;

        const auto vs = curve.getValueAt (secs (s), d);
        const auto ve = curve.getValueAt (secs (e), d);
        const auto ce = curveShapeAtOrBefore (curve, e);

        curve.removePointsInRegion (region (s, e), um);

        curve.addPoint (secs (start), vs, 0.0f, um);

        if (std::abs (vs - ve) >= valueTolerance)
            curve.addPoint (vs > ve ? secs (start) : secs (end), std::min (vs, ve), 0.0f, um);

        curve.addPoint (secs (end), ve, ce, um);
        curve.pruneFlatPoints (region (s, e), um);
    }

    /** Writes a snapshot's points of [start, end] into a curve at start + offset,
        stepping from the curve's old values into the moved line and back. */
    void writeRegion (const AutomationCurve& snapshot, AutomationCurve& dest, float d,
                      TimeRange range, TimeDuration offset, juce::UndoManager* um)
    {
        const auto start = range.getStart().inSeconds();
        const auto end = range.getEnd().inSeconds();
        const auto shift = offset.inSeconds();
        const auto newStart = start + shift;
        const auto newEnd = end + shift;

        const auto cs = curveShapeAtOrBefore (snapshot, start - timeTolerance);
        const auto cx = curveShapeAtOrBefore (snapshot, newEnd + timeTolerance);

        const auto vIn = snapshot.getValueAt (secs (start - timeTolerance), d);
        const auto vOut = snapshot.getValueAt (secs (end + timeTolerance), d);
        const auto wBefore = dest.getValueAt (secs (newStart - timeTolerance), d);
        const auto wAfter = dest.getValueAt (secs (newEnd + timeTolerance), d);

        juce::Array<AutomationPoint> moved;

        for (int i = 0; i < snapshot.getNumPoints(); ++i)
        {
            const auto t = snapshot.getPointTime (i).inSeconds();

            if (t >= start - timeTolerance && t <= end + timeTolerance)
                moved.add ({ EditPosition (secs (t + shift)), snapshot.getPointValue (i), snapshot.getPointCurve (i) });
        }

        dest.removePointsInRegion (region (newStart - timeTolerance, newEnd + timeTolerance), um);

        for (auto& p : moved)
            dest.addPoint (p.time, p.value, p.curve, um);

        const auto startEdge = region (newStart - timeTolerance, newStart + timeTolerance);
        const auto endEdge = region (newEnd - timeTolerance, newEnd + timeTolerance);
        const auto atStart = dest.getPointsInRegion (startEdge);
        const auto atEnd = dest.getPointsInRegion (endEdge);
        dest.removePointsInRegion (startEdge, um);
        dest.removePointsInRegion (endEdge, um);

        dest.addPoint (secs (newStart), wBefore, cs, um);
        dest.addPoint (secs (newStart), vIn, cs, um);

        for (auto& p : atStart)
            dest.addPoint (secs (newStart), p.value, p.curve, um);

        for (auto& p : atEnd)
            dest.addPoint (secs (newEnd), p.value, p.curve, um);

        dest.addPoint (secs (newEnd), vOut, cx, um);
        dest.addPoint (secs (newEnd), wAfter, cx, um);

        dest.pruneFlatPoints (region (newStart - timeTolerance, newEnd + timeTolerance), um);
    }
}

//==============================================================================
bool TrackAutomationSection::overlapsWith (const TrackAutomationSection& other) const
{
    return src == other.src && dst == other.dst
            && position.getEnd().inSeconds() + timeTolerance > other.position.getStart().inSeconds()
            && other.position.getEnd().inSeconds() > position.getStart().inSeconds() - timeTolerance;
}

void TrackAutomationSection::mergeIn (const TrackAutomationSection& other)
{
    position = position.getUnionWith (other.position);

    for (auto& entry : other.activeParameters)
        if (! holdsParameter (*this, entry.param.get()))
            activeParameters.add (entry);
}

//==============================================================================
void moveAutomation (const juce::Array<TrackAutomationSection>& origSections, TimeDuration offset, bool copy)
{
    if (origSections.isEmpty())
        return;

    // Merge sections of the same tracks that overlap or meet.
    juce::Array<TrackAutomationSection> sections;

    for (auto& section : origSections)
    {
        if (section.src == nullptr || section.dst == nullptr)
            continue;

        bool merged = false;

        for (auto& existing : sections)
        {
            if (existing.overlapsWith (section))
            {
                existing.mergeIn (section);
                merged = true;
                break;
            }
        }

        if (! merged)
            sections.add (section);
    }

    if (sections.isEmpty())
        return;

    auto& edit = sections.getReference (0).src->edit;
    auto* um = &edit.getUndoManager();

    // Capture every parameter that has automation, keeping its points as they are
    // now: the clearing below must not change what gets written.
    for (auto& section : sections)
    {
        for (auto* item : section.src->getAllAutomatableEditItems())
        {
            for (auto* param : item->getAutomatableParameters())
            {
                if (param->getCurve().getNumPoints() == 0 || holdsParameter (section, param))
                    continue;

                section.activeParameters.add ({ param, nullptr });
            }
        }

        for (auto& entry : section.activeParameters)
        {
            auto snapshot = std::make_shared<AutomationCurve> (edit, AutomationCurve::TimeBase::seconds);
            const auto& source = entry.curve != nullptr ? entry.curve->state : entry.param->getCurve().state;
            snapshot->setState (source.createCopy());
            entry.curve = std::move (snapshot);
        }
    }

    if (! copy)
        for (auto& section : sections)
            for (auto& entry : section.activeParameters)
                clearRegion (*entry.param, section.position, um);

    for (auto& section : sections)
    {
        for (auto& entry : section.activeParameters)
        {
            auto* target = section.dst == section.src ? entry.param.get()
                                                      : findCounterpart (*entry.param, *section.dst);

            if (target == nullptr)
                continue;

            writeRegion (*entry.curve, target->getCurve(), entry.param->getCurrentBaseValue(),
                         section.position, offset, um);
        }
    }

    // A track whose automation went elsewhere hands its shown lane to the destination.
    juce::Array<Track*> sourcesDone;

    for (auto& section : sections)
    {
        if (section.dst == section.src || sourcesDone.contains (section.src.get()))
            continue;

        sourcesDone.add (section.src.get());

        if (auto* shown = section.src->getShownParameter())
        {
            const auto name = shown->getFullName();

            for (auto* p : section.dst->getAllAutomatableParams())
            {
                if (p->getFullName() == name)
                {
                    section.dst->setCurrentlyShownAutoParam (p);
                    break;
                }
            }
        }
    }
}

} // namespace quorvalen::engine
