#pragma once

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/EditSnapshot.h"
#include "engine/model/export/RenderOptions.h"
#include "engine/utilities/AsyncFunctionUtils.h"

namespace quorvalen::engine
{

/**
    An audio clip whose sound is another edit of the same project. The clip keeps a
    snapshot of the referenced edit, listens to it and to every edit nested below it
    through further edit clips, and keeps a hash of their change stamps and its own
    render settings: when the hash changes the referenced edit must be rendered again
    to a "render_<hash>.wav" file in the edit's temporary folder, which the clip then
    plays like any audio source.

    The render settings are attributes of the clip's own element (RenderOptions bound
    to it). It takes the tempo, time signature and key of the referenced edit into its
    loop information and can stretch its length to the tempo of its own edit.

    Made by createEditClip for every EDITCLIP node. Message thread.
*/
class EditClip : public AudioClipBase,
                 private EditSnapshot::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EditClip>;

    EditClip (const juce::ValueTree&, EditItemID, ClipOwner&, ProjectItemID sourceID);
    ~EditClip() override;

    //==============================================================================
    void initialise() override;

    /** Follows a new "source": takes the snapshot of the referenced edit and rebuilds
        the referenced edits, the hash, the wave information and the loop info. */
    void refreshSourceFile() override;

    bool isMidi() const override                                { return false; }
    void cloneFrom (Clip&) override;

    /** Recomputes the hash before the audio clip's change handling. */
    void changed() override;

    juce::String getSelectableDescription() override;

    //==============================================================================
    /** The length of the referenced edit; 0 without a snapshot. */
    TimeDuration getSourceDuration() override;

    /** The file of the referenced edit; none without a snapshot. */
    juce::File getUnrenderedFile() const override;

    /** The hash of the render inputs from the last generateHash. */
    juce::int64 getContentHash() const override                 { return lastHash; }

    /** An edit clip always plays a render of its edit. */
    bool mustUseProxy() override                                { return true; }

    /** True when rendering is on and the referenced edit has a length. */
    bool needsRenderedSource() override;

    /** Shares the running render job for the destination, if one exists. */
    RenderManager::Job::Ptr createSourceRenderJob (const AudioFile& destination) override;

    /** Refreshes the wave information after a render and marks the clip changed. */
    void sourceAudioChanged() override;

    juce::String getRenderProgressMessage() override;
    juce::String getClipStatusMessage() override;

    /** Takes the loop information from the referenced edit when it has none yet. */
    void setLoopInfoDefaults() override;

    bool canHaveEffects() const                                 { return false; }

    //==============================================================================
    /** The audio file of the clip's current source; an empty one while that is the
        edit file itself (".quorvalenedit" or ".qvledit"). */
    AudioFile getAudioFile() const;

    /** The clip's description of the rendered file. */
    AudioFileInfo getWaveInfo() const                           { return waveInfo; }

    /** True when the clip plays the file, or the file is its render. */
    bool isUsingFile (const AudioFile&) const;

    RenderOptions& getRenderOptions() const noexcept            { return *renderOptions; }
    EditSnapshot::Ptr getEditSnapshot() const noexcept          { return editSnapshot; }
    const juce::ReferenceCountedArray<EditSnapshot>& getReferencedEdits() const noexcept   { return referencedEdits; }

    /** The referenced edit's snapshots changed: the set of nested edits or their
        change stamps. */
    void editSnapshotChanged();

    void updateReferencedEdits();
    void generateHash();
    void updateWaveInfo();
    void updateLoopInfoFromSource (bool adjustLengthToTempo);

    juce::CachedValue<bool> copyColour, trimToMarker, renderEnabled;

private:
    AsyncCaller refreshCaller;
    ProjectItemID lastSourceID;
    EditSnapshot::Ptr editSnapshot;
    juce::ReferenceCountedArray<EditSnapshot> referencedEdits;
    AudioFileInfo waveInfo;
    juce::int64 lastHash = 0;
    std::unique_ptr<RenderOptions> renderOptions;
    bool isUpdatingSource = false;

    void editChanged (EditSnapshot&) override                   { editSnapshotChanged(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (EditClip)
};

/** The clip factory's entry for EDITCLIP nodes: refuses (with a warning) a source
    edit that cannot be loaded or that contains the edit the clip would sit in. */
Clip::Ptr createEditClip (const juce::ValueTree&, EditItemID, ClipOwner&);

} // namespace quorvalen::engine
