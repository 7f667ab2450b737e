#pragma once

#include "engine/model/clips/AudioClipBase.h"

namespace quorvalen::engine
{

/**
    The audio clip that plays a recorded or imported audio file: a project item or
    a file named by the clip's source. It answers what the audio clip base asks of
    its concrete kind (source length, the file before rendering, the content hash,
    whether a rendered source is needed, loop-info defaults) and builds the job that
    renders its reversed or warped source.

    Made by createClipForState for every AUDIOCLIP node. Message thread.
*/
class WaveAudioClip : public AudioClipBase
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveAudioClip>;

    WaveAudioClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~WaveAudioClip() override;

    //==============================================================================
    void initialise() override;

    /** Follows the source text, forgets the cached length and the failed-render flag,
        arms the proxy timer and, when needed, points the clip at its rendered source. */
    void refreshSourceFile() override;

    bool isMidi() const override                            { return false; }
    bool canSearchForMissingFile() const override           { return true; }

    juce::String getSelectableDescription() override;

    //==============================================================================
    /** The length of the file the clip plays (of the unrendered file while reversed);
        computed on the first request after a change of the source. */
    TimeDuration getSourceDuration() override;

    /** The file the source text names. */
    juce::File getUnrenderedFile() const override;

    /** An order-sensitive hash of the unrendered file's path and of the settings the
        render applies (reversal, the warp markers in order); it names the render file. */
    juce::int64 getContentHash() const override;

    /** True when the clip is reversed, or warped with proxies allowed (and not in the
        Melodyne mode), and its unrendered file reads. */
    bool needsRenderedSource() override;

    /** Fills a zero numerator, denominator or beat count of the loop information from
        the time signature and tempo in force at the clip's start. */
    void setLoopInfoDefaults() override;

    /** The reverse job of a reversed clip, else the warp job of a warped clip, for the
        destination (a running job for the same file is shared). */
    RenderManager::Job::Ptr createSourceRenderJob (const AudioFile& destination) override;

    /** "Reversing" with the running job's progress, while the rendered file is not ready. */
    juce::String getRenderProgressMessage() override;

    void sourceAudioChanged() override;

private:
    double cachedSourceDuration = 0.0;

    JUCE_DECLARE_NON_COPYABLE (WaveAudioClip)
};

} // namespace quorvalen::engine
