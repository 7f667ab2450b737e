#include "engine/model/edit/TempoSequence.h"

#include "core/VariantConverters.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoChangeRemapping.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace
{
    // Half-way values go to the even neighbour.
    double roundToWholeBeat (double b)      { return std::nearbyint (b); }

    constexpr double lastPossibleBeat = 134217727.0;   // 2^27 - 1
}

//==============================================================================
/** The object lists of the tempo and time-signature children: any change below the
    sequence's node schedules one rebuild of the table, except while the edit loads. */
template <typename SettingType>
class TempoAndTimeSigListBase : public ValueTreeObjectList<SettingType>,
                                public juce::AsyncUpdater
{
public:
    TempoAndTimeSigListBase (TempoSequence& ts, const juce::ValueTree& parentTree, const juce::Identifier& tag)
        : ValueTreeObjectList<SettingType> (parentTree), owner (ts), childTag (tag)
    {
        this->rebuildObjects();
    }

    ~TempoAndTimeSigListBase() override
    {
        this->freeObjects();
    }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.isValid() && v.hasType (childTag); }

    SettingType* createNewObject (const juce::ValueTree& v) override
    {
        auto* s = new SettingType (owner, v);
        s->incReferenceCount();
        return s;
    }

    void deleteObject (SettingType* s) override                     { s->decReferenceCount(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { scheduleTempoUpdate(); }
    void newObjectAdded (SettingType*) override                     { scheduleTempoUpdate(); }
    void objectRemoved (SettingType*) override                      { scheduleTempoUpdate(); }
    void objectOrderChanged() override                              { scheduleTempoUpdate(); }

    void scheduleTempoUpdate()
    {
        if (! owner.getEdit().isLoading())
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override                               { owner.rebuildTempoSections(); }

    TempoSequence& owner;
    const juce::Identifier childTag;
};

class TempoSequence::TempoSettingList : public TempoAndTimeSigListBase<TempoSetting>
{
public:
    TempoSettingList (TempoSequence& ts, const juce::ValueTree& v) : TempoAndTimeSigListBase (ts, v, IDs::TEMPO) {}
};

class TempoSequence::TimeSigList : public TempoAndTimeSigListBase<TimeSigSetting>
{
public:
    TimeSigList (TempoSequence& ts, const juce::ValueTree& v) : TempoAndTimeSigListBase (ts, v, IDs::TIMESIG) {}
};

//==============================================================================
TempoSetting::TempoSetting (TempoSequence& ts, const juce::ValueTree& v)
    : ownerSequence (ts), state (v)
{
    auto* um = &ts.getEdit().getUndoManager();
    startBeat.referTo (state, IDs::startBeat, um, BeatPosition());
    bpm.referTo (state, IDs::bpm, um, 120.0);
    curve.referTo (state, IDs::curve, um, 0.0f);
}

TempoSetting::~TempoSetting()
{
    notifyListenersOfDeletion();
}

juce::String TempoSetting::getSelectableDescription()    { return TRANS ("Tempo"); }

void TempoSetting::set (BeatPosition newStart, double newBpm, float newCurve, bool remapEdit)
{
    startBeat.forceUpdateOfCachedValue();
    bpm.forceUpdateOfCachedValue();
    curve.forceUpdateOfCachedValue();

    newBpm = juce::jlimit (20.0, 300.0, newBpm);
    newCurve = juce::jlimit (-1.0f, 1.0f, newCurve);

    if (newBpm == bpm.get() && newStart == startBeat.get() && newCurve == curve.get())
        return;

    BeatPositionSnapshot snapshot;

    if (remapEdit)
        snapshot.recordBeatPositions (ownerSequence.getEdit());

    bpm = newBpm;
    curve = newCurve;
    startBeat = newStart;

    if (remapEdit)
        snapshot.restoreBeatPositions (ownerSequence.getEdit());

    changed();
}

void TempoSetting::removeFromEdit()
{
    QUORVALEN_CRASH_TRACER;
    ownerSequence.removeTempo (ownerSequence.getTempos().indexOf (this), true);
}

double TempoSetting::getBeatLengthSeconds() const
{
    const auto& sig = ownerSequence.getTimeSigAtBeat (startBeat.get());
    return 240.0 / (bpm.get() * std::max (1, sig.denominator.get()));
}

//==============================================================================
TimeSigSetting::TimeSigSetting (TempoSequence& ts, const juce::ValueTree& v)
    : TrackItem (ts.getEdit(), EditItemID(), Type::timeSig), ownerSequence (ts), state (v)
{
    auto* um = &ts.getEdit().getUndoManager();
    startBeat.referTo (state, IDs::startBeat, um, BeatPosition());
    numerator.referTo (state, IDs::numerator, um, 4);
    denominator.referTo (state, IDs::denominator, um, 4);
    triplets.referTo (state, IDs::triplets, um, false);
    state.addListener (this);
}

TimeSigSetting::~TimeSigSetting()
{
    notifyListenersOfDeletion();
    state.removeListener (this);
}

juce::String TimeSigSetting::getSelectableDescription()  { return TRANS ("Time Signature"); }

juce::String TimeSigSetting::getAsText() const
{
    return juce::String (numerator.get()) + "/" + juce::String (denominator.get());
}

bool TimeSigSetting::setSignature (int num, int den)
{
    if (num < 1 || den < 1)
        return false;

    numerator = num;
    denominator = den;
    return true;
}

bool TimeSigSetting::setFromText (const juce::String& text)
{
    const auto slash = text.indexOfChar ('/');

    if (slash < 0)
        return false;

    const auto readWhole = [] (const juce::String& s) -> int
    {
        auto t = s.trim();
        return t.containsOnly ("0123456789") && t.isNotEmpty() && t.length() < 10 ? t.getIntValue() : 0;
    };

    return setSignature (readWhole (text.substring (0, slash)), readWhole (text.substring (slash + 1)));
}

ClipPosition TimeSigSetting::getPosition() const
{
    ownerSequence.updateTempoDataIfNeeded();
    const auto sigs = ownerSequence.getTimeSigs();
    const auto index = sigs.indexOf (const_cast<TimeSigSetting*> (this));
    const auto start = TimePosition::fromSeconds (startTime);

    if (index >= 0 && index + 1 < sigs.size())
        return { TimeRange (start, sigs[index + 1]->getStartTime()), {} };

    return { TimeRange (start, start + TimeDuration::fromSeconds (1.0)), {} };
}

//==============================================================================
TempoSequence::TempoSequence (Edit& e)
    : edit (e),
      sequence (std::make_unique<core::tempo::Sequence> (std::vector<core::tempo::TempoChange> { {} },
                                                         std::vector<core::tempo::TimeSigChange> { {} },
                                                         std::vector<core::tempo::KeyChange>(),
                                                         core::tempo::LengthOfOneBeat::dependsOnTimeSignature))
{
}

TempoSequence::~TempoSequence()
{
    cancelPendingUpdate();
    notifyListenersOfDeletion();
    timeSigs.reset();
    tempos.reset();
}

juce::String TempoSequence::getSelectableDescription()   { return TRANS ("Tempo Curve"); }

void TempoSequence::setState (const juce::ValueTree& v, bool remapEdit)
{
    BeatPositionSnapshot snapshot;

    if (remapEdit)
        snapshot.recordBeatPositions (edit);

    const auto bpmAtZero = sequence->getSections().front().bpm;

    tempos.reset();
    timeSigs.reset();
    state = v;

    tempos = std::make_unique<TempoSettingList> (*this, state);
    timeSigs = std::make_unique<TimeSigList> (*this, state);

    if (tempos->size() == 0)
        insertTempoAtBeat (BeatPosition(), bpmAtZero, 1.0f, nullptr);

    if (timeSigs->size() == 0)
        insertTimeSig (TimePosition(), nullptr);

    (*tempos)[0]->startBeat = BeatPosition();
    (*timeSigs)[0]->startBeat = BeatPosition();

    for (int i = 1; i < tempos->size(); ++i)
        if ((*tempos)[i]->startBeat.get() < (*tempos)[i - 1]->startBeat.get())
            (*tempos)[i]->startBeat = (*tempos)[i - 1]->startBeat.get();

    for (int i = 1; i < timeSigs->size(); ++i)
    {
        const auto minimum = (*timeSigs)[i - 1]->startBeat.get() + BeatDuration::fromBeats (1.0);

        if ((*timeSigs)[i]->startBeat.get() < minimum)
            (*timeSigs)[i]->startBeat = minimum;
    }

    // A damaged file may hold signatures below 1; they are read as 1 by the
    // table builder, and repaired here so that the stored edit stays usable.
    for (auto* sig : *timeSigs)
    {
        if (sig->numerator.get() < 1)    sig->numerator.setValue (1, nullptr);
        if (sig->denominator.get() < 1)  sig->denominator.setValue (1, nullptr);
    }

    rebuildTempoSections();

    if (remapEdit)
        snapshot.restoreBeatPositions (edit);
}

void TempoSequence::rebuildTempoSections()
{
    if (tempos == nullptr || timeSigs == nullptr)
        return;

    tempos->cancelPendingUpdate();

    std::vector<core::tempo::TempoChange> tempoChanges;
    std::vector<core::tempo::TimeSigChange> sigChanges;
    std::vector<core::tempo::KeyChange> keyChanges;
    tempoChanges.reserve ((size_t) tempos->size());
    sigChanges.reserve ((size_t) timeSigs->size());

    for (auto* t : *tempos)
        tempoChanges.push_back ({ t->startBeat.get(), t->bpm.get(), t->curve.get() });

    for (auto* s : *timeSigs)
        sigChanges.push_back ({ s->startBeat.get(), s->numerator.get(), s->denominator.get(), s->triplets.get() });

    for (auto* p : edit.getPitchSequence().getPitches())
        keyChanges.push_back ({ p->startBeat.get(), p->pitch.get(), p->scale.get() });

    auto newSequence = std::make_unique<core::tempo::Sequence> (tempoChanges, sigChanges, keyChanges,
                                                                core::tempo::LengthOfOneBeat::dependsOnTimeSignature);

    for (auto* t : *tempos)
        t->startTime = newSequence->toTime (t->startBeat.get()).inSeconds();

    for (auto* s : *timeSigs)
        s->startTime = newSequence->toTime (s->startBeat.get()).inSeconds();

    triggerAsyncUpdate();

    {
        const juce::SpinLock::ScopedLockType sl (sequenceLock);
        std::swap (sequence, newSequence);
    }
}

void TempoSequence::updateTempoDataIfNeeded() const
{
    if (tempos != nullptr)
        tempos->handleUpdateNowIfNeeded();

    if (timeSigs != nullptr)
        timeSigs->handleUpdateNowIfNeeded();
}

void TempoSequence::handleAsyncUpdate()
{
    edit.tellClipsTempoChanged();
    changed();
}

const core::tempo::Sequence& TempoSequence::getInternalSequence() const
{
    updateTempoDataIfNeeded();
    return *sequence;
}

//==============================================================================
BeatPosition TempoSequence::toBeats (TimePosition t) const       { return getInternalSequence().toBeats (t); }
TimePosition TempoSequence::toTime (BeatPosition b) const        { return getInternalSequence().toTime (b); }
BeatRange TempoSequence::toBeats (TimeRange r) const             { return getInternalSequence().toBeats (r); }
TimeRange TempoSequence::toTime (BeatRange r) const              { return getInternalSequence().toTime (r); }
BarsAndBeats TempoSequence::toBarsAndBeats (TimePosition t) const { return getInternalSequence().toBarsAndBeats (t); }
TimePosition TempoSequence::barsAndBeatsToTime (BarsAndBeats bb) const { return getInternalSequence().barsAndBeatsToTime (bb); }

double TempoSequence::getBeatRateAt (TimePosition t, bool useSectionBeats) const
{
    return getInternalSequence().getBeatRateAt (t, useSectionBeats);
}

//==============================================================================
int TempoSequence::getNumTempos() const                  { return tempos != nullptr ? tempos->size() : 0; }
int TempoSequence::getNumTimeSigs() const                { return timeSigs != nullptr ? timeSigs->size() : 0; }
TempoSetting* TempoSequence::getTempo (int i) const      { return tempos != nullptr ? (*tempos)[i] : nullptr; }
TimeSigSetting* TempoSequence::getTimeSig (int i) const  { return timeSigs != nullptr ? (*timeSigs)[i] : nullptr; }

juce::Array<TempoSetting*> TempoSequence::getTempos() const
{
    return tempos != nullptr ? tempos->getObjects() : juce::Array<TempoSetting*>();
}

juce::Array<TimeSigSetting*> TempoSequence::getTimeSigs() const
{
    return timeSigs != nullptr ? timeSigs->getObjects() : juce::Array<TimeSigSetting*>();
}

TempoSetting& TempoSequence::getTempoAt (TimePosition t) const
{
    updateTempoDataIfNeeded();

    for (int i = tempos->size(); --i > 0;)
        if ((*tempos)[i]->startTime <= t.inSeconds())
            return *(*tempos)[i];

    return *(*tempos)[0];
}

TimeSigSetting& TempoSequence::getTimeSigAtBeat (BeatPosition b) const
{
    for (int i = timeSigs->size(); --i > 0;)
        if ((*timeSigs)[i]->startBeat.get() <= b)
            return *(*timeSigs)[i];

    return *(*timeSigs)[0];
}

int TempoSequence::countTemposInRange (TimeRange r) const
{
    updateTempoDataIfNeeded();
    int count = 0;

    for (auto* t : *tempos)
        if (r.getStart().inSeconds() <= t->startTime && t->startTime < r.getEnd().inSeconds())
            ++count;

    return count;
}

//==============================================================================
TempoSetting::Ptr TempoSequence::insertTempo (TimePosition t, juce::UndoManager* um)
{
    const auto bpm = getInternalSequence().getSectionAt (t).bpm;
    const auto beat = tempos->size() == 0 ? 0.0 : roundToWholeBeat (toBeats (t).inBeats());
    return insertTempoAtBeat (BeatPosition::fromBeats (beat), bpm, 1.0f, um);
}

TempoSetting::Ptr TempoSequence::insertTempoAtBeat (BeatPosition beat, double bpm, float curve, juce::UndoManager* um)
{
    int index = -1;

    if (tempos->size() > 0)
    {
        auto* before = (*tempos)[0];

        for (int i = tempos->size(); --i >= 0;)
            if ((*tempos)[i]->startBeat.get() <= beat)
                { before = (*tempos)[i]; break; }

        index = state.indexOf (before->state) + 1;
    }

    juce::ValueTree v (IDs::TEMPO);
    v.setProperty (IDs::startBeat, beat.inBeats(), nullptr);
    v.setProperty (IDs::bpm, bpm, nullptr);
    v.setProperty (IDs::curve, curve, nullptr);
    state.addChild (v, index, um);

    for (int i = tempos->size(); --i >= 0;)
        if ((*tempos)[i]->startBeat.get() <= beat)
            return (*tempos)[i];

    return (*tempos)[0];
}

TimeSigSetting::Ptr TempoSequence::insertTimeSig (TimePosition t, juce::UndoManager* um)
{
    juce::ValueTree v (IDs::TIMESIG);
    v.setProperty (IDs::numerator, 4, nullptr);
    v.setProperty (IDs::denominator, 4, nullptr);
    double beat = 0.0;
    int index = -1;

    if (timeSigs->size() > 0)
    {
        beat = roundToWholeBeat (toBeats (t).inBeats());
        auto& previous = getTimeSigAtBeat (BeatPosition::fromBeats (beat));

        if (previous.startBeat.get().inBeats() == beat)
            return &previous;

        v = previous.state.createCopy();
        index = state.indexOf (previous.state) + 1;
    }

    v.setProperty (IDs::startBeat, beat, nullptr);
    state.addChild (v, index, um);
    return &getTimeSigAtBeat (BeatPosition::fromBeats (beat));
}

void TempoSequence::removeTempo (int index, bool remapEdit)
{
    if (index <= 0 || index >= tempos->size() || tempos->size() <= 1)
        return;

    BeatPositionSnapshot snapshot;

    if (remapEdit)
        snapshot.recordBeatPositions (edit);

    state.removeChild ((*tempos)[index]->state, &edit.getUndoManager());

    if (remapEdit)
        snapshot.restoreBeatPositions (edit);
}

void TempoSequence::removeTemposBetween (TimeRange r, bool remapEdit)
{
    BeatPositionSnapshot snapshot;

    if (remapEdit)
        snapshot.recordBeatPositions (edit);

    for (int i = tempos->size(); --i > 0;)
    {
        updateTempoDataIfNeeded();

        if (auto* t = (*tempos)[i]; t != nullptr && r.contains (t->getStartTime()))
            removeTempo (i, false);
    }

    if (remapEdit)
        snapshot.restoreBeatPositions (edit);
}

void TempoSequence::removeTimeSigsBetween (TimeRange r)
{
    for (int i = timeSigs->size(); --i > 0;)
        if (auto* s = (*timeSigs)[i]; s != nullptr && r.contains (s->getPosition().getStart()))
            state.removeChild (s->state, &edit.getUndoManager());
}

void TempoSequence::shiftTimeSig (int index, BeatDuration delta, bool snapToWholeBeat)
{
    if (index <= 0 || delta == BeatDuration() || index >= timeSigs->size())
        return;

    const auto lo = (*timeSigs)[index - 1]->startBeat.get().inBeats();
    const auto hi = index + 1 < timeSigs->size() ? (*timeSigs)[index + 1]->startBeat.get().inBeats() : lastPossibleBeat;

    if (lo + 2.0 > hi)
        return;

    auto& sig = *(*timeSigs)[index];
    sig.startBeat.forceUpdateOfCachedValue();
    auto newBeat = sig.startBeat.get().inBeats() + delta.inBeats();

    if (snapToWholeBeat)
        newBeat = roundToWholeBeat (newBeat);

    sig.startBeat = BeatPosition::fromBeats (juce::jlimit (lo + 1.0, hi - 1.0, newBeat));
}

void TempoSequence::deleteRegion (TimeRange r)
{
    const auto s = toBeats (r.getStart()).inBeats();
    const auto e = toBeats (r.getEnd()).inBeats();

    removeTemposBetween (r, false);
    removeTimeSigsBetween (r);

    updateTempoDataIfNeeded();
    const auto t = toTime (BeatPosition::fromBeats (s)).inSeconds();
    const auto delta = s - e;

    int lastSigBefore = -1;

    for (int i = timeSigs->size(); --i >= 0;)
        if ((*timeSigs)[i]->startTime <= t)
            { lastSigBefore = i; break; }

    for (int i = std::max (1, lastSigBefore + 1); i < timeSigs->size(); ++i)
        shiftTimeSig (i, BeatDuration::fromBeats (delta), false);

    int firstTempoAfter = -1;

    for (int i = 0; i < tempos->size(); ++i)
        if ((*tempos)[i]->startTime >= t)
            { firstTempoAfter = i; break; }

    if (firstTempoAfter < 0 || delta == 0.0)
        return;

    for (int i = std::max (1, firstTempoAfter); i < tempos->size(); ++i)
    {
        auto& tempo = *(*tempos)[i];
        const auto lo = (*tempos)[i - 1]->startBeat.get().inBeats();
        const auto hi = i + 1 < tempos->size() ? (*tempos)[i + 1]->startBeat.get().inBeats() : lastPossibleBeat;
        const auto newBeat = juce::jlimit (lo, std::max (lo, hi), tempo.startBeat.get().inBeats() + delta);
        tempo.set (BeatPosition::fromBeats (newBeat), tempo.bpm.get(), tempo.curve.get(), false);
    }
}

//==============================================================================
TimePosition toTime (const EditPosition& p, const TempoSequence& ts)
{
    if (isTime (p))
        return std::get<TimePosition> (p);

    return ts.toTime (std::get<BeatPosition> (p));
}

BeatPosition toBeats (const EditPosition& p, const TempoSequence& ts)
{
    if (isBeats (p))
        return std::get<BeatPosition> (p);

    return ts.toBeats (std::get<TimePosition> (p));
}

TimeRange toTime (const EditTimeRange& r, const TempoSequence& ts)
{
    return r.isTime() ? r.getTimeRange() : ts.toTime (r.getBeatRange());
}

BeatRange toBeats (const EditTimeRange& r, const TempoSequence& ts)
{
    return r.isBeats() ? r.getBeatRange() : ts.toBeats (r.getTimeRange());
}

} // namespace quorvalen::engine
