#include "engine/model/automation/AutomationCurveModifier.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomationSourceList.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr std::array<CurveKind, numCurveKinds> allKinds { CurveKind::absolute, CurveKind::relative, CurveKind::scale };

    bool isClipTag (const juce::Identifier& t)
    {
        return t == IDs::AUDIOCLIP || t == IDs::MIDICLIP || t == IDs::MARKERCLIP || t == IDs::STEPCLIP
            || t == IDs::CHORDCLIP || t == IDs::ARRANGERCLIP || t == IDs::EDITCLIP || t == IDs::CONTAINERCLIP;
    }

    juce::String limitsToString (juce::Range<float> r)
    {
        return juce::String (r.getStart()) + " " + juce::String (std::max (r.getStart(), r.getEnd()));
    }

    /** The kind of an AUTOMATIONCURVE child of a modifier, or none for other nodes. */
    std::optional<CurveKind> kindOfChild (const juce::ValueTree& modifierState, const juce::ValueTree& v)
    {
        if (v.getParent() != modifierState || ! v.hasType (IDs::AUTOMATIONCURVE))
            return std::nullopt;

        return curveKindFromString (v[IDs::type].toString());
    }

    double toSecondsOrBeats (const Edit& edit, const EditPosition& p, bool beats)
    {
        return beats ? toBeats (p, edit.getTempoSequence()).inBeats()
                     : toTime (p, edit.getTempoSequence()).inSeconds();
    }
}

juce::String toString (CurveKind k)
{
    switch (k)
    {
        case CurveKind::absolute:   return "absolute";
        case CurveKind::relative:   return "relative";
        case CurveKind::scale:      return "scale";
    }

    return {};
}

std::optional<CurveKind> curveKindFromString (const juce::String& s)
{
    for (auto k : allKinds)
        if (s == toString (k))
            return k;

    return std::nullopt;
}

//==============================================================================
BeatDuration AutomationCurveModifier::CurveTiming::getLength() const
{
    return BeatDuration::fromBeats (std::max (1.0, length.get().get().inBeats()));
}

BeatDuration AutomationCurveModifier::CurveTiming::getLoopLength() const
{
    return BeatDuration::fromBeats (std::max (1.0, loopLength.get().get().inBeats()));
}

//==============================================================================
AutomationCurveModifier::Assignment::Assignment (Edit& e, const juce::ValueTree& v)
    : ModifierAssignment (e, v),
      modifierID (EditItemID::fromProperty (v, IDs::source))
{
}

bool AutomationCurveModifier::Assignment::isForModifierSource (const AutomatableParameter::ModifierSource& source) const
{
    if (auto* m = dynamic_cast<const AutomationCurveModifier*> (&source))
        return m->itemID == modifierID;

    return false;
}

//==============================================================================
AutomationCurveModifier::AutomationCurveModifier (Edit& e, const juce::ValueTree& v, AutomatableParameterID target,
                                                  CurvePositionProvider curvePos, ClipPositionProvider clipPos)
    : EditItem (e, v),
      state (v),
      targetID (std::move (target))
{
    auto* um = &edit.getUndoManager();

    for (auto k : allKinds)
    {
        const auto i = (size_t) k;
        auto curveState = state.getChildWithProperty (IDs::type, toString (k));

        if (! (curveState.isValid() && curveState.hasType (IDs::AUTOMATIONCURVE)))
        {
            curveState = juce::ValueTree (IDs::AUTOMATIONCURVE, { { IDs::type, toString (k) } });
            state.appendChild (curveState, um);
        }

        // No parent state: the element stays in the modifier also while it is empty.
        curves[i] = std::make_unique<AutomationCurve> (edit, AutomationCurve::TimeBase::beats, juce::ValueTree(), curveState);

        auto& t = timings[i];
        t.unlinked.referTo (curveState, IDs::unlinked, um, false);
        t.start.referTo (curveState, IDs::start, um, BeatPosition());
        t.length.referTo (curveState, IDs::length, um, BeatDuration());
        t.looping.referTo (curveState, IDs::looping, um, false);
        t.loopStart.referTo (curveState, IDs::loopStart, um, BeatPosition());
        t.loopLength.referTo (curveState, IDs::loopLength, um, BeatDuration());
    }

    if (state.hasProperty (IDs::absoluteLimits))
    {
        const auto text = state[IDs::absoluteLimits].toString();
        const auto lo = text.upToFirstOccurrenceOf (" ", false, false).getFloatValue();
        const auto hi = text.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
        cachedLimits = { lo, std::max (lo, hi) };
    }

    curvePositionProvider = std::move (curvePos);
    clipPositionProvider = std::move (clipPos);
    state.addListener (this);

    if (itemID.isValid())
    {
        edit.curveModifiers[itemID] = this;

        // An assignment restored before this modifier (by undo) now finds it.
        if (auto p = findTargetParameter())
            p->getAutomationSourceList().addMissingSources();
    }
}

AutomationCurveModifier::~AutomationCurveModifier()
{
    notifyListenersOfDeletion();

    if (auto found = edit.curveModifiers.find (itemID); found != edit.curveModifiers.end() && found->second == this)
        edit.curveModifiers.erase (found);

    state.removeListener (this);
}

juce::String AutomationCurveModifier::getName() const
{
    juce::String clipName;

    for (auto p = state.getParent(); p.isValid(); p = p.getParent())
    {
        if (isClipTag (p.getType()))
        {
            if (auto* c = findClipForState (edit, p))
                clipName = c->getName();

            break;
        }
    }

    return "Clip Automation: " + clipName;
}

AutomationCurveModifier::CurveSelection AutomationCurveModifier::curveOfKind (CurveKind k)
{
    if (limitsStale)
    {
        limitsStale = false;

        if (auto p = findTargetParameter())
        {
            const auto r = p->getValueRange();
            cachedLimits = { r.getStart(), r.getEnd() };
        }
    }

    auto& c = *curves[(size_t) k];

    switch (k)
    {
        case CurveKind::absolute:   return { k, c, { cachedLimits.first, cachedLimits.second } };
        case CurveKind::relative:   return { k, c, { -0.5f, 0.5f } };
        case CurveKind::scale:      break;
    }

    return { k, c, { 0.0f, 1.0f } };
}

std::shared_ptr<AutomationCurvePlayhead> AutomationCurveModifier::getOrCreatePlayhead (CurveKind k)
{
    auto& p = playheads[(size_t) k];

    if (p == nullptr)
        p = std::make_shared<AutomationCurvePlayhead>();

    return p;
}

AutomatableParameter::Ptr AutomationCurveModifier::findParameter (EditItemID owner, const juce::String& paramID) const
{
    if (auto found = edit.automatableEditItems.find (owner); found != edit.automatableEditItems.end() && found->second != nullptr)
        for (auto* p : found->second->getAutomatableParameters())
            if (p->paramID == paramID)
                return p;

    return {};
}

AutomatableParameter::Ptr AutomationCurveModifier::findTargetParameter() const
{
    return findParameter (targetID.editItemID, targetID.paramID);
}

CurvePosition AutomationCurveModifier::getCurvePosition() const
{
    const juce::SpinLock::ScopedLockType sl (curvePositionLock);
    return curvePositionProvider ? curvePositionProvider() : CurvePosition();
}

ClipPositionInfo AutomationCurveModifier::getClipPositionInfo() const
{
    const juce::SpinLock::ScopedLockType sl (curvePositionLock);
    return clipPositionProvider ? clipPositionProvider() : ClipPositionInfo();
}

void AutomationCurveModifier::setPositionProviders (CurvePositionProvider curvePos, ClipPositionProvider clipPos)
{
    const juce::SpinLock::ScopedLockType sl (curvePositionLock);
    curvePositionProvider = std::move (curvePos);
    clipPositionProvider = std::move (clipPos);
}

bool AutomationCurveModifier::hasAnyPoints() const
{
    for (auto& c : curves)
        if (c->getNumPoints() > 0)
            return true;

    return false;
}

void AutomationCurveModifier::assignTo (AutomatableParameter& p)
{
    p.addModifier (*this, 1.0f, 0.0f, 0.5f);
}

void AutomationCurveModifier::updateAssignment()
{
    if (edit.getUndoManager().isPerformingUndoRedo())
        return;

    if (auto p = findTargetParameter())
    {
        if (hasAnyPoints())
            assignTo (*p);
        else
            p->removeModifier (*this);
    }
}

bool AutomationCurveModifier::retargetToItem (AutomatableEditItem& item)
{
    if (item.getAutomatableParameterByID (targetID.paramID) == nullptr)
        return false;

    state.setProperty (IDs::source, item.itemID.toVar(), &edit.getUndoManager());

    if (! edit.getUndoManager().isPerformingUndoRedo())
        if (auto p = findTargetParameter())
            if (! p->getModifiers().contains (this))
                assignTo (*p);

    return true;
}

void AutomationCurveModifier::copyClipTimingInto (CurveKind k)
{
    auto& t = timings[(size_t) k];
    const auto info = getClipPositionInfo();

    auto setIfDifferent = [] (auto& cached, auto newValue)
    {
        if (cached.get().get() != newValue)
            cached = newValue;
    };

    setIfDifferent (t.start, BeatPosition() + info.offset);
    setIfDifferent (t.length, BeatDuration::fromBeats (std::max (1.0, info.position.getLength().inBeats())));

    if (info.loopRange)
    {
        setIfDifferent (t.looping, true);
        setIfDifferent (t.loopStart, info.loopRange->getStart());
        setIfDifferent (t.loopLength, BeatDuration::fromBeats (std::max (1.0, info.loopRange->getLength().inBeats())));
    }
    else
    {
        setIfDifferent (t.looping, false);
    }
}

//==============================================================================
void AutomationCurveModifier::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state)
    {
        if (property == IDs::source)
        {
            const bool undoing = edit.getUndoManager().isPerformingUndoRedo();

            if (! undoing)
                if (auto old = findTargetParameter())
                    old->removeModifier (*this);

            targetID.editItemID = EditItemID::fromProperty (state, IDs::source);

            if (! undoing)
                if (auto p = findTargetParameter())
                    assignTo (*p);
        }
        else if (property == IDs::paramID)
        {
            targetID.paramID = state[IDs::paramID].toString();
        }
    }
    else if (property == IDs::unlinked)
    {
        if (auto kind = kindOfChild (state, v))
        {
            auto& t = timings[(size_t) *kind];
            t.unlinked.forceUpdateOfCachedValue();

            if (! t.unlinked.get().get())
                copyClipTimingInto (*kind);

            listeners.call ([k = (int) *kind] (Listener& l) { l.unlinkedStateChanged (k); });
        }
    }

    listeners.call ([] (Listener& l) { l.curveChanged(); });
}

void AutomationCurveModifier::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (child.hasType (IDs::POINT) || child.hasType (IDs::AUTOMATIONCURVE))
        updateAssignment();

    listeners.call ([] (Listener& l) { l.curveChanged(); });
}

void AutomationCurveModifier::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (child.hasType (IDs::POINT) || child.hasType (IDs::AUTOMATIONCURVE))
        updateAssignment();

    listeners.call ([] (Listener& l) { l.curveChanged(); });
}

void AutomationCurveModifier::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    listeners.call ([] (Listener& l) { l.curveChanged(); });
}

//==============================================================================
void applyCurveModifierValue (const AutomatableParameter& param, CurveKind kind, float& baseValue, float& modValue, float v)
{
    switch (kind)
    {
        case CurveKind::absolute:
            baseValue = v;
            break;

        case CurveKind::relative:
            modValue += v;
            break;

        case CurveKind::scale:
        {
            const auto n = param.valueRange.convertTo0to1 (baseValue);
            modValue = (modValue + n) * v - n;
            break;
        }
    }
}

std::optional<EditPosition> getCurveLocalPosition (AutomationCurveModifier& modifier, CurveKind kind,
                                                   double p, bool positionIsBeats)
{
    auto& t = modifier.getTiming (kind);
    auto& tempo = modifier.edit.getTempoSequence();

    if (t.unlinked.get().get())
    {
        if (! positionIsBeats)
            p = tempo.toBeats (TimePosition::fromSeconds (p)).inBeats();

        const auto start = t.start.get().get().inBeats();
        p += start;

        if (t.looping.get().get())
        {
            const auto loopStart = t.loopStart.get().get().inBeats();

            if (p > loopStart)
                p = loopStart + std::fmod (p - loopStart, t.getLoopLength().inBeats());
        }
        else if (p >= start + t.getLength().inBeats())
        {
            return std::nullopt;
        }

        return EditPosition (BeatPosition::fromBeats (p));
    }

    const auto info = modifier.getClipPositionInfo();

    if (info.loopRange)
    {
        if (! positionIsBeats)
        {
            p = tempo.toBeats (TimePosition::fromSeconds (p)).inBeats();
            positionIsBeats = true;
        }

        const auto loopStart = info.loopRange->getStart().inBeats();
        const auto loopLength = info.loopRange->getLength().inBeats();

        if (p > loopStart && loopLength > 0.0)
            p = loopStart + std::fmod (p - loopStart, loopLength);
    }

    return positionIsBeats ? EditPosition (BeatPosition::fromBeats (p))
                           : EditPosition (TimePosition::fromSeconds (p));
}

namespace detail
{
    /** The per-kind walk shared by the message-thread evaluation and the playback
        source: readValue (kind, curve-local position, default) gives a curve's value. */
    template <typename HasPoints, typename ReadValue>
    CurveModifierValues evaluateCurveModifier (AutomationCurveModifier& modifier, const AutomatableParameter& param,
                                               EditPosition pos, HasPoints&& hasPoints, ReadValue&& readValue)
    {
        CurveModifierValues result;
        const auto curvePos = modifier.getCurvePosition();
        const auto& edit = modifier.edit;
        const auto range = curvePos.activeRange;

        for (auto kind : allKinds)
        {
            if (! hasPoints (kind))
                continue;

            // Compare in the range's unit when it matches the position's, else in time.
            const bool sameUnit = isBeats (pos) == range.isBeats();
            const bool beats = sameUnit && range.isBeats();
            const auto x = toSecondsOrBeats (edit, pos, beats);
            const auto rangeStart = toSecondsOrBeats (edit, range.getStart(), beats);
            const auto rangeEnd = toSecondsOrBeats (edit, range.getEnd(), beats);

            if (! (rangeStart <= x && x < rangeEnd))
                continue;

            const bool unlinked = modifier.getTiming (kind).unlinked.get().get();
            const auto reference = unlinked ? range.getStart() : curvePos.curveStart;
            const bool referenceIsBeats = isBeats (reference);
            const auto relative = toSecondsOrBeats (edit, pos, referenceIsBeats)
                                    - toSecondsOrBeats (edit, reference, referenceIsBeats);

            const auto local = getCurveLocalPosition (modifier, kind, relative, referenceIsBeats);

            if (! local)
                continue;

            float defaultValue = kind == CurveKind::scale ? 1.0f
                               : kind == CurveKind::relative ? 0.0f
                               : param.getCurrentBaseValue();

            const auto v = readValue (kind, *local, defaultValue);

            if (kind == CurveKind::absolute)
            {
                result.baseValue = v;
            }
            else
            {
                float base = result.baseValue.value_or (param.getCurrentBaseValue());
                float mod = result.modValue.value_or (0.0f);
                applyCurveModifierValue (param, kind, base, mod, v);

                if (kind == CurveKind::scale)
                    result.baseValue = base;

                result.modValue = mod;
            }
        }

        return result;
    }
}

CurveModifierValues getValuesAtEditPosition (AutomationCurveModifier& modifier, const AutomatableParameter& param,
                                             EditPosition pos)
{
    return detail::evaluateCurveModifier (modifier, param, pos,
                                          [&] (CurveKind k) { return modifier.curveOfKind (k).curve.getNumPoints() > 0; },
                                          [&] (CurveKind k, EditPosition local, float def)
                                          {
                                              return modifier.curveOfKind (k).curve.getValueAt (local, def);
                                          });
}

void assignNewCurveModifierIDs (Edit& edit, juce::ValueTree& tree)
{
    if (! tree.isValid() || tree.hasType (IDs::AUTOMATIONCURVE))
        return;

    for (auto child : tree)
    {
        assignNewCurveModifierIDs (edit, child);

        if (child.hasType (IDs::AUTOMATIONCURVEMODIFIER))
            edit.createNewItemID().writeID (child, nullptr);
    }
}

//==============================================================================
struct AutomationCurveList::List : public ValueTreeObjectList<AutomationCurveModifier>
{
    List (AutomationCurveList& o, const juce::ValueTree& v)
        : ValueTreeObjectList<AutomationCurveModifier> (v), owner (o)
    {
        rebuildObjects();
    }

    ~List() override    { freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override    { return v.hasType (IDs::AUTOMATIONCURVEMODIFIER); }

    AutomationCurveModifier* createNewObject (const juce::ValueTree& v) override
    {
        AutomatableParameterID target { EditItemID::fromProperty (v, IDs::source), v[IDs::paramID].toString() };
        auto* m = new AutomationCurveModifier (owner.edit, v, std::move (target),
                                               owner.curvePositionProvider, owner.clipPositionProvider);
        m->incReferenceCount();
        return m;
    }

    void deleteObject (AutomationCurveModifier* m) override   { m->decReferenceCount(); }
    void newObjectAdded (AutomationCurveModifier*) override {}

    void objectRemoved (AutomationCurveModifier* m) override
    {
        // A modifier that leaves its clip no longer drives its target. Undo restores
        // the assignment together with the element.
        if (! owner.edit.getUndoManager().isPerformingUndoRedo())
            if (auto p = m->findTargetParameter())
                p->removeModifier (*m);
    }

    void objectOrderChanged() override {}

    AutomationCurveList& owner;
};

AutomationCurveList::AutomationCurveList (Edit& e, const juce::ValueTree& v,
                                          AutomationCurveModifier::CurvePositionProvider curvePos,
                                          AutomationCurveModifier::ClipPositionProvider clipPos)
    : edit (e), state (v),
      curvePositionProvider (std::move (curvePos)),
      clipPositionProvider (std::move (clipPos))
{
    list = std::make_unique<List> (*this, state);
}

AutomationCurveList::~AutomationCurveList()
{
    list.reset();
}

juce::Array<AutomationCurveModifier*> AutomationCurveList::getItems() const
{
    return list->getObjects();
}

AutomationCurveModifier::Ptr AutomationCurveList::addCurveModifier (AutomatableParameter& param)
{
    juce::ValueTree v (IDs::AUTOMATIONCURVEMODIFIER);
    v.setProperty (IDs::source, param.automatableEditElement.itemID.toString(), nullptr);
    v.setProperty (IDs::paramID, param.paramID, nullptr);
    v.setProperty (IDs::absoluteLimits, limitsToString (param.getValueRange()), nullptr);
    state.appendChild (v, &edit.getUndoManager());

    const auto& items = list->getObjects();
    return items.isEmpty() ? nullptr : items.getLast();
}

void AutomationCurveList::setPositionProviders (AutomationCurveModifier::CurvePositionProvider curvePos,
                                                AutomationCurveModifier::ClipPositionProvider clipPos)
{
    curvePositionProvider = std::move (curvePos);
    clipPositionProvider = std::move (clipPos);

    for (auto* m : list->getObjects())
        m->setPositionProviders (curvePositionProvider, clipPositionProvider);
}

//==============================================================================
// The playback source of a curve modifier's assignment.

AutomationCurveModifierSource::AutomationCurveModifierSource (AutomatableParameter& p, AutomationCurveModifier& m,
                                                              AutomatableParameter::ModifierAssignment::Ptr a)
    : AutomationModifierSource (std::move (a)),
      parameter (p),
      modifier (&m)
{
    modifier->addListener (this);
    hasPoints = modifier->hasAnyPoints();
    startTimer (10);
}

AutomationCurveModifierSource::~AutomationCurveModifierSource()
{
    stopTimer();
    modifier->removeListener (this);
}

float AutomationCurveModifierSource::getValueAt (TimePosition t)
{
    float base = parameter.getCurrentBaseValue(), mod = 0.0f;
    processValueAt (t, base, mod);
    return mod;
}

bool AutomationCurveModifierSource::isEnabledAt (TimePosition)
{
    return modifier->hasAnyPoints();
}

void AutomationCurveModifierSource::setPosition (TimePosition t)
{
    position = t.inSeconds();
}

bool AutomationCurveModifierSource::isEnabled()
{
    return hasPoints.load();
}

float AutomationCurveModifierSource::getCurrentValue()
{
    float base = parameter.getCurrentBaseValue(), mod = 0.0f;
    processCurrentValue (TimePosition::fromSeconds (position.load()), base, mod);
    return mod;
}

void AutomationCurveModifierSource::processValueAt (TimePosition t, float& baseValue, float& modValue)
{
    const auto values = getValuesAtEditPosition (*modifier, parameter, t);

    if (values.baseValue)
        baseValue = *values.baseValue;

    if (values.modValue)
        modValue += *values.modValue;
}

void AutomationCurveModifierSource::processCurrentValue (TimePosition, float& baseValue, float& modValue)
{
    const juce::SpinLock::ScopedLockType sl (iteratorLock);
    const auto t = TimePosition::fromSeconds (position.load());

    const auto values = detail::evaluateCurveModifier (*modifier, parameter, t,
        [this] (CurveKind k) { return iterators[(size_t) k] != nullptr; },
        [this] (CurveKind k, EditPosition local, float)
        {
            auto& it = *iterators[(size_t) k];
            const bool beats = isBeats (local);
            it.setPosition (beats ? std::get<BeatPosition> (local).inBeats() : std::get<TimePosition> (local).inSeconds(), beats);

            if (auto ph = modifier->getPlayhead (k))
                ph->position = beats ? std::get<BeatPosition> (local).inBeats() : -1.0;

            return it.getCurrentValue();
        });

    if (values.baseValue)
        baseValue = *values.baseValue;

    if (values.modValue)
        modValue += *values.modValue;
}

void AutomationCurveModifierSource::rebuildIfPending()
{
    if (isTimerRunning())
        timerCallback();
}

void AutomationCurveModifierSource::curveChanged()
{
    hasPoints = modifier->hasAnyPoints();
    startTimer (10);
}

void AutomationCurveModifierSource::timerCallback()
{
    stopTimer();

    std::array<std::unique_ptr<AutomationCurveIterator>, numCurveKinds> newIterators;

    for (auto k : allKinds)
    {
        auto& curve = modifier->curveOfKind (k).curve;

        if (curve.getNumPoints() > 0)
            newIterators[(size_t) k] = std::make_unique<AutomationCurveIterator> (modifier->edit, curve);
    }

    {
        const juce::SpinLock::ScopedLockType sl (iteratorLock);
        std::swap (iterators, newIterators);
    }

    hasPoints = modifier->hasAnyPoints();
    parameter.updateToFollowCurve (TimePosition::fromSeconds (position.load()));
}

} // namespace quorvalen::engine
