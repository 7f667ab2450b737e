#pragma once

#include "engine/model/edit/Edit.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>

namespace quorvalen::engine
{

//==============================================================================
/**
    Listens to the whole state tree of one edit and turns the changes that matter
    to playback into actions of the edit: a deferred playback-graph rebuild, an
    invalidated length, the frozen-track update, mute and solo refreshes, and item
    IDs for new tracks, clips, plug-ins and racks.

    Called for every property change anywhere in the edit (every note edit
    included), so the handlers pick their row by comparing interned identifiers
    before they read any value.
*/
class Edit::TreeWatcher : public juce::ValueTree::Listener
{
public:
    explicit TreeWatcher (Edit&);
    ~TreeWatcher() override;

    /** Coalesces track-status refreshes: one pending updater at most. */
    struct TrackStatusUpdater : public juce::AsyncUpdater
    {
        explicit TrackStatusUpdater (TreeWatcher& w) : watcher (w) {}
        ~TrackStatusUpdater() override   { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        TreeWatcher& watcher;
    };

    /** Asks for one later Edit::updateTrackStatuses (nothing while loading). */
    void requestTrackStatusUpdate();
    bool hasPendingTrackStatusUpdate() const noexcept   { return trackStatusUpdater != nullptr; }

    /** Invalidates the edit's length and, for a clip that plays audio or MIDI and is
        not disabled, asks for a rebuild. */
    void clipTimingChanged (const juce::ValueTree& clip);

    /** True when a clip's link ID, or the set of clips, changed since the link
        groups were last gathered. */
    bool linkedClipsChanged = true;

    /** The clips that share a link ID: those lying directly on tracks in track-visit
        order, then the clips of launcher slots. The groups are gathered again only
        after a link ID or the set of clips changed. */
    juce::Array<Clip*> getClipsInLinkGroup (const juce::String& linkID);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

private:
    Edit& edit;
    juce::ValueTree state;
    std::unique_ptr<TrackStatusUpdater> trackStatusUpdater;
    std::map<juce::String, juce::Array<Clip*>> linkGroups;

    void childAddedOrRemoved (juce::ValueTree& parent, juce::ValueTree& child, bool added);
    void transportPropertyChanged (const juce::Identifier&);
    void pluginPropertyChanged (const juce::ValueTree&, const juce::Identifier&);
    void rebuild()      { edit.restartPlayback(); }

    JUCE_DECLARE_NON_COPYABLE (TreeWatcher)
};

} // namespace quorvalen::engine
