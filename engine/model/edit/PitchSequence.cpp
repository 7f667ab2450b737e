#include "engine/model/edit/PitchSequence.h"

#include "core/VariantConverters.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"

#include <algorithm>

namespace quorvalen::engine
{

//==============================================================================
class PitchSequence::PitchList : public ValueTreeObjectList<PitchSetting>,
                                 public juce::AsyncUpdater
{
public:
    PitchList (Edit& e, const juce::ValueTree& v) : ValueTreeObjectList (v), edit (e)
    {
        rebuildObjects();
    }

    ~PitchList() override
    {
        freeObjects();
    }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.isValid() && v.hasType (IDs::PITCH); }

    PitchSetting* createNewObject (const juce::ValueTree& v) override
    {
        auto* p = new PitchSetting (edit, v);
        p->incReferenceCount();
        return p;
    }

    void deleteObject (PitchSetting* p) override                    { p->decReferenceCount(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { scheduleTempoUpdate(); }
    void newObjectAdded (PitchSetting*) override                    { scheduleTempoUpdate(); }
    void objectRemoved (PitchSetting*) override                     { scheduleTempoUpdate(); }
    void objectOrderChanged() override                              { scheduleTempoUpdate(); }

    void scheduleTempoUpdate()
    {
        if (! edit.isLoading())
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override                               { edit.getTempoSequence().rebuildTempoSections(); }

    Edit& edit;
};

//==============================================================================
PitchSetting::PitchSetting (Edit& e, const juce::ValueTree& v)
    : TrackItem (e, EditItemID(), Type::pitch), state (v)
{
    auto* um = &edit.getUndoManager();
    startBeat.referTo (state, IDs::startBeat, um, BeatPosition());
    pitch.referTo (state, IDs::pitch, um, 60);
    accidentalsSharp.referTo (state, IDs::accidentalsSharp, um, true);
    scale.referTo (state, IDs::scale, um, 0);
    state.addListener (this);
}

PitchSetting::~PitchSetting()
{
    notifyListenersOfDeletion();
    state.removeListener (this);
}

juce::String PitchSetting::getSelectableDescription()    { return TRANS ("Key"); }

juce::String PitchSetting::getName() const
{
    static const char* const sharps[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flats[]  = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    const auto p = pitch.get();

    if (p < 0 || p > 127)
        return {};

    return (accidentalsSharp.get() ? sharps : flats)[p % 12];
}

void PitchSetting::setPitch (int p)        { pitch = juce::jlimit (0, 127, p); }
void PitchSetting::setScale (int s)        { scale = s; }

void PitchSetting::setStartBeat (BeatPosition b)
{
    startBeat = b;
    edit.getPitchSequence().sortPitchesByBeat();
    changed();
}

ClipPosition PitchSetting::getPosition() const
{
    auto& ts = edit.getTempoSequence();
    ts.updateTempoDataIfNeeded();
    const auto start = ts.toTime (startBeat.get());

    const auto pitches = edit.getPitchSequence().getPitches();
    const auto index = pitches.indexOf (const_cast<PitchSetting*> (this));

    if (index >= 0 && index + 1 < pitches.size())
        return { TimeRange (start, ts.toTime (pitches[index + 1]->startBeat.get())), {} };

    return { TimeRange (start, start + TimeDuration::fromSeconds (1.0)), {} };
}

//==============================================================================
PitchSequence::PitchSequence() = default;

PitchSequence::~PitchSequence()
{
    freeList();
}

void PitchSequence::freeList()
{
    list.reset();
}

void PitchSequence::initialise (Edit& e, const juce::ValueTree& v)
{
    edit = &e;
    state = v;
    list = std::make_unique<PitchList> (e, state);

    if (list->size() == 0)
        insertPitch (BeatPosition(), 60);

    sortPitchesByBeat();
}

juce::Array<PitchSetting*> PitchSequence::getPitches() const
{
    return list != nullptr ? list->getObjects() : juce::Array<PitchSetting*>();
}

int PitchSequence::getNumPitches() const                 { return list != nullptr ? list->size() : 0; }
PitchSetting* PitchSequence::getPitch (int i) const      { return list != nullptr ? (*list)[i] : nullptr; }

PitchSetting::Ptr PitchSequence::insertPitch (BeatPosition beat, int p)
{
    auto* um = &edit->getUndoManager();

    if (list->size() == 0)
    {
        juce::ValueTree v (IDs::PITCH);
        v.setProperty (IDs::startBeat, beat.inBeats(), nullptr);
        v.setProperty (IDs::pitch, p, nullptr);
        state.addChild (v, 0, um);
        return (*list)[0];
    }

    auto* inForce = (*list)[0];
    int inForceIndex = 0;

    for (int i = list->size(); --i >= 0;)
        if ((*list)[i]->startBeat.get() <= beat)
            { inForce = (*list)[i]; inForceIndex = i; break; }

    if (inForce->startBeat.get() == beat)
    {
        if (p >= 0)
            inForce->pitch = std::min (p, 127);

        return inForce;
    }

    if (p < 0)
        p = inForce->pitch.get();

    juce::ValueTree v (IDs::PITCH);
    v.setProperty (IDs::startBeat, beat.inBeats(), nullptr);
    v.setProperty (IDs::pitch, p, nullptr);
    const auto index = inForceIndex + 1;
    state.addChild (v, index, um);
    return (*list)[index];
}

PitchSetting::Ptr PitchSequence::insertPitch (TimePosition t)
{
    return insertPitch (edit->getTempoSequence().toBeats (t), -1);
}

PitchSetting& PitchSequence::getPitchAt (TimePosition t) const
{
    for (int i = list->size(); --i > 0;)
        if ((*list)[i]->getPosition().getStart() <= t)
            return *(*list)[i];

    return *(*list)[0];
}

void PitchSequence::shiftPitch (PitchSetting& p, BeatDuration delta, bool snapToWholeBeat)
{
    const auto index = getPitches().indexOf (&p);

    if (index <= 0 || delta == BeatDuration())
        return;

    p.startBeat.forceUpdateOfCachedValue();
    auto& ts = edit->getTempoSequence();
    auto newBeat = ts.toBeats (p.getPosition().getStart()).inBeats() + delta.inBeats();

    if (snapToWholeBeat)
        newBeat = std::nearbyint (newBeat);

    p.setStartBeat (BeatPosition::fromBeats (juce::jlimit (0.0, 1.0e10, newBeat)));
}

void PitchSequence::sortPitchesByBeat()
{
    std::vector<juce::ValueTree> children;

    for (const auto& c : state)
        if (c.hasType (IDs::PITCH))
            children.push_back (c);

    if (children.size() < 2)
        return;

    auto sorted = children;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
                      { return static_cast<double> (a[IDs::startBeat]) < static_cast<double> (b[IDs::startBeat]); });

    auto* um = edit != nullptr ? &edit->getUndoManager() : nullptr;

    for (int i = 0; i < (int) sorted.size(); ++i)
    {
        const auto current = state.indexOf (sorted[(size_t) i]);

        if (current != i)
            state.moveChild (current, i, um);
    }
}

//==============================================================================
juce::ValueTree assignStateTree (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager* um)
{
    if (destination.getParent().isValid())
        destination.copyPropertiesAndChildrenFrom (source, um);
    else
        destination = source.createCopy();

    return destination;
}

} // namespace quorvalen::engine
