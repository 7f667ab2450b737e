#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include "core/EditTime.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace quorvalen::engine
{

class AudioTrack;
class Edit;
class Track;

//==============================================================================
/**
    The edit's comp groups: each assembles one performance out of several audio
    tracks by cutting the time line into consecutive sections, each naming the one
    track heard during it. Mirrors the edit's TRACKCOMPS node (one TrackComp per
    TRACKCOMP child, one CompSection per COMPSECTION child of a comp); every change
    goes into the tree with the edit's undo manager. Message thread only.

    A track joins comp i through its `compGroup` attribute (-1: none).
*/
class TrackCompManager
{
public:
    explicit TrackCompManager (Edit&);
    ~TrackCompManager();

    //==============================================================================
    /** One section: the track heard up to `end` (comp unit) from the previous end. */
    struct CompSection : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<CompSection>;

        explicit CompSection (const juce::ValueTree&);
        ~CompSection() override;

        juce::ValueTree state;
        EditItemID track;
        double end = 0.0;

        JUCE_DECLARE_WEAK_REFERENCEABLE (CompSection)
    };

    //==============================================================================
    class TrackComp : public Selectable,
                      public juce::ReferenceCountedObject,
                      public ValueTreeObjectList<CompSection>
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<TrackComp>;

        enum class TimeFormat { seconds = 0, beats = 1 };

        /** A section and its range in the comp's unit. */
        struct SectionRange
        {
            CompSection* section = nullptr;
            juce::Range<double> range;
        };

        TrackComp (Edit&, const juce::ValueTree&);
        ~TrackComp() override;

        juce::String getSelectableDescription() override;

        /** The sections, each from the previous stored end to the larger of its own
            end and that; only those of the track when a valid track is given. */
        juce::Array<SectionRange> getSectionRanges (const Track*) const;

        /** The track's ranges in seconds, widened by half the crossfade on both sides;
            neighbours that overlap meet halfway through the overlap. */
        juce::Array<TimeRange> getAudibleRanges (const Track&, TimeDuration crossfadeLength) const;

        /** The complement of audible ranges, up to the largest finite time. */
        static juce::Array<TimeRange> getMuteRanges (const juce::Array<TimeRange>& audibleRanges);

        /** The span, in seconds with the half crossfade, over which the comp chooses a track. */
        TimeRange getCompTimeRange() const;

        /** Rewrites every section end from one unit to the other (not the unit itself). */
        void convertSectionEnds (TimeFormat oldFormat, TimeFormat newFormat);

        void assignSectionToTrack (CompSection&, const Track*);
        void removeSection (CompSection&);
        CompSection* moveSection (CompSection*, double delta);
        CompSection* setSectionEnd (CompSection*, double newEnd);
        juce::ValueTree addSection (EditItemID track, juce::UndoManager*, double end);
        CompSection* splitSectionAt (double position);

        juce::ValueTree state;
        Edit& edit;
        juce::CachedValue<juce::String> name;
        juce::CachedValue<juce::Colour> includedColour, excludedColour;
        juce::CachedValue<TimeFormat> timeFormat;

        bool acceptsChild (const juce::ValueTree&) const override;
        CompSection* createNewObject (const juce::ValueTree&) override;
        void deleteObject (CompSection*) override;
        void newObjectAdded (CompSection*) override     {}
        void objectRemoved (CompSection*) override      {}
        void objectOrderChanged() override              {}

    private:
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
        double toSeconds (double valueInCompUnit) const;
        void removeSectionsInside (const CompSection* skip, double low, double high);

        JUCE_DECLARE_NON_COPYABLE (TrackComp)
    };

    //==============================================================================
    class TrackCompList : public ValueTreeObjectList<TrackComp>
    {
    public:
        TrackCompList (Edit&, const juce::ValueTree&);
        ~TrackCompList() override;

        bool acceptsChild (const juce::ValueTree&) const override;
        TrackComp* createNewObject (const juce::ValueTree&) override;
        void deleteObject (TrackComp*) override;
        void newObjectAdded (TrackComp*) override   {}
        void objectRemoved (TrackComp*) override    {}
        void objectOrderChanged() override          {}

        Edit& edit;
    };

    //==============================================================================
    /** Binds the manager to the TRACKCOMPS node, rebuilding every comp object. */
    void setState (const juce::ValueTree&);

    /** Each comp's name, or "Comp Group " and its index when unnamed. */
    juce::StringArray getCompNames() const;

    /** "<None>" for -1, else the name at the index or "Comp Group " and the index. */
    juce::String getCompName (int index) const;

    void setCompName (int index, const juce::String&);

    /** Appends a comp (undoably) and returns its index; -1 without a state. */
    int addComp (const juce::String& name);

    int getNumGroups() const;

    /** The comp at an index, or none. */
    TrackComp* getTrackComp (int index) const;

    /** The audio tracks whose compGroup is the group, in track order. */
    juce::Array<AudioTrack*> getTracksInCompGroup (int group) const;

    /** Takes the group's tracks out of it and removes the group, in the current
        undo transaction. Tracks in later groups are renumbered so they keep their
        comp, which has moved down one place. */
    void removeCompGroup (int group);

    Edit& edit;
    juce::ValueTree state;

private:
    std::unique_ptr<TrackCompList> trackCompList;

    JUCE_DECLARE_NON_COPYABLE (TrackCompManager)
};

} // namespace quorvalen::engine

namespace juce
{
    template <>
    struct VariantConverter<quorvalen::engine::TrackCompManager::TrackComp::TimeFormat>
    {
        using TimeFormat = quorvalen::engine::TrackCompManager::TrackComp::TimeFormat;
        static TimeFormat fromVar (const var& v)    { return (int) v == 1 ? TimeFormat::beats : TimeFormat::seconds; }
        static var toVar (TimeFormat f)             { return (int) f; }
    };
}
