#include "engine/model/clips/CompManager.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/clips/MidiCompManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/HashBuilder.h"
#include "engine/utilities/ValueTreeAllEventListener.h"

#include <algorithm>
#include <vector>

namespace quorvalen::engine
{

//==============================================================================
/** Waits for a pause in the changes to the take list (and for every mouse button to
    be released) before asking for one rebuild, so that a drag builds once. */
class CompManager::RenderTrigger : public ValueTreeAllEventListener,
                                   private juce::Timer
{
public:
    explicit RenderTrigger (CompManager& m) : manager (m)
    {
        manager.takesTree.addListener (this);
    }

    ~RenderTrigger() override
    {
        manager.takesTree.removeListener (this);
        stopTimer();
    }

    void valueTreeChanged() override    { startTimer (10); }

private:
    CompManager& manager;

    void timerCallback() override
    {
        if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            return;

        stopTimer();
        manager.triggerCompRender();
    }
};

//==============================================================================
CompManager::CompManager (Clip& c, const juce::ValueTree& takes)
    : takesTree (takes),
      lastOffset (c.getPosition().getOffset().inSeconds()),
      clip (c)
{
    clip.edit.engine.getCompManagerRegistry().add (this);
    renderTrigger = std::make_unique<RenderTrigger> (*this);
}

CompManager::~CompManager()
{
    takesTree.removeListener (this);

    if (clipState.isValid())
        clipState.removeListener (this);

    clip.edit.engine.getCompManagerRegistry().remove (this);
    renderTrigger.reset();
}

juce::UndoManager* CompManager::getUndoManager() const
{
    return &clip.edit.getUndoManager();
}

//==============================================================================
void CompManager::initialise()
{
    refreshCachedTakeInfo();

    lastTakeIndex = clip.getCurrentTake();

    if (juce::isPositiveAndBelow (lastTakeIndex, takesTree.getNumChildren()))
    {
        if (clip.getCurrentTake() != lastTakeIndex)
            clip.setCurrentTake (lastTakeIndex);

        if (isTakeComp (lastTakeIndex))
            triggerCompRender();
    }

    lastHash = getTakeHash (lastTakeIndex);
    lastOffset = getOffset();
    lastInverseRatio = inverseRatio;

    takesTree.addListener (this);
    followClipStateWhileItHasTakes();
}

void CompManager::followClipStateWhileItHasTakes()
{
    if (clipState.isValid())
        clipState.removeListener (this);

    clipState = {};

    if (clip.hasAnyTakes())
    {
        clipState = clip.state;
        clipState.addListener (this);
    }
}

//==============================================================================
int CompManager::getNumTakes() const
{
    const int numChildren = takesTree.getNumChildren();

    for (int i = 0; i < numChildren; ++i)
        if (takesTree.getChild (i)[IDs::isComp])
            return i;

    return numChildren;
}

bool CompManager::isTakeComp (int takeIndex) const
{
    const auto take = takesTree.getChild (takeIndex);
    return take.isValid() && static_cast<bool> (take[IDs::isComp]);
}

juce::int64 CompManager::getTakeHash (int takeIndex)
{
    const auto take = takesTree.getChild (takeIndex);

    if (! take.isValid())
        return -1;

    // Comp files are named by this hash, so it must see which take plays in which
    // section: the fields go through one ordered stream (a plain XOR of the section
    // fields would give two comps with swapped takes the same name). The last section
    // is measured from the start of the takes and every other one from the end of the
    // section after it, so moving the clip leaves the hash alone.
    HashBuilder hash;
    hash.add ("base", getBaseTakeHash (takeIndex));
    auto previousEnd = -getOffset();

    for (int i = take.getNumChildren(); --i >= 0;)
    {
        const auto section = take.getChild (i);

        if (! section.hasType (IDs::COMPSECTION))
            continue;

        const double end = section.getProperty (IDs::endTime, 0.0);
        hash.add ("take", static_cast<int> (section.getProperty (IDs::takeIndex, 0)));
        hash.add ("length", static_cast<juce::int64> ((end - previousEnd) * 1000.0));
        previousEnd = end;
    }

    const auto result = hash.get();

    // -1 is kept for takes that do not exist.
    return result == -1 ? 0 : result;
}

double CompManager::getMaxCompLength()
{
    if (clip.isLooping())
        return getLoopLength();

    return inverseRatio * maxTakeLength;
}

void CompManager::refreshCachedTakeInfo()
{
    hasMultipleTempoChanges = false;
    const bool autoTempo = getAutoTempo();

    double longest = 0.0;

    for (int i = 0; i < getNumTakes(); ++i)
        longest = std::max (longest, getTakeLength (i));

    double ratio = 1.0;

    if (autoTempo)
    {
        const auto sourceBpm = getSourceTempo();
        const auto start = clip.getPosition().getStart();
        const auto end = start + TimeDuration::fromSeconds (longest - getOffset());

        auto& tempos = clip.edit.getTempoSequence();
        auto& tempoAtStart = tempos.getTempoAt (start);
        auto& tempoAtEnd = tempos.getTempoAt (end);

        hasMultipleTempoChanges = &tempoAtStart != &tempoAtEnd;
        ratio = sourceBpm > 0.0 ? tempoAtStart.getBpm() / sourceBpm : 1.0;
    }
    else
    {
        ratio = clip.getSpeedRatio();
    }

    // A ratio at or below 0.001 (or a source tempo that is not positive) would make
    // the inverse ratio infinite.
    ratio = std::max (ratio, 0.001);

    inverseRatio = 1.0 / ratio;
    maxTakeLength = longest;
}

//==============================================================================
juce::ValueTree CompManager::getCurrentTakeTree() const
{
    return takesTree.getChild (clip.getCurrentTake());
}

double CompManager::clampSectionEnd (double t)
{
    const auto floor = -getOffset();
    const auto limit = std::max (getMaxCompLength(), 0.0) - getOffset();

    if (t < floor)
        return floor;

    return std::min (t, std::max (limit, floor));
}

juce::ValueTree CompManager::findSectionAtTime (double time)
{
    const auto take = getCurrentTakeTree();

    if (! take.isValid())
        return {};

    if (! static_cast<bool> (take[IDs::isComp]))
        return take;

    for (const auto& section : take)
        if (section.hasType (IDs::COMPSECTION) && static_cast<double> (section.getProperty (IDs::endTime, 0.0)) > time)
            return section;

    return {};
}

int CompManager::findSectionBoundary (int takeIndex, juce::Range<double> range, bool& nextIsTake)
{
    const auto comp = getCurrentTakeTree();
    const int numSections = comp.getNumChildren();

    if (numSections == 0)
        return -1;

    int sectionTake = comp.getChild (0).getProperty (IDs::takeIndex, 0);

    for (int i = 0; i < numSections; ++i)
    {
        const double end = comp.getChild (i).getProperty (IDs::endTime, 0.0);
        const auto next = comp.getChild (i + 1);
        const int nextTake = next.isValid() ? static_cast<int> (next.getProperty (IDs::takeIndex, 0)) : 0;

        if (range.getStart() <= end && end < range.getEnd()
             && (takeIndex == -1 || sectionTake == takeIndex || nextTake == takeIndex))
        {
            nextIsTake = nextTake == takeIndex;
            return i;
        }

        sectionTake = nextTake;
    }

    return -1;
}

juce::Range<double> CompManager::getSectionTimeRange (const juce::ValueTree& section)
{
    const auto previous = section.getSibling (-1);
    const double start = previous.isValid() ? static_cast<double> (previous.getProperty (IDs::endTime, 0.0)) : 0.0;
    const double end = section.getProperty (IDs::endTime, 0.0);

    return { start, std::max (start, end) };
}

void CompManager::setTakeAtTime (int takeIndex, double time)
{
    const auto node = findSectionAtTime (time);

    if (! node.isValid())
        return;

    if (node.hasType (IDs::TAKE))
    {
        if (juce::isPositiveAndBelow (takeIndex, takesTree.getNumChildren()))
        {
            if (clip.getCurrentTake() != takeIndex)
                clip.setCurrentTake (takeIndex);

            if (isTakeComp (takeIndex))
                triggerCompRender();
        }
    }
    else if (node.hasType (IDs::COMPSECTION))
    {
        auto section = node;
        section.setProperty (IDs::takeIndex, takeIndex, getUndoManager());
    }

    clip.changed();
}

void CompManager::removeSectionAtTime (int takeIndex, double time)
{
    auto section = findSectionAtTime (time);

    if (! section.hasType (IDs::COMPSECTION))
        return;

    const int sectionTake = section.getProperty (IDs::takeIndex, 0);

    if (takeIndex != -1 && takeIndex != sectionTake)
        return;

    auto* um = getUndoManager();
    auto comp = section.getParent();
    auto previous = section.getSibling (-1);
    const auto next = section.getSibling (1);

    if (! next.isValid())
    {
        // The previous section now ends the comp; a comp's only section stays.
        if (previous.isValid())
            comp.removeChild (section, um);
    }
    else if (previous.isValid()
              && static_cast<int> (previous.getProperty (IDs::takeIndex, 0)) == sectionTake
              && static_cast<int> (next.getProperty (IDs::takeIndex, 0)) == sectionTake)
    {
        // The next section grows back over all three stretches.
        comp.removeChild (section, um);
        comp.removeChild (previous, um);
    }
    else if (static_cast<int> (next.getProperty (IDs::takeIndex, 0)) == -1)
    {
        comp.removeChild (section, um);
    }
    else
    {
        section.setProperty (IDs::takeIndex, -1, um);
    }

    clip.changed();
}

void CompManager::removeSectionsEndingWithin (double low, double high, const juce::ValueTree& section)
{
    auto comp = getCurrentTakeTree();
    auto* um = getUndoManager();
    const double sectionEnd = section.getProperty (IDs::endTime, 0.0);

    for (int i = comp.getNumChildren(); --i >= 0;)
    {
        auto s = comp.getChild (i);
        const double end = s.getProperty (IDs::endTime, 0.0);

        if (low <= end && end <= high && s != section)
        {
            // Dragging left, the section takes over the take of the last section it
            // passed, so the material under the pointer does not change.
            if (end < sectionEnd)
            {
                auto follower = s.getSibling (1);

                if (follower.isValid())
                    follower.setProperty (IDs::takeIndex, s.getProperty (IDs::takeIndex, 0), um);
            }

            comp.removeChild (s, um);
        }

        if (end < low)
            break;
    }
}

void CompManager::moveSectionEndTime (juce::ValueTree& section, double newEnd)
{
    newEnd = clampSectionEnd (newEnd);
    const double oldEnd = section.getProperty (IDs::endTime, 0.0);

    if (newEnd == oldEnd)
        return;

    removeSectionsEndingWithin (std::min (oldEnd, newEnd), std::max (oldEnd, newEnd), section);
    section.setProperty (IDs::endTime, newEnd, getUndoManager());
}

void CompManager::moveSection (juce::ValueTree& section, double newEnd)
{
    auto previous = section.getSibling (-1);
    const double previousEnd = previous.isValid() ? static_cast<double> (previous.getProperty (IDs::endTime, 0.0)) : 0.0;

    newEnd = clampSectionEnd (newEnd);
    const double oldEnd = section.getProperty (IDs::endTime, 0.0);
    const double delta = newEnd - oldEnd;

    // The boundary moving away from the other is dragged first, so that neither
    // passes over the section being moved.
    if (newEnd > oldEnd)
    {
        moveSectionEndTime (section, newEnd);

        if (previous.isValid())
            moveSectionEndTime (previous, previousEnd + delta);
    }
    else if (newEnd < oldEnd)
    {
        if (previous.isValid())
            moveSectionEndTime (previous, previousEnd + delta);

        moveSectionEndTime (section, newEnd);
    }
}

juce::ValueTree CompManager::addSection (int takeIndex, double time)
{
    if (! isTakeComp (clip.getCurrentTake()))
        addNewComp();

    auto comp = getCurrentTakeTree();

    if (! isTakeComp (clip.getCurrentTake()) || ! comp.isValid())
        return {};

    const int numSections = comp.getNumChildren();
    int position = -1;

    if (numSections > 0)
    {
        position = numSections - 1;

        for (int i = 0; i < numSections; ++i)
        {
            if (static_cast<double> (comp.getChild (i).getProperty (IDs::endTime, 0.0)) > time)
            {
                position = i;
                break;
            }
        }
    }

    auto* um = getUndoManager();
    juce::ValueTree section (IDs::COMPSECTION);
    section.setProperty (IDs::takeIndex, takeIndex, nullptr);
    section.setProperty (IDs::endTime, time, nullptr);
    comp.addChild (section, position, um);

    return section;
}

juce::ValueTree CompManager::splitSectionAtTime (double time)
{
    const auto existing = findSectionAtTime (time);

    if (! existing.isValid())
        return {};

    auto parent = existing.getParent();
    auto copy = existing.createCopy();
    copy.setProperty (IDs::endTime, time, nullptr);
    parent.addChild (copy, parent.indexOf (existing), getUndoManager());

    return copy;
}

//==============================================================================
void CompManager::trimAndSortSections()
{
    auto comp = getCurrentTakeTree();

    if (! comp.isValid())
        return;

    auto* um = getUndoManager();
    const auto offset = getOffset();
    const auto limit = std::max (std::max (getMaxCompLength(), 0.0) - offset, -offset);

    if (offset + limit > 0.0)
    {
        for (int i = comp.getNumChildren(); --i >= 0;)
        {
            const auto range = getSectionTimeRange (comp.getChild (i));

            if (limit <= range.getStart() || range.getEnd() <= -offset)
                comp.removeChild (i, um);
        }

        if (comp.getNumChildren() > 0)
        {
            auto last = comp.getChild (comp.getNumChildren() - 1);

            if (limit < getSectionTimeRange (last).getEnd())
                last.setProperty (IDs::endTime, limit, um);
        }
    }

    std::vector<juce::ValueTree> sorted;

    for (const auto& section : comp)
        sorted.push_back (section);

    std::sort (sorted.begin(), sorted.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return static_cast<double> (a.getProperty (IDs::endTime, 0.0)) < static_cast<double> (b.getProperty (IDs::endTime, 0.0));
    });

    for (int i = 0; i < static_cast<int> (sorted.size()); ++i)
        if (comp.getChild (i) != sorted[(size_t) i])
            comp.moveChild (comp.indexOf (sorted[(size_t) i]), i, um);
}

juce::ValueTree CompManager::createEmptyComp()
{
    juce::ValueTree comp (IDs::TAKE);
    juce::ValueTree section (IDs::COMPSECTION);
    section.setProperty (IDs::takeIndex, -1, nullptr);
    section.setProperty (IDs::endTime, maxTakeLength, nullptr);
    comp.appendChild (section, nullptr);
    return comp;
}

void CompManager::rescaleSectionsIfNeeded()
{
    const auto offset = getOffset();

    if (offset == lastOffset && inverseRatio == lastInverseRatio)
        return;

    const int first = getNumTakes();
    const int last = takesTree.getNumChildren();

    if (first < last)
    {
        const auto scale = inverseRatio / lastInverseRatio;
        const auto delta = lastOffset - offset;

        // Written without undo: the change that caused this is the undoable step, and
        // undoing it brings the sections back through this same function.
        for (int i = first; i < last; ++i)
        {
            for (auto section : takesTree.getChild (i))
            {
                const double end = section.getProperty (IDs::endTime, 0.0);
                const auto newEnd = scale == 1.0 ? end + delta
                                                                    : (end - delta) * scale + delta;
                section.setProperty (IDs::endTime, newEnd, nullptr);
            }
        }
    }

    lastOffset = offset;
    lastInverseRatio = inverseRatio;

    triggerCompRender();
}

//==============================================================================
void CompManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != clip.state || ! clip.hasAnyTakes())
        return;

    static const juce::Identifier shapingProperties[] =
    {
        IDs::start, IDs::length, IDs::offset, IDs::loopStart, IDs::loopLength,
        IDs::loopStartBeats, IDs::loopLengthBeats, IDs::transpose, IDs::pitchChange,
        IDs::elastiqueMode, IDs::elastiqueOptions, IDs::autoPitch, IDs::autoTempo,
        IDs::warpTime, IDs::speed
    };

    if (std::find (std::begin (shapingProperties), std::end (shapingProperties), property) == std::end (shapingProperties))
        return;

    discardCachedData();
    refreshCachedTakeInfo();
    rescaleSectionsIfNeeded();
    triggerCompRender();
}

void CompManager::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent != takesTree)
        return;

    refreshCachedTakeInfo();
    rescaleSectionsIfNeeded();
    followClipStateWhileItHasTakes();
}

void CompManager::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    valueTreeChildAdded (parent, child);
}

//==============================================================================
CompManager::Ptr CompManagerRegistry::getCompManager (Clip& clip)
{
    {
        const juce::ScopedLock sl (getLock());

        for (auto* manager : getArray())
            if (&manager->getClip() == &clip && manager->getTakesTree().getParent() == clip.state)
                return manager;
    }

    if (auto* midiClip = dynamic_cast<MidiClip*> (&clip))
    {
        auto comps = clip.state.getChildWithName (IDs::COMPS);

        if (! comps.isValid())
        {
            comps = juce::ValueTree (IDs::COMPS);
            clip.state.appendChild (comps, &clip.edit.getUndoManager());
        }

        return new MidiCompManager (*midiClip, comps);
    }

    // Comp managers of audio clips come with the audio comp renderer.
    return {};
}

} // namespace quorvalen::engine
