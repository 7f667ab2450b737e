#pragma once

#include "core/EditTime.h"

#include <vector>

namespace quorvalen::engine
{

class Edit;
class AutomationCurve;

/**
    A snapshot of an automation curve's points in a plain array, for the audio
    thread. Built on the message thread after the curve changes, then moved forward
    block by block: it remembers where it was, so that normal playback costs one or
    two comparisons per block, and it works out the curve's value at the new
    position with the same segment shapes as the curve.

    The tempo sections it converts with are copied when it is built, so it never
    reads the edit's tempo map (which the message thread may replace) while playing.
    It has no lock of its own: its owner moves and reads it under the owner's lock.
    Moving it allocates nothing.
*/
class AutomationCurveIterator
{
public:
    struct Point
    {
        double time = 0.0;      // in the curve's unit
        float value = 0.0f;
        float curve = 0.0f;
    };

    /** Reads every point of the curve, in order (message thread). */
    AutomationCurveIterator (Edit&, const AutomationCurve&);

    /** Moves to a position given in seconds (false) or beats (true), and stores the
        curve's value there. */
    void setPosition (double position, bool positionIsBeats) noexcept;

    float getCurrentValue() const noexcept      { return currentValue; }
    int getCachedIndex() const noexcept         { return cachedIndex; }
    int getNumPoints() const noexcept           { return (int) points.size(); }
    bool isBeatBased() const noexcept           { return beatBased; }

private:
    struct TempoSection
    {
        double startTime, startBeat, secondsPerBeat, beatsPerSecond;
    };

    std::vector<TempoSection> tempoSections;
    std::vector<Point> points;
    int cachedIndex = -1;
    float currentValue = 0.0f;
    bool beatBased = false;

    double toCurveUnit (double position, bool positionIsBeats) const noexcept;
    int findSection (double position) const noexcept;
};

} // namespace quorvalen::engine
