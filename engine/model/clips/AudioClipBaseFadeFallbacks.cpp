// Link-time fallbacks for two fade operations of AudioClipBase whose full
// definitions live with the clip's fade code. They are weak symbols: the fade code's
// own definitions replace them wherever both are linked. Until then a clip keeps its
// stored fades inside its length and computes no automatic crossfades.

#include "engine/model/clips/AudioClipBase.h"

namespace quorvalen::engine
{

[[gnu::weak]] void AudioClipBase::clampFadesToLength()
{
    const auto length = getPosition().getLength().inSeconds();
    const auto in = fadeIn.get().inSeconds();
    const auto out = fadeOut.get().inSeconds();

    if (in + out > length)
    {
        const auto ratio = length / (in + out);
        fadeIn = TimeDuration::fromSeconds (in * ratio);
        fadeOut = TimeDuration::fromSeconds (out * ratio);
    }
}

[[gnu::weak]] void AudioClipBase::updateAutoCrossfades (bool)
{
    autoFadeIn = {};
    autoFadeOut = {};
}

} // namespace quorvalen::engine
