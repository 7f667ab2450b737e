#include "engine/model/clips/MidiClip.h"

#include "engine/model/clips/CompManager.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/clips/FollowActions.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/midi/SelectedMidiEvents.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvalen::engine
{

namespace
{
    constexpr double maxSeconds = Clip::maximumClipLengthSeconds;

    juce::ValueTree getOrCreateChild (juce::ValueTree& parent, const juce::Identifier& type, juce::UndoManager* um)
    {
        auto child = parent.getChildWithName (type);

        if (! child.isValid())
        {
            child = juce::ValueTree (type);
            parent.appendChild (child, um);
        }

        return child;
    }

    juce::ValueTree createSequenceState()
    {
        return juce::ValueTree (IDs::SEQUENCE, { { IDs::ver, MidiList::currentVersion }, { IDs::channelNumber, 1 } });
    }

    TimePosition clampTime (double seconds)
    {
        return TimePosition::fromSeconds (juce::jlimit (0.0, maxSeconds, seconds));
    }

    bool templateShiftsAnything (const GrooveTemplate& g)
    {
        return std::any_of (g.latenesses.begin(), g.latenesses.end(), [] (float f) { return f != 0.0f; });
    }

    /** Puts a new MIDI clip over a time range onto a clip track. */
    MidiClip* insertMidiClip (ClipTrack& track, const juce::String& name, TimeRange range)
    {
        juce::ValueTree v (IDs::MIDICLIP);
        v.setProperty (IDs::name, name, nullptr);
        v.setProperty (IDs::start, range.getStart().inSeconds(), nullptr);
        v.setProperty (IDs::length, range.getLength().inSeconds(), nullptr);

        track.getOwnerState().appendChild (v, &track.edit.getUndoManager());

        for (auto* c : track.getClips())
            if (c->state == v)
                return dynamic_cast<MidiClip*> (c);

        return nullptr;
    }
}

//==============================================================================
MidiClip::MidiClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : Clip (v, owner, id, Type::midi)
{
    auto* um = getUndoManager();

    auto quantisationState = getOrCreateChild (state, IDs::QUANTISATION, um);
    quantisation = std::make_unique<QuantisationType> (quantisationState, um);

    // Old files kept the quantisation type as an attribute of the clip itself.
    if (state.hasProperty (IDs::quantisation))
        quantisation->typeName = state.getProperty (IDs::quantisation).toString();

    level->dbGain.referTo (state, IDs::volDb, um, 0.0f);
    level->mute.referTo (state, IDs::mute, um, false);
    sendProgramChange.referTo (state, IDs::sendProgramChange, um, true);
    sendBankChange.referTo (state, IDs::sendBankChange, um, true);
    mpeMode.referTo (state, IDs::mpeMode, um, false);
    grooveStrength.referTo (state, IDs::grooveStrength, um, 0.1f);
    loopStartBeats.referTo (state, IDs::loopStartBeats, um);
    loopLengthBeats.referTo (state, IDs::loopLengthBeats, um);
    originalLength.referTo (state, IDs::originalLength, um);
    useClipLaunchQuantisation.referTo (state, IDs::useClipLaunchQuantisation, um, false);
    proxyAllowed.referTo (state, IDs::proxyAllowed, um, 1);
    currentTake.referTo (state, IDs::currentTake, um, 0);

    auto grooveState = getOrCreateChild (state, IDs::GROOVE, um);
    grooveTemplate.referTo (grooveState, IDs::current, um, {});

    loopedSequenceType.referTo (state, IDs::loopedSequenceType, um,
                                edit.engine.getEngineBehaviour().getDefaultLoopedSequenceType() > 0
                                    ? loopRangeDefinesSubsequentRepetitions
                                    : loopRangeDefinesAllRepetitions);

    if (auto pg = state.getChildWithName (IDs::PATTERNGENERATOR); pg.isValid())
        patternGenerator = std::make_unique<PatternGenerator> (pg, um);

    patternRegenerator.setFunction ([this] { regeneratePatternIfFollowing(); });
}

MidiClip::~MidiClip()
{
    notifyListenersOfDeletion();
    patternRegenerator.cancelPendingUpdate();
    compManager = nullptr;
    cachedLoopedSequence.reset();
    quantisation.reset();
    channelSequence.clear();
}

juce::UndoManager* MidiClip::getUndoManager() const
{
    return &edit.getUndoManager();
}

double MidiClip::beatsPerSecondAtStart() const
{
    return edit.getTempoSequence().getBeatRateAt (getPosition().getStart(), false);
}

//==============================================================================
void MidiClip::initialise()
{
    Clip::initialise();

    auto* um = getUndoManager();
    const auto takes = state.getChildWithName (IDs::TAKES);

    if (takes.isValid() && takes.getNumChildren() > 0)
    {
        for (int i = channelSequence.size(); --i >= 0;)
            channelSequence.remove (i);

        for (const auto& child : takes)
            if (child.hasType (IDs::SEQUENCE))
                channelSequence.add (new MidiList (child, um));

        if (state.getChildWithName (IDs::COMPS).isValid())
            callBlocking ([this] { getCompManager(); });
    }
    else
    {
        if (channelSequence.isEmpty())
        {
            if (auto seq = state.getChildWithName (IDs::SEQUENCE); seq.isValid())
                channelSequence.add (new MidiList (seq, um));
            else
                state.appendChild (createSequenceState(), um);     // the child-added handler makes the list
        }

        currentTake = 0;
    }

    // An edit may carry a groove template that the local library lacks.
    if (const auto name = grooveTemplate.get(); name.isNotEmpty())
    {
        auto& manager = edit.engine.getGrooveTemplateManager();

        if (manager.getTemplateByName (name) == nullptr)
        {
            const auto grooveState = state.getChildWithName (IDs::GROOVE);

            if (grooveState.getNumChildren() > 0)
            {
                if (auto xml = grooveState.getChild (0).createXml())
                {
                    const GrooveTemplate carried (xml.get());

                    if (templateShiftsAnything (carried))
                        manager.updateTemplate (-1, carried);
                }
            }
        }
    }

    // A MIDI clip never plays at another speed.
    if (getSpeedRatio() != 1.0)
        speedRatio = 1.0;
}

void MidiClip::tempoOrPitchSequenceChanged()
{
    if (patternGenerator != nullptr)
        patternRegenerator.triggerAsyncUpdate();

    // Views that draw the clip listen for this property: nothing is written.
    for (auto v = state; v.isValid(); v = v.getParent())
        v.sendPropertyChangeMessage (IDs::mute);
}

void MidiClip::regeneratePatternIfFollowing()
{
    if (patternGenerator == nullptr)
        return;

    auto& list = getSequence();

    if (! patternGenerator->shouldAutoUpdate (list))
        return;

    const auto length = getLengthInBeats().inBeats();
    const auto& timeSig = edit.getTempoSequence().getTimeSigAtBeat (getStartBeat());

    PatternGenerator::GenerationTarget target { list };
    target.clipLengthBeats = length;
    target.contentEndBeats = isLooping() ? loopLengthBeats.get().inBeats() : length;
    target.timeSignatureDenominator = timeSig.denominator.get();
    patternGenerator->generatePattern (target);
}

bool MidiClip::canBeAddedTo (ClipOwner& owner)
{
    return dynamic_cast<AudioTrack*> (&owner) != nullptr;
}

//==============================================================================
std::shared_ptr<LaunchHandle> MidiClip::getLaunchHandle()                     { return launcher.getLaunchHandle(); }
void MidiClip::setUsesGlobalLaunchQuantisation (bool useGlobal)              { launcher.setUsesGlobalLaunchQuantisation (useGlobal); }
bool MidiClip::usesGlobalLaunchQuantisation()                                { return launcher.usesGlobalLaunchQuantisation(); }
LaunchQuantisation* MidiClip::getLaunchQuantisation()                        { return launcher.getLaunchQuantisation(); }
FollowActions* MidiClip::getFollowActions()                                  { return launcher.getFollowActions(); }

//==============================================================================
bool MidiClip::isLooping() const
{
    return loopLengthBeats.get() > BeatDuration();
}

TimePosition MidiClip::getLoopStart() const
{
    return TimePosition::fromSeconds (loopStartBeats.get().inBeats() / beatsPerSecondAtStart());
}

TimeDuration MidiClip::getLoopLength() const
{
    return TimeDuration::fromSeconds (loopLengthBeats.get().inBeats() / beatsPerSecondAtStart());
}

void MidiClip::setNumberOfLoops (int numLoops)
{
    if (! isLooping())
    {
        const auto len = getLengthInBeats();

        if (originalLength.get() != len)
            originalLength = len;
    }

    const auto pos = getPosition();
    const auto bps = beatsPerSecondAtStart();
    setLoopRangeBeats (BeatRange::startAndLength (BeatPosition::fromBeats (pos.getOffset().inSeconds() * bps),
                                                  originalLength.get()));

    auto& ts = edit.getTempoSequence();
    const auto endBeat = getStartBeat() + originalLength.get() * static_cast<double> (numLoops);
    const auto end = juce::jlimit (pos.getStart().inSeconds(), maxSeconds, ts.toTime (endBeat).inSeconds());

    setPosition ({ TimeRange (pos.getStart(), TimePosition::fromSeconds (end)), pos.getOffset() });
    setOffset ({});
}

void MidiClip::disableLooping()
{
    if (! isLooping())
        return;

    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto contentStart = getContentStartBeat();

    const auto newEnd = std::min (pos.getEnd(), ts.toTime (contentStart + loopLengthBeats.get()));
    const auto newStart = std::min (pos.getStart(), newEnd);
    const auto newOffset = ts.toTime (contentStart + getOffsetInBeats() + toDuration (loopStartBeats.get())) - newStart;

    setLoopRange ({});
    setPosition ({ TimeRange (newStart, newEnd), newOffset });
}

void MidiClip::setLoopRange (TimeRange r)
{
    auto& ts = edit.getTempoSequence();
    const auto start = getPosition().getStart();
    const auto startBeat = ts.toBeats (start);

    const auto loopStart = BeatPosition::fromBeats (r.getStart().inSeconds() * beatsPerSecondAtStart());
    const auto loopLength = ts.toBeats (start + r.getLength()) - startBeat;

    setLoopRangeBeats (BeatRange::startAndLength (loopStart, loopLength));
}

void MidiClip::setLoopRangeBeats (BeatRange r)
{
    const auto newStart = std::max (BeatPosition(), r.getStart());
    const auto newLength = std::max (BeatDuration(), r.getLength());

    if (newStart == loopStartBeats.get() && newLength == loopLengthBeats.get())
        return;

    if (getSpeedRatio() != 1.0)
        speedRatio = 1.0;

    if (! isLooping())
    {
        const auto len = getLengthInBeats();

        if (originalLength.get() != len)
            originalLength = len;
    }

    if (loopStartBeats.get() != newStart)
        loopStartBeats = newStart;

    if (loopLengthBeats.get() != newLength)
        loopLengthBeats = newLength;
}

//==============================================================================
bool MidiClip::isMuted() const
{
    return level->isMute();
}

void MidiClip::setMuted (bool shouldBeMuted)
{
    level->mute = shouldBeMuted;
}

void MidiClip::rescale (TimePosition pivot, double factor)
{
    // The clip's own rescale may reduce the factor so that the start does not go
    // below zero, or refuse it: the events and loop follow the factor it will use.
    const auto pos = getPosition();
    const double p = pivot.inSeconds();
    const double d = pos.getStart().inSeconds() - p;

    if (p + d * factor < 0.0 && d != 0.0)
        factor = -p / d;

    if (factor <= 0.01 || factor == 1.0)
        return;

    getSequence().rescaleAllEvents (getUndoManager(), factor);

    const auto loopStart = loopStartBeats.get().inBeats() * factor;
    const auto loopEnd = (loopStartBeats.get() + loopLengthBeats.get()).inBeats() * factor;
    setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (loopStart), BeatPosition::fromBeats (loopEnd)));

    Clip::rescale (pivot, factor);
}

juce::Colour MidiClip::getDefaultColour() const
{
    return getDefaultClipColourForHue (1.0f / 3.0f);
}

//==============================================================================
bool MidiClip::hasTakesState() const
{
    return state.getChildWithName (IDs::TAKES).getNumChildren() > 0;
}

bool MidiClip::isTakeComp (int index) const
{
    // Comps exist only alongside comp definitions; each take's list carries its flag.
    if (! state.getChildWithName (IDs::COMPS).isValid())
        return false;

    if (auto* l = channelSequence[index])
        return l->isCompList();

    return false;
}

void MidiClip::clearTakes()
{
    auto* current = channelSequence[currentTake.get()];

    if (current == nullptr)
        return;

    auto* um = getUndoManager();
    auto kept = current->getState();
    compManager = nullptr;

    auto takes = state.getChildWithName (IDs::TAKES);

    for (int i = takes.getNumChildren(); --i >= 0;)
        takes.removeChild (i, um);

    if (auto direct = state.getChildWithName (IDs::SEQUENCE); direct.isValid())
        state.removeChild (direct, um);

    state.appendChild (kept, um);

    if (auto* first = channelSequence.getFirst())
        first->setCompList (false);

    channelSequence.minimiseStorageOverheads();
    currentTake = 0;

    if (takes.isValid())
        state.removeChild (takes, um);

    if (auto comps = state.getChildWithName (IDs::COMPS); comps.isValid())
        state.removeChild (comps, um);

    Selectable::changed();
}

juce::ReferenceCountedObjectPtr<CompManager> MidiClip::getCompManager()
{
    if (compManager == nullptr)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("getCompManager");

        compManager = edit.engine.getCompManagerRegistry().getCompManager (*this);

        if (compManager != nullptr)
            compManager->initialise();
    }

    return compManager;
}

bool MidiClip::hasAnyTakes() const
{
    return channelSequence.size() > 1;
}

juce::StringArray MidiClip::getTakeDescriptions() const
{
    juce::StringArray descriptions;
    const bool hasComps = state.getChildWithName (IDs::COMPS).isValid();
    int numTakesSoFar = 0;

    for (int i = 0; i < channelSequence.size(); ++i)
    {
        const auto n = juce::String (i + 1);

        if (! hasComps)
        {
            descriptions.add (TRANS ("Take") + " #" + n);
        }
        else if (isTakeComp (i))
        {
            descriptions.add (n + ". " + TRANS ("Comp") + " #" + juce::String (i + 1 - numTakesSoFar));
        }
        else
        {
            ++numTakesSoFar;
            descriptions.add (n + ". " + TRANS ("Take") + " #" + n);
        }
    }

    return descriptions;
}

void MidiClip::setCurrentTake (int index)
{
    if (index == currentTake.get() || index < 0 || index >= channelSequence.size())
        return;

    currentTake = index;
}

int MidiClip::getCurrentTake() const
{
    return currentTake.get();
}

int MidiClip::getNumTakes (bool includeComps)
{
    if (includeComps)
        return channelSequence.size();

    if (! hasTakesState())
        return 0;

    int n = 0;

    while (n < channelSequence.size() && ! isTakeComp (n))
        ++n;

    return n;
}

bool MidiClip::isCurrentTakeComp()
{
    return hasTakesState() && isTakeComp (currentTake.get());
}

juce::Array<Clip*> MidiClip::unpackTakes (bool toNewTracks)
{
    juce::Array<Clip*> result;
    auto* ownTrack = dynamic_cast<ClipTrack*> (getTrack());

    if (ownTrack == nullptr)
        return result;

    const bool wasShowingTakes = isShowingTakes();

    if (wasShowingTakes)
        setShowingTakes (false);

    const auto range = getPosition().time;
    ClipTrack* previous = ownTrack;

    for (int i = 0; i < channelSequence.size(); ++i)
    {
        if (isTakeComp (i))
            continue;

        ClipTrack* destination = toNewTracks ? nullptr : dynamic_cast<AudioTrack*> (ownTrack);

        if (destination == nullptr)
            destination = edit.insertNewAudioTrack (TrackInsertPoint (*previous, false), nullptr);

        if (destination == nullptr)
            continue;

        if (auto* newClip = insertMidiClip (*destination, TRANS ("Take") + " #" + juce::String (i + 1), range))
        {
            newClip->getSequence().copyFrom (*channelSequence.getUnchecked (i), nullptr);
            result.add (newClip);
        }

        previous = destination;
    }

    if (wasShowingTakes)
        setShowingTakes (true);

    return result;
}

//==============================================================================
void MidiClip::cloneFrom (Clip& c)
{
    auto* other = dynamic_cast<MidiClip*> (&c);

    if (other == nullptr)
        return;

    Clip::cloneFrom (c);

    auto copy = [] (auto& dest, const auto& source)
    {
        if (dest.get() != source.get())
            dest.setValue (source.get(), nullptr);
    };

    copy (level->dbGain, other->level->dbGain);
    copy (level->mute, other->level->mute);
    copy (currentTake, other->currentTake);
    copy (mpeMode, other->mpeMode);
    copy (originalLength, other->originalLength);
    copy (sendProgramChange, other->sendProgramChange);
    copy (sendBankChange, other->sendBankChange);
    copy (grooveTemplate, other->grooveTemplate);
    copy (grooveStrength, other->grooveStrength);
    copy (quantisation->typeName, other->quantisation->typeName);
    copy (quantisation->proportion, other->quantisation->proportion);

    // Extra lists need SEQUENCE nodes of their own: they go into TAKES, which
    // takes over a single direct sequence first so that the order stays right.
    if (other->channelSequence.size() > channelSequence.size())
    {
        auto takes = getOrCreateChild (state, IDs::TAKES, nullptr);

        if (auto direct = state.getChildWithName (IDs::SEQUENCE); direct.isValid())
        {
            state.removeChild (direct, nullptr);
            takes.addChild (direct, 0, nullptr);
        }

        while (channelSequence.size() < other->channelSequence.size())
            takes.appendChild (createSequenceState(), nullptr);
    }

    for (int i = 0; i < other->channelSequence.size(); ++i)
        if (auto* list = channelSequence[i])
            list->copyFrom (*other->channelSequence.getUnchecked (i), nullptr);

    while (channelSequence.size() > other->channelSequence.size())
    {
        auto surplus = channelSequence.getLast()->getState();
        auto parentState = surplus.getParent();

        if (parentState.isValid())
            parentState.removeChild (surplus, nullptr);
        else
            channelSequence.removeLast();
    }
}

PatternGenerator* MidiClip::getPatternGenerator()
{
    if (! state.getChildWithName (IDs::PATTERNGENERATOR).isValid())
        state.appendChild (juce::ValueTree (IDs::PATTERNGENERATOR), getUndoManager());

    return patternGenerator.get();
}

juce::String MidiClip::getSelectableDescription()
{
    return TRANS ("MIDI Clip") + " - \"" + getName() + "\"";
}

//==============================================================================
MidiList& MidiClip::getSequence() const
{
    if (auto* l = channelSequence[currentTake.get()])
        return *l;

    static MidiList emptyList;
    return emptyList;
}

MidiList& MidiClip::getSequenceLooped()
{
    if (! isLooping())
        return getSequence();

    if (cachedLoopedSequence == nullptr)
        cachedLoopedSequence = createLoopedSequence (*this, getSequence());

    return *cachedLoopedSequence;
}

std::unique_ptr<MidiList> MidiClip::createLoopedSequence (const MidiClip& clip, const MidiList& source)
{
    const auto loopLength = clip.getLoopLengthBeats().inBeats();
    const auto loopStart = clip.getLoopStartBeats().inBeats();
    auto tree = createSequenceState();

    if (loopLength > 0.0)
    {
        const auto numRepetitions = static_cast<int> (std::ceil (clip.getLengthInBeats().inBeats() / loopLength)
                                                      + std::ceil (clip.getOffsetInBeats().inBeats() / loopLength));

        const auto& notes = source.getNotes();
        const auto& sysexes = source.getSysexEvents();
        const auto& controllers = source.getControllerEvents();

        for (int k = 0; k < numRepetitions; ++k)
        {
            const auto repStart = k * loopLength;
            const auto repEnd = (k + 1) * loopLength;

            for (auto* n : notes)
            {
                const auto d = n->getStartBeat() - loopStart;
                const auto p = std::max (repStart + d, repStart);

                if (p >= repEnd)
                    continue;

                auto length = d < 0.0 ? n->getLengthBeats() + d : n->getLengthBeats();
                length = std::min (length, repEnd - p);

                if (length > 0.0)
                    tree.appendChild (MidiNote::createCopyWithPosition (*n, p, length), nullptr);
            }

            for (auto* e : sysexes)
            {
                const auto p = e->getBeatPosition() - loopStart + repStart;

                if (p >= repStart && p < repEnd)
                {
                    auto copy = e->getState().createCopy();
                    copy.setProperty (IDs::time, p, nullptr);
                    tree.appendChild (copy, nullptr);
                }
            }

            for (auto* e : controllers)
            {
                const auto p = e->getBeatPosition() - loopStart + repStart;

                if (p >= repStart && p < repEnd)
                {
                    auto copy = e->getState().createCopy();
                    copy.setProperty (IDs::b, p, nullptr);
                    tree.appendChild (copy, nullptr);
                }
            }
        }
    }

    auto list = std::make_unique<MidiList> (tree, nullptr);
    list->setMidiChannel (source.getMidiChannel());
    return list;
}

//==============================================================================
void MidiClip::importIntoList (MidiList& list, juce::MidiMessageSequence& sequence,
                               MidiSequenceImportMode mode, TimePosition sequenceZero)
{
    if (mode != MidiSequenceImportMode::plainNotes && mode != MidiSequenceImportMode::mpeExpression)
        return;

    if (mode == MidiSequenceImportMode::plainNotes)
    {
        const auto channelNibble = (list.getMidiChannel().getChannelNumber() - 1) & 0x0f;

        for (auto* e : sequence)
        {
            auto* data = const_cast<juce::uint8*> (e->message.getRawData());

            if (e->message.getRawDataSize() > 0 && data[0] < 0xf0)
                data[0] = static_cast<juce::uint8> ((data[0] & 0xf0) | channelNibble);
        }
    }

    // The list keeps its events in beats from the start of the clip's content.
    auto& ts = edit.getTempoSequence();
    const auto contentStartBeat = getContentStartBeat();
    juce::MidiMessageSequence inBeats (sequence);

    for (auto* e : inBeats)
    {
        const auto t = sequenceZero + TimeDuration::fromSeconds (e->message.getTimeStamp());
        e->message.setTimeStamp ((ts.toBeats (t) - contentStartBeat).inBeats());
    }

    inBeats.updateMatchedPairs();

    if (mode == MidiSequenceImportMode::mpeExpression)
        list.importFromMPESequence (inBeats, getUndoManager());
    else
        list.importMidiSequence (inBeats, getUndoManager());
}

void MidiClip::addMidiSequence (juce::MidiMessageSequence& sequence, MidiSequenceImportMode mode)
{
    // A clip without a list of its own has nowhere to keep the events.
    if (auto* list = channelSequence[currentTake.get()])
        importIntoList (*list, sequence, mode, getPosition().getStartOfSource());

    changed();
}

void MidiClip::addTake (juce::MidiMessageSequence& sequence, MidiSequenceImportMode mode)
{
    auto* um = getUndoManager();
    const auto previousChannel = getSequence().getMidiChannel();

    auto takes = state.getChildWithName (IDs::TAKES);

    if (! takes.isValid())
    {
        takes = juce::ValueTree (IDs::TAKES);
        state.appendChild (takes, um);

        if (auto direct = state.getChildWithName (IDs::SEQUENCE); direct.isValid())
        {
            state.removeChild (direct, um);
            takes.appendChild (direct, um);
        }
    }

    auto newTake = createSequenceState();
    takes.appendChild (newTake, um);

    for (int i = channelSequence.size(); --i >= 0;)
    {
        if (channelSequence.getUnchecked (i)->getState() == newTake)
        {
            currentTake = i;
            channelSequence.getUnchecked (i)->setMidiChannel (previousChannel);
            importIntoList (*channelSequence.getUnchecked (i), sequence, mode, getPosition().getStartOfSource());
            break;
        }
    }

    changed();
}

void MidiClip::mergeInMidiSequence (juce::MidiMessageSequence sequence, MidiSequenceImportMode mode, TimeDuration timeOffset)
{
    if (std::abs (timeOffset.inSeconds()) > std::numeric_limits<double>::min())
        sequence.addTimeToMessages (timeOffset.inSeconds());

    // An empty recording leaves the clip where it is.
    if (sequence.getNumEvents() > 0)
    {
        const auto first = sequence.getStartTime();
        const auto last = sequence.getEndTime();

        if (getPosition().getStart().inSeconds() > first)
            extendStart (TimePosition::fromSeconds (std::max (0.0, first - 0.1)));

        const auto pos = getPosition();

        if (pos.getEnd().inSeconds() < last)
        {
            const auto end = juce::jlimit (pos.getStart().inSeconds(), maxSeconds, last + 0.1);
            setPosition ({ TimeRange (pos.getStart(), TimePosition::fromSeconds (end)), pos.getOffset() });
        }
    }

    if (auto* list = channelSequence[currentTake.get()])
        importIntoList (*list, sequence, mode, TimePosition());

    changed();
}

void MidiClip::extendStart (TimePosition newStart)
{
    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto delta = ts.toBeats (pos.getStart()) - ts.toBeats (newStart);

    setPosition ({ TimeRange (clampTime (newStart.inSeconds()), std::max (pos.getEnd(), newStart)), pos.getOffset() });

    if (delta > BeatDuration())
        getSequence().shiftAllEvents (getUndoManager(), delta.inBeats());
}

void MidiClip::trimBeyondEnds (bool beyondStart, bool beyondEnd, juce::UndoManager* um)
{
    auto& list = getSequence();
    auto& ts = edit.getTempoSequence();

    if (beyondStart)
    {
        const auto o = (ts.toBeats (getPosition().getStart()) - getContentStartBeat()).inBeats();
        list.trimToRange (um, o, maxSeconds);
        list.shiftAllEvents (um, -o);
        setOffset ({});
    }

    if (beyondEnd)
        list.trimToRange (um, 0.0, (ts.toBeats (getPosition().getEnd()) - getContentStartBeat()).inBeats());
}

double MidiClip::legatoNote (MidiNote& note, const juce::Array<MidiNote*>& notes, double endBeat, juce::UndoManager& um)
{
    auto& ts = edit.getTempoSequence();
    const auto contentStart = getContentStartBeat();

    auto quantised = [&] (double x)
    {
        const auto t = ts.toTime (contentStart + BeatDuration::fromBeats (x));
        return (ts.toBeats (quantisation->roundToNearest (t, edit)) - contentStart).inBeats();
    };

    const auto a = quantised (note.getStartBeat());
    std::optional<double> next;

    for (int i = notes.indexOf (&note) + 1; i > 0 && i < notes.size(); ++i)
    {
        const auto c = quantised (notes.getUnchecked (i)->getStartBeat());

        if (c != a)
        {
            next = c;
            break;
        }
    }

    if (! next)
    {
        if (getSequence().getNotes().getLast() == &note)
        {
            const auto length = endBeat - a;
            note.setStartAndLength (note.getStartBeat(), length, &um);
            return length;
        }

        return 0.0;
    }

    const auto length = *next - a;

    if (length <= 0.0)
        return 0.0;

    note.setStartAndLength (note.getStartBeat(), length, &um);
    return length;
}

//==============================================================================
void MidiClip::setUsesProxy (bool canUseProxy)
{
    proxyAllowed = canUseProxy ? 1 : 0;
}

const GrooveTemplate* MidiClip::getActiveGrooveTemplate() const
{
    const auto name = grooveTemplate.get();

    if (name.isEmpty())
        return nullptr;

    if (auto* g = edit.engine.getGrooveTemplateManager().getTemplateByName (name))
        if (templateShiftsAnything (*g))
            return g;

    return nullptr;
}

bool MidiClip::usesGrooveStrength() const
{
    auto* g = getActiveGrooveTemplate();
    return g != nullptr && g->parameterized;
}

void MidiClip::setQuantisation (const QuantisationType& other)
{
    if (other.getTypeName (false) != quantisation->getTypeName (false))
    {
        *quantisation = other;
        quantisation->quantiseNoteOffs = other.quantiseNoteOffs.get();
    }
}

//==============================================================================
void MidiClip::dropLoopedSequence()
{
    cachedLoopedSequence.reset();
}

void MidiClip::addListFor (const juce::ValueTree& sequenceState)
{
    for (auto* l : channelSequence)
        if (l->getState() == sequenceState)
            return;

    // Lists follow the order of their nodes, so that an undone removal comes back
    // at its old place.
    int index = 0;
    const auto parentState = sequenceState.getParent();

    for (const auto& sibling : parentState)
    {
        if (sibling == sequenceState)
            break;

        if (sibling.hasType (IDs::SEQUENCE))
            ++index;
    }

    channelSequence.insert (std::min (index, channelSequence.size()), new MidiList (sequenceState, getUndoManager()));
}

void MidiClip::removeListsFor (const juce::ValueTree& sequenceState)
{
    for (int i = channelSequence.size(); --i >= 0;)
        if (channelSequence.getUnchecked (i)->getState() == sequenceState)
            channelSequence.remove (i);

    channelSequence.minimiseStorageOverheads();
}

void MidiClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state)
    {
        if (property == IDs::mute)
        {
            markEnclosingFoldersForCollectionUpdate();
            dropLoopedSequence();
            changed();
        }
        else if (property == IDs::volDb || property == IDs::mpeMode || property == IDs::loopStartBeats
                 || property == IDs::loopLengthBeats || property == IDs::loopedSequenceType
                 || property == IDs::grooveStrength)
        {
            dropLoopedSequence();
            changed();
        }
        else if (property == IDs::currentTake)
        {
            currentTake.forceUpdateOfCachedValue();

            // Events of the previous take can no longer be edited through this clip.
            if (selectedEvents != nullptr)
                for (auto* sm : SelectionManager::getAllSelectionManagers())
                    if (sm->isSelected (selectedEvents))
                        sm->deselectAll();

            dropLoopedSequence();
            changed();
        }
        else if (property == IDs::launchQuantisation || property == IDs::useClipLaunchQuantisation)
        {
            changed();
        }
        else if (property == IDs::length || property == IDs::offset)
        {
            dropLoopedSequence();
            changed();
            Clip::valueTreePropertyChanged (tree, property);
        }
        else
        {
            Clip::valueTreePropertyChanged (tree, property);
        }

        return;
    }

    if (tree.hasType (IDs::NOTE) || tree.hasType (IDs::CONTROL) || tree.hasType (IDs::SYSEX)
        || tree.hasType (IDs::QUANTISATION)
        || (tree.hasType (IDs::SEQUENCE) && property == IDs::channelNumber)
        || (tree.hasType (IDs::GROOVE) && property == IDs::current))
    {
        dropLoopedSequence();
        changed();
        return;
    }

    Clip::valueTreePropertyChanged (tree, property);
}

void MidiClip::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& child)
{
    if (parentTree.hasType (IDs::SEQUENCE))
    {
        dropLoopedSequence();
        changed();
    }
    else if (child.hasType (IDs::SEQUENCE) && (parentTree == state || parentTree.getParent() == state))
    {
        addListFor (child);
    }
    else if (parentTree == state && child.hasType (IDs::PATTERNGENERATOR))
    {
        patternGenerator = std::make_unique<PatternGenerator> (child, getUndoManager());
    }
}

void MidiClip::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int index)
{
    if (parentTree.hasType (IDs::SEQUENCE))
    {
        dropLoopedSequence();
        changed();
    }
    else if (child.hasType (IDs::SEQUENCE) && (parentTree == state || parentTree.getParent() == state))
    {
        removeListsFor (child);
    }
    else if (parentTree == state)
    {
        if (child.hasType (IDs::COMPS))
        {
            dropLoopedSequence();
            changed();
        }
        else if (child.hasType (IDs::PATTERNGENERATOR))
        {
            patternGenerator.reset();
        }
    }

    Clip::valueTreeChildRemoved (parentTree, child, index);
}

} // namespace quorvalen::engine
