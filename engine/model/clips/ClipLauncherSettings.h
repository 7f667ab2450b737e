#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvalen::engine
{

class Clip;
class FollowActions;
class LaunchHandle;
class LaunchQuantisation;

/**
    The launcher objects that audio, MIDI and step clips share: the launch handle,
    the clip's own launch quantisation and its follow actions, each made on first
    request and kept for the clip's life, and the flag that chooses between the
    clip's quantisation and the edit's.
*/
class ClipLauncherSettings
{
public:
    /** The flag is the clip's `useClipLaunchQuantisation` value, already bound. */
    ClipLauncherSettings (Clip&, juce::CachedValue<bool>& useClipLaunchQuantisation);
    ~ClipLauncherSettings();

    std::shared_ptr<LaunchHandle> getLaunchHandle();

    /** Stores the inverse in the clip's flag (with undo, only when it changes). */
    void setUsesGlobalLaunchQuantisation (bool);
    bool usesGlobalLaunchQuantisation() const;

    /** The clip's own quantisation, bound to its state. */
    LaunchQuantisation* getLaunchQuantisation();

    FollowActions* getFollowActions();

private:
    Clip& clip;
    juce::CachedValue<bool>& useClipLaunchQuantisation;
    std::shared_ptr<LaunchHandle> launchHandle;
    std::unique_ptr<LaunchQuantisation> launchQuantisation;
    std::unique_ptr<FollowActions> followActions;

    JUCE_DECLARE_NON_COPYABLE (ClipLauncherSettings)
};

} // namespace quorvalen::engine
