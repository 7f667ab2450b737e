#include "engine/playback/readers/PitchAdjustReader.h"

namespace quorvalen::engine
{

PitchAdjustReader::PitchAdjustReader (std::unique_ptr<core::AudioReader> s, TimeStretchReaderBase& stage, float st)
    : SingleInputAudioReader (std::move (s)), stretchReader (stage), rootPitch (60), followPitch (false), semitones (st)
{
}

PitchAdjustReader::PitchAdjustReader (std::unique_ptr<core::AudioReader> s, TimeStretchReaderBase& stage,
                                      FollowKey, int root)
    : SingleInputAudioReader (std::move (s)), stretchReader (stage), rootPitch (root), followPitch (true), semitones (0.0f)
{
}

int PitchAdjustReader::foldInterval (int d) noexcept
{
    const auto r = ((d % 12) + 12) % 12;

    if (r < 6)  return r;
    if (r > 6)  return r - 12;

    return d >= 0 ? 6 : -6;
}

int PitchAdjustReader::getRootPitch (const core::tempo::Sequence& sequence) noexcept
{
    const auto& sections = sequence.getSections();

    if (sections.empty())
        return 60;

    return sections[sequence.indexOfTime (0.0)].key.pitch;
}

double PitchAdjustReader::getSemitonesToApply() const noexcept
{
    return followPitch ? (double) foldInterval (currentPitch - rootPitch) : (double) semitones;
}

bool PitchAdjustReader::readSamples (const vrik::buffer::BufferView& view)
{
    stretchReader.setSemitones (getSemitonesToApply());
    return source->readSamples (view);
}

} // namespace quorvalen::engine
