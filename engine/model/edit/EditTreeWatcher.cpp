#include "engine/model/edit/EditTreeWatcher.h"
#include "engine/playback/TransportControl.h"
#include "engine/control_surfaces/ExternalControllerManager.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/EditChangeTimers.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

#include <initializer_list>

namespace quorvalen::engine
{

namespace
{
    using IDList = std::initializer_list<std::reference_wrapper<const juce::Identifier>>;

    bool isOneOf (const juce::Identifier& id, IDList list) noexcept
    {
        for (auto& candidate : list)
            if (id == candidate.get())
                return true;

        return false;
    }

    bool isTrackType (const juce::Identifier& t) noexcept
    {
        return isOneOf (t, { IDs::TRACK, IDs::FOLDERTRACK, IDs::AUTOMATIONTRACK, IDs::MARKERTRACK,
                             IDs::TEMPOTRACK, IDs::CHORDTRACK, IDs::ARRANGERTRACK, IDs::MASTERTRACK });
    }

    bool isClipType (const juce::Identifier& t) noexcept
    {
        return isOneOf (t, { IDs::AUDIOCLIP, IDs::MIDICLIP, IDs::MARKERCLIP, IDs::STEPCLIP,
                             IDs::CHORDCLIP, IDs::ARRANGERCLIP, IDs::EDITCLIP, IDs::CONTAINERCLIP });
    }

    /** Clip properties whose change alters what the clip plays. */
    bool isClipPlaybackProperty (const juce::Identifier& p) noexcept
    {
        return isOneOf (p, { IDs::fadeIn, IDs::fadeOut, IDs::fadeInType, IDs::fadeOutType,
                             IDs::fadeInBehaviour, IDs::fadeOutBehaviour, IDs::loopStart, IDs::loopLength,
                             IDs::loopStartBeats, IDs::loopLengthBeats, IDs::transpose, IDs::pitchChange,
                             IDs::elastiqueMode, IDs::elastiqueOptions, IDs::autoPitch, IDs::autoTempo,
                             IDs::loopedSequenceType, IDs::grooveStrength, IDs::resamplingQuality,
                             IDs::proxyAllowed, IDs::warpTime, IDs::disabled, IDs::followActionBeats,
                             IDs::followActionNumLoops, IDs::followActionDurationType, IDs::speed,
                             IDs::source, IDs::mpeMode, IDs::channels, IDs::isReversed, IDs::currentTake,
                             IDs::sequence, IDs::repeatSequence });
    }
}

//==============================================================================
Edit::TreeWatcher::TreeWatcher (Edit& e)
    : edit (e), state (e.state)
{
    state.addListener (this);
}

Edit::TreeWatcher::~TreeWatcher()
{
    state.removeListener (this);
    trackStatusUpdater.reset();
}

void Edit::TreeWatcher::requestTrackStatusUpdate()
{
    if (edit.isLoading() || trackStatusUpdater != nullptr)
        return;

    trackStatusUpdater = std::make_unique<TrackStatusUpdater> (*this);
    trackStatusUpdater->triggerAsyncUpdate();
}

void Edit::TreeWatcher::TrackStatusUpdater::handleAsyncUpdate()
{
    auto& w = watcher;

    if (! w.edit.isLoading())
        w.edit.updateTrackStatuses();

    // The next request makes a new updater; this one goes now (nothing touches it after).
    w.trackStatusUpdater.reset();
}

void Edit::TreeWatcher::clipTimingChanged (const juce::ValueTree& clip)
{
    edit.invalidateCachedLength();

    const auto t = clip.getType();

    if (isOneOf (t, { IDs::AUDIOCLIP, IDs::MIDICLIP, IDs::STEPCLIP, IDs::EDITCLIP, IDs::CHORDCLIP, IDs::CONTAINERCLIP })
         && ! (bool) clip.getProperty (IDs::disabled, false))
        rebuild();
}

//==============================================================================
void Edit::TreeWatcher::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& p)
{
    const auto t = v.getType();

    if (t == IDs::NOTE || t == IDs::CONTROL || t == IDs::SYSEX)
    {
        if (p != IDs::c)
            rebuild();

        return;
    }

    if (isClipType (t))
    {
        if (p == IDs::start || p == IDs::length || p == IDs::offset)
            clipTimingChanged (v);
        else if (p == IDs::linkID)
            linkedClipsChanged = true;
        else if (isClipPlaybackProperty (p))
            rebuild();

        return;
    }

    if (isTrackType (t))
    {
        if (p == IDs::frozenIndividually || p == IDs::compGroup || p == IDs::process)
        {
            rebuild();
        }
        else if (p == IDs::frozen)
        {
            if (edit.frozenTrackCallback != nullptr && ! edit.isLoading())
                edit.frozenTrackCallback->triggerAsyncUpdate();
        }
        else if (p == IDs::mute || p == IDs::solo || p == IDs::soloIsolate)
        {
            edit.updateMuteSoloStatuses();
            edit.markAsChanged();
        }

        return;
    }

    if (t == IDs::PLUGIN)
    {
        pluginPropertyChanged (v, p);
        return;
    }

    if (t == IDs::TRANSPORT)
    {
        transportPropertyChanged (p);
        return;
    }

    if (t == IDs::CLICKTRACK && p == IDs::active)
    {
        if (auto& ecm = edit.engine.getExternalControllerManager(); ecm.isAttachedToEdit (&edit))
            ecm.clickChanged (edit.clickTrackEnabled.get());

        return;
    }

    if (t == IDs::TEMPO || t == IDs::TIMESIG)
    {
        rebuild();
        edit.invalidateCachedLength();
        return;
    }

    bool shouldRebuild = false;

    if (t == IDs::COMPSECTION || t == IDs::SIDECHAINCONNECTION)
        shouldRebuild = true;
    else if (t == IDs::WARPMARKER)
        shouldRebuild = (p == IDs::sourceTime || p == IDs::warpTime);
    else if (t == IDs::QUANTISATION)
        shouldRebuild = (p == IDs::type || p == IDs::amount);
    else if (t == IDs::PITCHBEND || t == IDs::PRESSURE || t == IDs::TIMBRE)
        shouldRebuild = (p == IDs::b || p == IDs::v);
    else if (t == IDs::CHANNEL)
        shouldRebuild = isOneOf (p, { IDs::pattern, IDs::channel, IDs::velocities, IDs::gates, IDs::probabilities,
                                      IDs::note, IDs::velocity, IDs::groove, IDs::grooveStrength });
    else if (t == IDs::PATTERN)
        shouldRebuild = (p == IDs::noteLength || p == IDs::numNotes);
    else if (t == IDs::SEQUENCE)
        shouldRebuild = (p == IDs::channelNumber);
    else if (t == IDs::GROOVE)
        shouldRebuild = (p == IDs::current);
    else if (t == IDs::TAKES)
        shouldRebuild = (p == IDs::currentTake);
    else if (t == IDs::MASTERVOLUME)
        shouldRebuild = isOneOf (p, { IDs::fadeIn, IDs::fadeOut, IDs::fadeInType, IDs::fadeOutType });
    else if (t == IDs::LOOPINFO)
        shouldRebuild = isOneOf (p, { IDs::numBeats, IDs::rootNote, IDs::numerator, IDs::denominator });
    else if (t == IDs::ACTION)
        shouldRebuild = (p == IDs::type || p == IDs::weight) && v.getParent().hasType (IDs::FOLLOWACTIONS);

    if (shouldRebuild)
        rebuild();
}

void Edit::TreeWatcher::transportPropertyChanged (const juce::Identifier& p)
{
    auto& ecm = edit.engine.getExternalControllerManager();
    const bool controllerCurrent = ecm.isAttachedToEdit (&edit);

    if (p == IDs::recordPunchInOut)
    {
        if (controllerCurrent)
            ecm.punchChanged (edit.recordingPunchInOut.get());
    }
    else if (p == IDs::endToEnd)
    {
        auto* transport = edit.getTransport();

        if (transport == nullptr || transport->isPlaying())
            return;

        // The cached value may not have heard the change yet.
        edit.playInStopEnabled.forceUpdateOfCachedValue();

        if (edit.playInStopEnabled.get())
            transport->ensureContextAllocated (false);
        else
            transport->freePlaybackContext();

        if (controllerCurrent)
            ecm.updateAllDevices();
    }
}

void Edit::TreeWatcher::pluginPropertyChanged (const juce::ValueTree& v, const juce::Identifier& p)
{
    if (p == IDs::enabled && edit.engine.getEngineBehaviour().removeBypassedPluginsFromGraph())
    {
        rebuild();
        return;
    }

    const auto type = v.getProperty (IDs::type).toString();
    bool shouldRebuild;

    if (type == "auxsend" || type == "auxreturn")
        shouldRebuild = (p == IDs::enabled || p == IDs::busNum);
    else if (type == "rack")
        shouldRebuild = isOneOf (p, { IDs::enabled, IDs::leftTo, IDs::rightTo, IDs::leftFrom, IDs::rightFrom });
    else
        shouldRebuild = isOneOf (p, { IDs::outputDevice, IDs::inputDevice, IDs::manualAdjustMs,
                                      IDs::sidechainSourceID, IDs::ignoreVca, IDs::busNum });

    if (shouldRebuild)
        rebuild();
}

//==============================================================================
void Edit::TreeWatcher::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    childAddedOrRemoved (parent, child, true);
}

void Edit::TreeWatcher::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    childAddedOrRemoved (parent, child, false);
}

void Edit::TreeWatcher::childAddedOrRemoved (juce::ValueTree& parent, juce::ValueTree& child, bool added)
{
    const auto c = child.getType();
    const auto p = parent.getType();

    if (isOneOf (c, { IDs::NOTE, IDs::CONTROL, IDs::SYSEX, IDs::PLUGININSTANCE, IDs::CONNECTION })
         || p == IDs::CHANNELS
         || isOneOf (c, { IDs::CHANNELS, IDs::SIDECHAINCONNECTION, IDs::MACROPARAMETERS, IDs::MACROPARAMETER })
         || p == IDs::MAPPEDPARAMETER
         || isOneOf (c, { IDs::LFO, IDs::BREAKPOINTOSCILLATOR, IDs::STEP, IDs::ENVELOPEFOLLOWER, IDs::RANDOM, IDs::MIDITRACKER })
         || p == IDs::LOOPINFO || p == IDs::PATTERN)
    {
        rebuild();
    }
    else if (c == IDs::PLUGIN || c == IDs::RACK)
    {
        if (added)
            EditItemID::readOrCreateNewID (edit, child);

        rebuild();
    }
    else if (isClipType (c))
    {
        if (added)
            EditItemID::readOrCreateNewID (edit, child);

        clipTimingChanged (child);
        linkedClipsChanged = true;
    }
    else if (isTrackType (c))
    {
        if (added)
            EditItemID::readOrCreateNewID (edit, child);

        rebuild();
        edit.invalidateCachedLength();
    }
    else if (c == IDs::WARPMARKER || p == IDs::TRACKCOMP || p == IDs::NOTE)
    {
        rebuild();
    }
    else if (p == IDs::TEMPOSEQUENCE)
    {
        rebuild();
        edit.invalidateCachedLength();
    }
    else if (p == IDs::FOLLOWACTIONS && c == IDs::ACTION)
    {
        rebuild();
    }
}

//==============================================================================
juce::Array<Clip*> Edit::TreeWatcher::getClipsInLinkGroup (const juce::String& linkID)
{
    if (linkedClipsChanged)
    {
        linkGroups.clear();

        auto addClip = [this] (Clip& c)
        {
            const auto id = c.linkID.get();

            if (id.isNotEmpty())
                linkGroups[id].add (&c);
        };

        if (auto* tracks = edit.getTrackList())
        {
            tracks->visitAllRecursive ([&] (Track& t)
            {
                if (auto* owner = dynamic_cast<ClipTrack*> (&t))
                    for (auto* c : owner->getClips())
                        addClip (*c);

                return true;
            });

            tracks->visitAllRecursive ([&] (Track& t)
            {
                if (auto* at = dynamic_cast<AudioTrack*> (&t))
                    if (auto* slots = at->getClipSlotListIfExists())
                        for (auto* slot : slots->getClipSlots())
                            if (auto* c = slot->getClip())
                                addClip (*c);

                return true;
            });
        }

        linkedClipsChanged = false;
    }

    return linkGroups[linkID];
}

} // namespace quorvalen::engine
