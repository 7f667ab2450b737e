#pragma once

#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/Track.h"

namespace quorvalen::engine
{

/** A track that shows one parameter's automation (node tag AUTOMATIONTRACK). */
class AutomationTrack : public Track
{
public:
    AutomationTrack (Edit& e, const juce::ValueTree& v) : Track (e, v, false) {}
    ~AutomationTrack() override  { notifyListenersOfDeletion(); }

    bool isAutomationTrack() const override  { return true; }

    /** "Automation", followed by the name in quotes when there is one. */
    juce::String getSelectableDescription() override;

    /** The shown parameter's name with its track and owner, or nothing when the
        track shows no parameter. */
    juce::String getName() const override;
};

/** The edit's master track (node tag MASTERTRACK). */
class MasterTrack : public Track
{
public:
    MasterTrack (Edit& e, const juce::ValueTree& v) : Track (e, v, true) {}
    ~MasterTrack() override  { notifyListenersOfDeletion(); }

    bool isMasterTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** Binds the track's plug-in list to the edit's master plug-ins, so that the
        master track shows and edits them. */
    void initialise() override;

    /** Every plug-in but a freeze point. */
    bool canContainPlugin (const Plugin* p) const override  { return p == nullptr || ! isFreezePointPlugin (*p); }

    /** A fixed text, whatever the stored name says. */
    juce::String getName() const override;
};

/** The edit's tempo track (node tag TEMPOTRACK). */
class TempoTrack : public Track
{
public:
    TempoTrack (Edit& e, const juce::ValueTree& v) : Track (e, v, true) {}
    ~TempoTrack() override  { notifyListenersOfDeletion(); }

    bool isTempoTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** A fixed text, whatever the stored name says. */
    juce::String getName() const override;

    /** The edit's time signatures and key changes, ordered by start (a time
        signature before a key change at the same start). Built on every call. */
    juce::Array<TrackItem*> getAllTrackItems() const;

    int getNumTrackItems() const override;
    TrackItem* getTrackItem (int index) const override;
    int indexOfTrackItem (TrackItem*) const override;
    int getIndexOfNextTrackItemAt (TimePosition) override;
    TrackItem* getNextTrackItemAt (TimePosition) override;

    /** Moves the track's plug-in automation, then every tempo change, time
        signature and key change after the time (never the first of each) later by
        the length, measured in beats at the tempo in force there. */
    void insertSpaceIntoTrack (TimePosition, TimeDuration) override;
};

/** The edit's marker track (node tag MARKERTRACK). */
class MarkerTrack : public ClipTrack
{
public:
    MarkerTrack (Edit& e, const juce::ValueTree& v) : ClipTrack (e, v, false) {}
    ~MarkerTrack() override  { notifyListenersOfDeletion(); }

    bool isMarkerTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** A fixed text, whatever the stored name says. */
    juce::String getName() const override;
};

/** The edit's chord track (node tag CHORDTRACK). */
class ChordTrack : public ClipTrack
{
public:
    ChordTrack (Edit& e, const juce::ValueTree& v) : ClipTrack (e, v, false) {}
    ~ChordTrack() override  { notifyListenersOfDeletion(); }

    bool isChordTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** A warning text when two of the track's chord clips overlap by more than a
        small tolerance, else nothing. */
    juce::String getOverlapWarning() const;
};

/** The edit's arranger track (node tag ARRANGERTRACK). */
class ArrangerTrack : public ClipTrack
{
public:
    ArrangerTrack (Edit& e, const juce::ValueTree& v) : ClipTrack (e, v, false) {}
    ~ArrangerTrack() override  { notifyListenersOfDeletion(); }

    bool isArrangerTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** A fixed text, whatever the stored name says. */
    juce::String getName() const override;
};

} // namespace quorvalen::engine
