#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/clips/FollowActions.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/LaunchQuantisation.h"

namespace quorvalen::engine
{

std::shared_ptr<LaunchHandle> AudioClipBase::getLaunchHandle()
{
    if (launchHandle == nullptr)
        launchHandle = std::make_shared<LaunchHandle>();

    return launchHandle;
}

void AudioClipBase::setUsesGlobalLaunchQuantisation (bool useGlobal)
{
    useClipLaunchQuantisation = ! useGlobal;
}

bool AudioClipBase::usesGlobalLaunchQuantisation()
{
    return ! useClipLaunchQuantisation.get();
}

LaunchQuantisation* AudioClipBase::getLaunchQuantisation()
{
    if (launchQuantisation == nullptr)
        launchQuantisation = std::make_shared<LaunchQuantisation> (state, edit);

    return launchQuantisation.get();
}

FollowActions* AudioClipBase::getFollowActions()
{
    if (followActions == nullptr)
        followActions = createFollowActionsForClip (*this);

    return followActions.get();
}

} // namespace quorvalen::engine
