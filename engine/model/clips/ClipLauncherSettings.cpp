#include "engine/model/clips/ClipLauncherSettings.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/clips/FollowActions.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/LaunchQuantisation.h"

namespace quorvalen::engine
{

ClipLauncherSettings::ClipLauncherSettings (Clip& c, juce::CachedValue<bool>& flag)
    : clip (c), useClipLaunchQuantisation (flag)
{
}

ClipLauncherSettings::~ClipLauncherSettings() = default;

std::shared_ptr<LaunchHandle> ClipLauncherSettings::getLaunchHandle()
{
    if (launchHandle == nullptr)
        launchHandle = std::make_shared<LaunchHandle>();

    return launchHandle;
}

void ClipLauncherSettings::setUsesGlobalLaunchQuantisation (bool useGlobal)
{
    useClipLaunchQuantisation = ! useGlobal;
}

bool ClipLauncherSettings::usesGlobalLaunchQuantisation() const
{
    return ! useClipLaunchQuantisation.get();
}

LaunchQuantisation* ClipLauncherSettings::getLaunchQuantisation()
{
    if (launchQuantisation == nullptr)
        launchQuantisation = std::make_unique<LaunchQuantisation> (clip.state, clip.edit);

    return launchQuantisation.get();
}

FollowActions* ClipLauncherSettings::getFollowActions()
{
    if (followActions == nullptr)
        followActions = createFollowActionsForClip (clip);

    return followActions.get();
}

} // namespace quorvalen::engine
