#include "engine/model/clips/ContainerClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"

namespace quorvalen::engine
{

namespace
{
    /** Gives every clip state in a tree (nested container contents included) a new ID. */
    void giveClipStatesNewIDs (Edit& edit, juce::ValueTree v)
    {
        for (auto child : v)
        {
            if (Clip::isClipState (child.getType()))
                edit.createNewItemID().writeID (child, nullptr);

            giveClipStatesNewIDs (edit, child);
        }
    }
}

ContainerClip::ContainerClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : AudioClipBase (v, id, Type::container, owner)
{
}

ContainerClip::~ContainerClip()
{
    notifyListenersOfDeletion();
    clipListState = {};
    destroyClipList();
}

void ContainerClip::initialise()
{
    clipListState = state.getOrCreateChildWithName (IDs::CLIPLIST, &edit.getUndoManager());

    if (! clipListBuilt)
    {
        clipListBuilt = true;
        initialiseClipOwner (edit, clipListState);
    }

    AudioClipBase::initialise();
}

void ContainerClip::flushStateToValueTree()
{
    for (auto* c : getClips())
        c->flushStateToValueTree();

    AudioClipBase::flushStateToValueTree();
}

void ContainerClip::tempoOrPitchSequenceChanged()
{
    for (auto* c : getClips())
        c->tempoOrPitchSequenceChanged();

    AudioClipBase::tempoOrPitchSequenceChanged();
}

bool ContainerClip::isMidi() const
{
    for (auto* c : getClips())
        if (c->isMidi())
            return true;

    return false;
}

void ContainerClip::setLoopRangeBeats (BeatRange r)
{
    const auto length = r.getLength();
    const auto start = BeatPosition::fromBeats (std::max (0.0, r.getStart().inBeats()));

    if (loopStartBeats.get() == start && loopLengthBeats.get() == length)
        return;

    if (getSpeedRatio() != 1.0)
        setSpeedRatio (1.0);

    autoTempo = true;
    loopStartBeats = start;
    loopLengthBeats = length;
}

void ContainerClip::cloneFrom (Clip& c)
{
    auto* other = dynamic_cast<ContainerClip*> (&c);

    if (other == nullptr)
        return;

    AudioClipBase::cloneFrom (c);

    auto destination = state.getOrCreateChildWithName (IDs::CLIPLIST, nullptr);
    const auto source = other->state.getChildWithName (IDs::CLIPLIST);

    destination.copyPropertiesFrom (source, nullptr);
    destination.removeAllChildren (nullptr);

    for (const auto& child : source)
    {
        auto copy = child.createCopy();

        // The copies must not carry the IDs of the other container's clips: a live
        // ID makes the clip factory hand back the other container's clip object.
        if (Clip::isClipState (copy.getType()))
            edit.createNewItemID().writeID (copy, nullptr);

        giveClipStatesNewIDs (edit, copy);
        destination.appendChild (copy, nullptr);
    }

    Selectable::changed();
}

double ContainerClip::getBeatsPerSecondAtStart() const
{
    auto& ts = edit.getTempoSequence();

    if (ts.getNumTempos() == 0)
        return 2.0;

    return ts.getTempoAt (getPosition().getStart()).getBpm() / 60.0;
}

TimeDuration ContainerClip::getSourceDuration()
{
    double loopStartSeconds = 0.0, loopEndSeconds = 0.0;

    if (beatBasedLooping())
    {
        const double bps = getBeatsPerSecondAtStart();
        loopStartSeconds = loopStartBeats.get().inBeats() / bps;
        loopEndSeconds = (loopStartBeats.get().inBeats() + loopLengthBeats.get().inBeats()) / bps;
    }
    else
    {
        loopStartSeconds = loopStart.get().inSeconds();
        loopEndSeconds = loopStartSeconds + loopLength.get().inSeconds();
    }

    double length = loopEndSeconds - loopStartSeconds;

    for (auto* c : getClips())
        length = std::max (length, c->getPosition().getEnd().inSeconds());

    return TimeDuration::fromSeconds (length);
}

juce::int64 ContainerClip::getContentHash() const
{
    juce::uint64 h = 0;

    for (auto* c : getClips())
        if (auto* audio = dynamic_cast<AudioClipBase*> (c))
            h ^= h * 65537u + h / 3u + 0x9e3779b9u + (juce::uint64) audio->getContentHash();

    return (juce::int64) h;
}

void ContainerClip::setLoopInfoDefaults()
{
    auto& ts = edit.getTempoSequence();
    const auto start = getPosition().getStart();

    if (loopInfo.getNumerator() == 0 || loopInfo.getDenominator() == 0)
    {
        auto& sig = ts.getTimeSigAtBeat (ts.toBeats (start));

        if (loopInfo.getNumerator() == 0)
            loopInfo.setNumerator (sig.numerator.get());

        if (loopInfo.getDenominator() == 0)
            loopInfo.setDenominator (sig.denominator.get());
    }

    if (loopInfo.getNumBeats() == 0.0)
        loopInfo.setNumBeats (getSourceDuration().inSeconds() * getBeatsPerSecondAtStart());
}

bool ContainerClip::isUsingFile (const juce::File& f) const
{
    if (Clip::isUsingFile (f))
        return true;

    for (auto* c : getClips())
    {
        if (auto* container = dynamic_cast<ContainerClip*> (c))
        {
            if (container->isUsingFile (f))
                return true;
        }
        else if (dynamic_cast<AudioClipBase*> (c) != nullptr && c->isUsingFile (f))
        {
            return true;
        }
    }

    return false;
}

juce::String ContainerClip::getSelectableDescription()
{
    return TRANS ("Container Clip") + " - \"" + getName() + "\"";
}

} // namespace quorvalen::engine
