#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/project/ProjectItemID.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvalen::engine
{

class Engine;
class EditSnapshotList;

/**
    A read-only summary of an edit that need not be loaded: name, length, tempo,
    time signature, key, loop range, tracks and markers, and the project items its
    clips use. Read from the XML edit file of a project item without building an
    Edit.

    There is at most one live snapshot per project-item ID in the process; ask for
    it with getEditSnapshot. Refreshes and reads belong on the message thread.
*/
class EditSnapshot : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EditSnapshot>;

    struct Marker
    {
        juce::String name;
        std::uint32_t colour = 0;
        double start = 0.0, end = 0.0;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void editChanged (EditSnapshot&) = 0;
    };

    /** The live snapshot of the item, made (and read) on first request; none for the 0 ID. */
    static Ptr getEditSnapshot (Engine&, ProjectItemID);

    ~EditSnapshot() override;

    /** Re-reads the summary from the project item's edit file. */
    void refreshFromProjectManager();

    /** Re-reads the summary from `state`, keeping the name and length. */
    void refreshFromState();

    /** Resets the summary to empty values (4/4, key 60). */
    void clear();

    /** This snapshot and every snapshot reachable through edit clips, each once,
        depth-first. */
    juce::ReferenceCountedArray<EditSnapshot> getNestedEditObjects();

    Engine& engine;
    const ProjectItemID itemID;

    juce::File sourceFile;
    juce::ValueTree state;
    juce::int64 lastModifiedTime = 0;

    juce::String getName() const;
    void setName (const juce::String&);

    int numTracks = 0, numAudioTracks = 0;
    juce::StringArray trackNames;
    juce::BigInteger audioTracks, mutedTracks, soloedTracks, soloIsolatedTracks;
    juce::Array<EditItemID> trackIDs;
    juce::Array<ProjectItemID> editClipSources, clipSources;
    double length = 0.0;
    double loopStart = 0.0, loopEnd = 0.0;
    double tempo = 0.0;
    bool hasLoopRange = false;
    int timeSigNumerator = 4, timeSigDenominator = 4;
    int pitch = 60;
    juce::Array<Marker> markers;

    juce::ListenerList<Listener> listeners;

private:
    EditSnapshot (Engine&, ProjectItemID, std::shared_ptr<EditSnapshotList>);

    std::shared_ptr<EditSnapshotList> registry;
    mutable juce::SpinLock nameLock;
    juce::String name;

    void addTracks (const juce::XmlElement&, int& audioTrackCounter);

    JUCE_DECLARE_NON_COPYABLE (EditSnapshot)
};

} // namespace quorvalen::engine
