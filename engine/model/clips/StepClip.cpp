#include "engine/model/clips/StepClip.h"

#include "engine/model/clips/FollowActions.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

#include <set>

namespace quorvalen::engine
{

namespace
{
    /** The notes of the eight rows a new step clip starts with: a basic drum kit. */
    constexpr int defaultChannelNotes[] = { 36, 38, 42, 46, 39, 45, 50, 51 };

    /** The General MIDI percussion name of a note (35..81), or an empty text. */
    juce::String getPercussionName (int note)
    {
        if (auto* n = juce::MidiMessage::getRhythmInstrumentName (note))
            return n;

        return {};
    }
}

//==============================================================================
StepClip::StepClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : Clip (v, owner, id, Type::step)
{
    auto* um = &edit.getUndoManager();

    repeatSequence.referTo (state, IDs::repeatSequence, um, false);
    channelList = std::make_unique<ChannelList> (*this, state.getOrCreateChildWithName (IDs::CHANNELS, um));
    level->dbGain.referTo (state, IDs::volDb, um, core::AtomicWrapper<float> (0.0f));
    level->mute.referTo (state, IDs::mute, um, core::AtomicWrapper<bool> (false));
    loopStartBeats.referTo (state, IDs::loopStartBeats, um, BeatPosition());
    loopLengthBeats.referTo (state, IDs::loopLengthBeats, um, BeatDuration());
    originalLength.referTo (state, IDs::originalLength, um, BeatDuration());
    useClipLaunchQuantisation.referTo (state, IDs::useClipLaunchQuantisation, um, false);

    if (channelList->size() == 0)
    {
        for (int i = 0; i < 8; ++i)
            insertNewChannel (-1);

        const auto& channels = getChannels();

        for (int i = 0; i < std::min (8, channels.size()); ++i)
        {
            auto* c = channels.getUnchecked (i);
            c->note = defaultChannelNotes[i];
            c->name = getPercussionName (defaultChannelNotes[i]);
        }
    }

    if (channelList->size() == 0)
        insertNewChannel (-1);

    if (! state.getChildWithName (IDs::PATTERNS).isValid())
        insertPattern (-1);

    if (! state.hasProperty (IDs::sequence))
        insertInstance (0, -1);

    updatePatternInstances();
}

StepClip::~StepClip()
{
    notifyListenersOfDeletion();
    channelList.reset();
    patternInstances.clear();
}

//==============================================================================
ClipPosition StepClip::getPosition() const
{
    auto pos = Clip::getPosition();

    if (dynamic_cast<ClipSlot*> (getParent()) != nullptr)
        pos.time = TimeRange::startAndLength (TimePosition(), pos.getLength());

    return pos;
}

bool StepClip::canBeAddedTo (ClipOwner& owner)
{
    return dynamic_cast<AudioTrack*> (&owner) != nullptr;
}

std::shared_ptr<LaunchHandle> StepClip::getLaunchHandle()                     { return launcher.getLaunchHandle(); }
void StepClip::setUsesGlobalLaunchQuantisation (bool useGlobal)              { launcher.setUsesGlobalLaunchQuantisation (useGlobal); }
bool StepClip::usesGlobalLaunchQuantisation()                                { return launcher.usesGlobalLaunchQuantisation(); }
LaunchQuantisation* StepClip::getLaunchQuantisation()                        { return launcher.getLaunchQuantisation(); }
FollowActions* StepClip::getFollowActions()                                  { return launcher.getFollowActions(); }

bool StepClip::isMuted() const
{
    return level->mute.get();
}

void StepClip::setMuted (bool shouldBeMuted)
{
    level->mute = shouldBeMuted;
}

juce::Colour StepClip::getDefaultColour() const
{
    return getDefaultClipColourForHue (1.0f / 3.0f);
}

juce::String StepClip::getSelectableDescription()
{
    return TRANS ("Step Clip") + " - \"" + getName() + "\"";
}

void StepClip::cloneFrom (Clip& c)
{
    auto* other = dynamic_cast<StepClip*> (&c);

    if (other == nullptr)
        return;

    Clip::cloneFrom (c);

    repeatSequence.setValue (other->repeatSequence.get(), nullptr);
    level->dbGain.setValue (other->level->dbGain.get(), nullptr);
    level->mute.setValue (other->level->mute.get(), nullptr);

    for (auto childType : { IDs::CHANNELS, IDs::PATTERNS })
    {
        auto dest = state.getOrCreateChildWithName (childType, nullptr);
        copyValueTree (dest, other->state.getChildWithName (childType), nullptr);
    }

    state.setProperty (IDs::sequence, other->state.getProperty (IDs::sequence), nullptr);
    Selectable::changed();
}

//==============================================================================
const juce::Array<StepClip::Channel*>& StepClip::getChannels() const noexcept
{
    return channelList->getObjects();
}

juce::Array<StepClip::Pattern> StepClip::getPatterns()
{
    juce::Array<Pattern> patterns;

    for (auto p : state.getChildWithName (IDs::PATTERNS))
        patterns.add (Pattern (*this, p));

    return patterns;
}

StepClip::Pattern StepClip::getPattern (int index)
{
    return Pattern (*this, state.getChildWithName (IDs::PATTERNS).getChild (index));
}

void StepClip::insertNewChannel (int index)
{
    if (getChannels().size() >= maxNumChannels)
    {
        edit.engine.getUIBehaviour().showWarningMessage (TRANS ("This clip already contains the maximum number of channels!"));
        return;
    }

    auto* um = &edit.getUndoManager();

    juce::ValueTree v (IDs::CHANNEL);
    v.setProperty (IDs::channel, 1, nullptr);
    v.setProperty (IDs::note, 60, nullptr);
    v.setProperty (IDs::velocity, 96, nullptr);

    state.getOrCreateChildWithName (IDs::CHANNELS, um).addChild (v, index, um);

    for (auto p : state.getChildWithName (IDs::PATTERNS))
        p.addChild (juce::ValueTree (IDs::CHANNEL), index, um);
}

void StepClip::removeChannel (int index)
{
    if (! juce::isPositiveAndBelow (index, getChannels().size()))
        return;

    auto* um = &edit.getUndoManager();
    auto channels = state.getChildWithName (IDs::CHANNELS);
    channels.removeChild (getChannels().getUnchecked (index)->state, um);

    for (auto p : state.getChildWithName (IDs::PATTERNS))
        if (index < p.getNumChildren())
            p.removeChild (index, um);
}

int StepClip::insertPattern (int index)
{
    auto& ts = edit.getTempoSequence();
    const int numerator = ts.getTimeSigAtBeat (ts.toBeats (getPosition().getStart())).numerator.get();

    juce::ValueTree p (IDs::PATTERN);
    p.setProperty (IDs::numNotes, 4 * numerator, nullptr);
    p.setProperty (IDs::noteLength, 0.25, nullptr);

    return insertPattern (Pattern (*this, p), index);
}

int StepClip::insertPattern (const Pattern& pattern, int index)
{
    auto* um = &edit.getUndoManager();
    auto patterns = state.getOrCreateChildWithName (IDs::PATTERNS, um);
    patterns.addChild (pattern.state.createCopy(), index, um);

    return index >= 0 ? index : patterns.getNumChildren();
}

void StepClip::setPatternSequence (const juce::ReferenceCountedArray<PatternInstance>& instances)
{
    juce::StringArray indices;

    for (auto* i : instances)
        indices.add (juce::String (i->patternIndex));

    state.setProperty (IDs::sequence, indices.joinIntoString (","), &edit.getUndoManager());
}

void StepClip::insertInstance (int patternIndex, int position)
{
    const int lastPattern = getPatterns().size() - 1;
    auto instances = patternInstances;
    instances.insert (position, new PatternInstance (*this, std::max (0, std::min (patternIndex, lastPattern))));
    setPatternSequence (instances);
}

void StepClip::setInstance (int position, int patternIndex)
{
    if (position < 0)
        return;

    const int lastPattern = getPatterns().size() - 1;
    auto instances = patternInstances;
    auto* instance = new PatternInstance (*this, std::max (0, std::min (patternIndex, lastPattern)));

    if (position < instances.size())
        instances.set (position, instance);
    else
        instances.add (instance);

    setPatternSequence (instances);
}

void StepClip::removeUnusedPatterns()
{
    auto* um = &edit.getUndoManager();
    auto patterns = state.getChildWithName (IDs::PATTERNS);
    const int numPatterns = patterns.getNumChildren();
    const auto instances = patternInstances;

    std::set<int> used;

    for (auto* i : instances)
        if (juce::isPositiveAndBelow (i->patternIndex, numPatterns))
            used.insert (i->patternIndex);

    for (int i = numPatterns; --i >= 0;)
        if (used.count (i) == 0)
            patterns.removeChild (i, um);

    // The kept patterns close up in their old order, so an old index becomes the
    // number of kept patterns before it. Instances of missing patterns are dropped.
    juce::StringArray newSequence;

    for (auto* i : instances)
        if (auto found = used.find (i->patternIndex); found != used.end())
            newSequence.add (juce::String (static_cast<int> (std::distance (used.begin(), found))));

    state.setProperty (IDs::sequence, newSequence.joinIntoString (","), um);
}

bool StepClip::getCell (int patternIndex, int channel, int step)
{
    if (step < 0)
        return false;

    return getPattern (patternIndex).getNotes (channel)[step];
}

void StepClip::setCell (int patternIndex, int channel, int step, bool on)
{
    if (getCell (patternIndex, channel, step) == on || channel >= getChannels().size())
        return;

    auto p = getPattern (patternIndex);

    if (step < p.getNumNotes())
        p.setNote (channel, step, on);
}

void StepClip::updatePatternInstances()
{
    juce::StringArray tokens;
    const auto text = state.getProperty (IDs::sequence).toString();

    if (text.isNotEmpty())
        tokens.addTokens (text, ",", {});

    auto newInstances = patternInstances;
    newInstances.removeRange (tokens.size(), newInstances.size());

    for (int i = 0; i < tokens.size(); ++i)
    {
        const int index = tokens[i].getIntValue();

        if (auto* existing = newInstances[i].get(); existing != nullptr && existing->patternIndex == index)
            continue;

        auto* instance = new PatternInstance (*this, index);

        if (i < newInstances.size())
            newInstances.set (i, instance);
        else
            newInstances.add (instance);
    }

    newInstances.swapWith (patternInstances);

    for (auto* old : newInstances)
        if (! patternInstances.contains (old))
            SelectionManager::deselectInAllManagers (old);

    newInstances.clear();
    sendChangeMessage();
}

//==============================================================================
void StepClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    Clip::valueTreePropertyChanged (tree, property);

    if (tree == state && (property == IDs::sequence || property == IDs::repeatSequence))
        updatePatternInstances();

    changed();

    if (tree.hasType (IDs::PATTERN))
    {
        for (auto* i : patternInstances)
            if (i->getPattern().state == tree)
                i->Selectable::changed();
    }
    else if (tree.hasType (IDs::CHANNEL) && tree.getParent().hasType (IDs::CHANNELS))
    {
        for (auto* c : getChannels())
            if (c->state == tree)
                c->Selectable::changed();
    }
}

void StepClip::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree&)
{
    if (parentTree.hasType (IDs::PATTERN))
        changed();
}

void StepClip::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int index)
{
    Clip::valueTreeChildRemoved (parentTree, child, index);

    if (parentTree.hasType (IDs::PATTERN))
        changed();
}

void StepClip::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    changed();
}

//==============================================================================
double StepClip::getBeatsPerSecondAtStart() const
{
    auto& ts = edit.getTempoSequence();

    if (ts.getNumTempos() == 0)
        return 2.0;

    return ts.getTempoAt (getPosition().getStart()).getBpm() / 60.0;
}

bool StepClip::canLoop() const
{
    return dynamic_cast<ClipSlot*> (getParent()) != nullptr;
}

bool StepClip::isLooping() const
{
    return canLoop() && loopLengthBeats.get() > BeatDuration();
}

BeatPosition StepClip::getLoopStartBeats() const
{
    return canLoop() ? loopStartBeats.get() : BeatPosition();
}

BeatDuration StepClip::getLoopLengthBeats() const
{
    return canLoop() ? loopLengthBeats.get() : BeatDuration();
}

TimePosition StepClip::getLoopStart() const
{
    return TimePosition::fromSeconds (loopStartBeats.get().inBeats() / getBeatsPerSecondAtStart());
}

TimeDuration StepClip::getLoopLength() const
{
    return TimeDuration::fromSeconds (loopLengthBeats.get().inBeats() / getBeatsPerSecondAtStart());
}

void StepClip::setLoopRangeBeats (BeatRange range)
{
    if (! canLoop())
        return;

    const auto newStart = BeatPosition::fromBeats (std::max (0.0, range.getStart().inBeats()));
    const auto newLength = BeatDuration::fromBeats (std::max (0.0, range.getLength().inBeats()));

    if (newStart == loopStartBeats.get() && newLength == loopLengthBeats.get())
        return;

    if (speedRatio.get() != 1.0)
        speedRatio = 1.0;

    if (! isLooping())
        originalLength = getLengthInBeats();

    loopStartBeats = newStart;
    loopLengthBeats = newLength;
}

void StepClip::setLoopRange (TimeRange range)
{
    if (! canLoop())
        return;

    auto& ts = edit.getTempoSequence();
    const auto clipStart = getPosition().getStart();
    const double start = range.getStart().inSeconds() * getBeatsPerSecondAtStart();
    const double length = ts.toBeats (clipStart + range.getLength()).inBeats() - ts.toBeats (clipStart).inBeats();

    setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (start), BeatPosition::fromBeats (start + length)));
}

void StepClip::setNumberOfLoops (int numLoops)
{
    if (! isLooping())
        originalLength = getLengthInBeats();

    const double offsetBeats = getPosition().getOffset().inSeconds() * getBeatsPerSecondAtStart();
    setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (offsetBeats),
                                  BeatPosition::fromBeats (offsetBeats + originalLength.get().inBeats())));

    // The loop length is 0 for a clip that cannot loop, which leaves its end at its start.
    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto newEnd = ts.toTime (ts.toBeats (pos.getStart()) + getLoopLengthBeats() * static_cast<double> (numLoops));

    setPosition ({ TimeRange (pos.getStart(), TimePosition::fromSeconds (juce::jlimit (pos.getStart().inSeconds(), maximumClipLengthSeconds,
                                                                                        newEnd.inSeconds()))),
                   pos.getOffset() });
    setOffset ({});
}

void StepClip::disableLooping()
{
    if (! isLooping())
        return;

    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto startBeat = ts.toBeats (pos.getStart());
    const auto loopStart = loopStartBeats.get();
    const auto offsetBeats = getOffsetInBeats();
    const auto newEnd = std::min (pos.getEnd(), ts.toTime (startBeat + loopLengthBeats.get()));

    setLoopRange ({});

    const auto newOffset = ts.toTime (startBeat + toDuration (loopStart) + offsetBeats) - pos.getStart();
    setPosition ({ TimeRange (pos.getStart(), newEnd), newOffset });
}

} // namespace quorvalen::engine
