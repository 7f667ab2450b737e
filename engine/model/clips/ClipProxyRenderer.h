#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

#include "core/Range.h"
#include "engine/audio_files/AudioSegmentList.h"
#include "engine/timestretch/TimeStretcher.h"

namespace quorvalen::engine
{

class Engine;
class AudioFile;
class AudioFileWriter;

/** Renders an audio clip's source through its segment list into a new file.

    Every segment is read from the source, stretched and pitch-shifted by its own
    stretcher, placed at its time, crossfaded with its neighbours, and the sum is
    written in blocks of 1024 samples. Output time 0 is the segment list's time 0;
    the range only fixes how many blocks are written. The audio clip knows this class
    as its ProxyRenderer. */
class ClipProxyRenderer
{
public:
    /** Modes 0 (no stretching) and 5 (the Melodyne mode) cannot render a segment list;
        both become the default stretch mode. */
    ClipProxyRenderer (std::unique_ptr<AudioSegmentList>, core::TimeRange range,
                       int stretchMode, TimeStretcher::ElastiqueProOptions);
    ~ClipProxyRenderer();

    /** Renders into the writer, polling the job's stop request between blocks and
        publishing progress. True only when every block was written; false, with
        nothing written, when there are no segments, no source or no sample rate. */
    bool render (Engine&, const AudioFile& source, AudioFileWriter&,
                 juce::ThreadPoolJob* job, std::atomic<float>& progress);

    static constexpr int blockSize = 1024;

    const std::unique_ptr<AudioSegmentList> segmentList;
    const core::TimeRange range;
    const TimeStretcher::Mode stretchMode;
    const TimeStretcher::ElastiqueProOptions stretchOptions;

private:
    class StretchSegment;

    JUCE_DECLARE_NON_COPYABLE (ClipProxyRenderer)
};

} // namespace quorvalen::engine
