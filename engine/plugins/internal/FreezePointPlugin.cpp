#include "engine/plugins/internal/FreezePointPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/BuiltInPluginHelpers.h"

namespace quorvalen::engine
{

FreezePointPlugin::FreezePointPlugin (PluginCreationInfo info) : Plugin (info)
{
}

FreezePointPlugin::~FreezePointPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree FreezePointPlugin::create()
{
    return createPluginState (xmlTypeName);
}

void FreezePointPlugin::initialiseFully()
{
    Plugin::initialiseFully();
    updateFreezePosition();
}

AudioTrack* FreezePointPlugin::getHoldingAudioTrack() const
{
    return dynamic_cast<AudioTrack*> (getTrackContainingPlugin (edit, this));
}

bool FreezePointPlugin::isTrackFrozen() const
{
    if (auto* track = getHoldingAudioTrack())
        return track->isFrozen (FreezeKind::individual);

    return false;
}

void FreezePointPlugin::freezeTrack (bool shouldBeFrozen)
{
    if (auto* track = getHoldingAudioTrack())
        track->setFrozen (shouldBeFrozen, FreezeKind::individual);

    changed();
}

void FreezePointPlugin::updateFreezePosition()
{
    auto* track = getHoldingAudioTrack();

    if (track == nullptr)
        return;

    const int index = track->pluginList.indexOf (this);

    if (index == lastKnownIndex)
        return;

    // Only a real move unfreezes: the first look (after loading or creation) just
    // takes note of the place.
    if (lastKnownIndex != -1 && track->isFrozen (FreezeKind::individual) && ! edit.isStillLoading())
        freezeTrack (false);

    lastKnownIndex = index;
}

//==============================================================================
FreezePointPlugin::ScopedTrackUnfreezer::ScopedTrackUnfreezer (FreezePointPlugin& p)
    : freezePoint (p),
      wasFrozen (p.isTrackFrozen()),
      track (getTrackContainingPlugin (p.edit, &p))
{
}

FreezePointPlugin::ScopedTrackUnfreezer::~ScopedTrackUnfreezer()
{
    if (! wasFrozen && track != nullptr)
        return;

    freezePoint.updateFreezePosition();
}

//==============================================================================
TrackSoloStateSaver::TrackSoloStateSaver (Edit& e) : edit (e)
{
    const auto tracks = getAllTracks (edit);

    for (int i = 0; i < tracks.size(); ++i)
    {
        auto* t = tracks.getUnchecked (i);

        if (t->isSolo (false))
        {
            soloed.push_back (i);
            t->setSolo (false);
        }

        if (t->isSoloIsolate (false))
        {
            soloIsolated.push_back (i);
            t->setSoloIsolate (false);
        }
    }
}

TrackSoloStateSaver::~TrackSoloStateSaver()
{
    const auto tracks = getAllTracks (edit);

    for (auto i : soloed)
        if (auto* t = tracks[i])
            t->setSolo (true);

    for (auto i : soloIsolated)
        if (auto* t = tracks[i])
            t->setSoloIsolate (true);
}

//==============================================================================
TrackPlayStateForcer::TrackPlayStateForcer (const juce::Array<Track*>& tracks)
{
    for (auto* t : tracks)
    {
        if (t == nullptr)
            continue;

        if (! t->isSoloIsolate (false))
        {
            isolated.add (t);
            t->setSoloIsolate (true);
        }

        if (t->isMuted (false))
        {
            unmuted.add (t);
            t->setMute (false);
        }
    }
}

TrackPlayStateForcer::~TrackPlayStateForcer()
{
    for (auto* t : isolated)
        t->setSoloIsolate (false);

    for (auto* t : unmuted)
        t->setMute (true);
}

//==============================================================================
PluginRangeDisabler::PluginRangeDisabler (Track& track, juce::Range<int> indexes)
    : plugins (track.pluginList.getPlugins())
{
    for (auto* p : plugins)
        wasEnabled.add (p->isEnabled());

    const int start = juce::jmax (0, indexes.getStart());
    range = { start, juce::jlimit (start, juce::jmax (start, plugins.size()), indexes.getEnd()) };

    for (int i = range.getStart(); i < range.getEnd(); ++i)
        plugins.getUnchecked (i)->setEnabled (false);
}

PluginRangeDisabler::~PluginRangeDisabler()
{
    for (int i = range.getStart(); i < range.getEnd(); ++i)
        plugins.getUnchecked (i)->setEnabled (wasEnabled[i]);
}

} // namespace quorvalen::engine
