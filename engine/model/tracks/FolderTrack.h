#pragma once

#include "engine/model/tracks/Track.h"

#include "engine/plugins/internal/VCAPlugin.h"

namespace quorvalen::engine
{

class CollectionClip;
class SelectionManager;
class TrackOutput;

/**
    A track that groups the tracks nested in its node (node tag FOLDERTRACK).

    What a folder is follows from the PLUGIN nodes of its own plug-in chain: a
    plain folder holds none, or only VCA ("vca") and text ("text") plug-ins; a
    submix holds at least one other plug-in and mixes its audio tracks through
    them, playing out through the output of its first nested audio track. A folder
    holding a VCA plug-in scales the volume of the tracks inside it.

    The VCA level is read by the audio thread: the message thread keeps a reference
    to the folder's VCA plug-in (refreshed whenever a plug-in node of the folder
    changes) behind a spin lock, and the audio side reads the VCA's parameter, never
    the tree.
*/
class FolderTrack : public Track
{
public:
    FolderTrack (Edit&, const juce::ValueTree&);
    ~FolderTrack() override;

    void initialise() override;
    bool isFolderTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** Every plug-in but a freeze point. */
    bool canContainPlugin (const Plugin* p) const override  { return p == nullptr || ! isFreezePointPlugin (*p); }

    /** The stored name, or "Folder n" / "Submix n" when none is stored. */
    juce::String getName() const override;

    /** Removes a stored name of the default form so the generated one shows. */
    void updateDefaultName() override;

    /** 1 plus the number of folders met before this one in a depth-first walk. */
    int getFolderTrackNumber() const;

    //==============================================================================
    /** True when one plug-in of the folder's chain is neither a VCA nor a text plug-in. */
    bool actsAsSubmix() const;

    /** Whether a plug-in of that type may go into the folder: never a freeze point,
        a VCA only while there is none. Accepting the first plug-in that turns a
        plain folder into a submix tells the user so. */
    bool acceptsPlugin (const Plugin&) const;

    /** The folder's first VCA plug-in node, or an invalid tree. */
    juce::ValueTree getVCAPluginState() const;

    /** The first VCA plug-in of the folder's chain, or null. */
    VCAPlugin* getVCAPlugin() const;

    /** The VCA level in decibels at a time of the edit: 0 without an enabled VCA,
        else 20 ln(p) + 6 for the VCA parameter's position p > 0 (after it followed
        its automation to the time) and -100 for p = 0. Safe on the audio thread. */
    float getVCADb (TimePosition) const;

    /** Takes a new reference to the folder's first VCA plug-in, for getVCADb. */
    void refreshCachedPlugins();

    /** The output of the first nested audio track when the folder acts as a submix. */
    TrackOutput* getSubmixOutput() const;

    /** The direct sub-tracks that are audio tracks or submix folders. */
    juce::Array<Track*> getInputTracks() const override;

    //==============================================================================
    bool isMuted (bool includeIndirect) const override;
    bool isSolo (bool includeIndirect) const override;
    bool isSoloIsolate (bool includeIndirect) const override;
    void setMute (bool) override;
    void setSolo (bool) override;
    void setSoloIsolate (bool) override;

    //==============================================================================
    /** The folder's items are its collection clips, in the order they were made. */
    int getNumTrackItems() const override;
    TrackItem* getTrackItem (int index) const override;
    int indexOfTrackItem (TrackItem*) const override;
    int getIndexOfNextTrackItemAt (TimePosition) override;
    TrackItem* getNextTrackItemAt (TimePosition) override;

    int getNumCollectionClips() const noexcept;
    CollectionClip* getCollectionClip (int index) const noexcept;

    /** Brings the collection clips of the folder's lane up to date. When they are
        stale, every chain of overlapping clips of the nested audio tracks becomes
        one collection clip (clips that only touch start a new one); a collection
        clip that is being dragged is kept with its clips, and the selection of the
        rebuilt ones is carried over. Otherwise only their ranges are refreshed. */
    void generateCollectionClips (SelectionManager&);

    /** Marks this folder's collection clips, and those of every folder above it,
        as needing to be regenerated. */
    void markCollectionClipsStale();

    /** True from markCollectionClipsStale until the clips are regenerated. */
    bool areCollectionClipsStale() const noexcept   { return collectionClipsStale; }

    juce::CachedValue<bool> mute, solo, soloIsolate;

protected:
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

private:
    juce::ReferenceCountedArray<CollectionClip> collectionClips;
    bool collectionClipsStale = true;
    juce::SpinLock pluginLock;
    VCAPlugin::Ptr vcaPlugin;

    juce::ValueTree getPluginListState() const;

    enum class SwitchKind { solo, soloIsolate };
    bool isSoloOrIsolate (SwitchKind, bool includeIndirect) const;

    JUCE_DECLARE_NON_COPYABLE (FolderTrack)
};

} // namespace quorvalen::engine
