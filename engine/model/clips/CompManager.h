#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quorvalen::engine
{

class Clip;

//==============================================================================
/**
    The comp model of one clip's takes.

    A clip recorded in a loop holds several takes of one passage. A comp is one more
    take assembled from them: its time line is cut into sections ("COMPSECTION"
    children of a comp "TAKE"), each naming the take that plays there (-1 plays
    nothing). This base reads and edits the sections in the clip's state, keeps them
    on the same material when the clip's offset or speed changes, hashes each comp so
    that builds can be skipped when nothing changed, and asks for the current comp to
    be rebuilt after every burst of changes to the take list.

    Section ends are measured on the comp's own time line: seconds of clip time for
    audio clips, beats for MIDI clips; the first section starts at 0 and every other
    one where the previous one ends.

    Concrete managers are made by CompManagerRegistry::getCompManager, which calls
    initialise() right afterwards. Message thread only.
*/
class CompManager : public juce::SingleThreadedReferenceCountedObject,
                    public juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CompManager>;

    CompManager (Clip&, const juce::ValueTree& takesTree);
    ~CompManager() override;

    //==============================================================================
    /** Caches the take lengths, selects the clip's current take, records its hash and
        starts following the take list (and the clip's state while it has takes). */
    virtual void initialise();

    /** The value a take's comp hash starts from. */
    virtual juce::int64 getBaseTakeHash (int takeIndex) = 0;

    /** The length of a take's source, on the comp's time line before speed changes. */
    virtual double getTakeLength (int takeIndex) = 0;

    /** The clip offset that section ends are measured against. */
    virtual double getOffset() = 0;

    /** The comp's length while the clip loops. */
    virtual double getLoopLength() = 0;

    virtual bool getAutoTempo() = 0;
    virtual double getSourceTempo() = 0;

    virtual juce::String getWarning()                           { return {}; }
    virtual float getRenderProgress()                           { return 1.0f; }
    virtual void discardCachedData()                            {}

    /** Rebuilds the current take when it is a comp. */
    virtual void triggerCompRender() = 0;

    /** Makes one take the clip's only source. */
    virtual void flattenComp (int takeIndex, bool deleteSourceFiles) = 0;

    virtual juce::ValueTree pasteComp (const juce::ValueTree&)  { return {}; }
    virtual void setStripToUpdate (juce::Component*)            {}

    /** Appends an empty comp, selects it and returns its node. */
    virtual juce::ValueTree addNewComp() = 0;

    //==============================================================================
    /** The recorded takes: the takes before the first comp. */
    int getNumTakes() const;

    /** False for an index outside the take list. */
    bool isTakeComp (int takeIndex) const;

    /** An ordered hash of a take's base hash and its sections' takes and lengths (-1
        for an index outside the take list). Moving the clip leaves it unchanged. */
    juce::int64 getTakeHash (int takeIndex);

    /** The loop length while the clip loops, else the longest take at the clip's speed. */
    double getMaxCompLength();

    void refreshCachedTakeInfo();
    double getMaxTakeLength() const noexcept                    { return maxTakeLength; }
    double getInverseRatio() const noexcept                     { return inverseRatio; }
    bool getHasMultipleTempoChanges() const noexcept            { return hasMultipleTempoChanges; }

    const juce::ValueTree& getTakesTree() const noexcept        { return takesTree; }
    Clip& getClip() const noexcept                              { return clip; }

    //==============================================================================
    /** The section of the current comp that plays at a time (ends are exclusive), or
        the current take itself when it is not a comp; empty beyond the last end. */
    juce::ValueTree findSectionAtTime (double time);

    /** The index of a section end within [range.start, range.end) that belongs to the
        given take (any take for -1); -1 when there is none. nextIsTake tells whether
        the following section plays that take. */
    int findSectionBoundary (int takeIndex, juce::Range<double> range, bool& nextIsTake);

    /** From the previous section's end (0 for the first) to the section's own end. */
    juce::Range<double> getSectionTimeRange (const juce::ValueTree& section);

    /** Gives the section at a time the take; on a plain take, selects the take. */
    void setTakeAtTime (int takeIndex, double time);

    /** Silences, merges or removes the section at a time (see the steps inside). */
    void removeSectionAtTime (int takeIndex, double time);

    /** Drags a section boundary; sections it passes over disappear. */
    void moveSectionEndTime (juce::ValueTree& section, double newEnd);

    /** Drags a whole section, keeping its length. */
    void moveSection (juce::ValueTree& section, double newEnd);

    /** Splits the section holding a time: the new section ends there with the take. */
    juce::ValueTree addSection (int takeIndex, double time);

    /** Inserts a copy of the section holding a time, ending at that time, before it. */
    juce::ValueTree splitSectionAtTime (double time);

protected:
    /** Removes sections outside the comp's length, trims the last one and sorts them. */
    void trimAndSortSections();

    /** A detached comp with one silent section over the longest take. */
    juce::ValueTree createEmptyComp();

    /** Keeps the sections on the same material after an offset or speed change. */
    void rescaleSectionsIfNeeded();

    juce::UndoManager* getUndoManager() const;

    juce::ValueTree takesTree;
    int lastTakeIndex = -1;
    juce::int64 lastHash = 0;
    double maxTakeLength = 0.0, inverseRatio = 1.0;
    double lastOffset = 0.0, lastInverseRatio = 1.0;
    Clip& clip;
    bool hasMultipleTempoChanges = false;

private:
    class RenderTrigger;
    std::unique_ptr<RenderTrigger> renderTrigger;
    juce::ValueTree clipState;

    double clampSectionEnd (double);
    juce::ValueTree getCurrentTakeTree() const;
    void removeSectionsEndingWithin (double low, double high, const juce::ValueTree& section);
    void followClipStateWhileItHasTakes();

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    JUCE_DECLARE_NON_COPYABLE (CompManager)
};

} // namespace quorvalen::engine
