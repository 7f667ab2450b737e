#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/clips/FollowActions.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/LaunchQuantisation.h"

namespace quorvalen::engine
{

std::shared_ptr<LaunchHandle> AudioClipBase::getLaunchHandle()                     { return launcher.getLaunchHandle(); }
void AudioClipBase::setUsesGlobalLaunchQuantisation (bool useGlobal)              { launcher.setUsesGlobalLaunchQuantisation (useGlobal); }
bool AudioClipBase::usesGlobalLaunchQuantisation()                                { return launcher.usesGlobalLaunchQuantisation(); }
LaunchQuantisation* AudioClipBase::getLaunchQuantisation()                        { return launcher.getLaunchQuantisation(); }
FollowActions* AudioClipBase::getFollowActions()                                  { return launcher.getFollowActions(); }

} // namespace quorvalen::engine
