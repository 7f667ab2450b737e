#pragma once

#include "core/AtomicWrapper.h"
#include "core/EditTime.h"
#include "core/VariantConverters.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <optional>

namespace quorvalen::engine
{

class Edit;

//==============================================================================
/**
    What automation recording reads of an edit's transport, in one place.

    The persistent part lives in the edit's TRANSPORT element: the play position
    ("position"), the loop ("looping", "loopPoint1", "loopPoint2") and the
    automation switches ("automationRead", "automationWrite", both true by default,
    written without undo). The live part (playing, recording, whether a playback
    context exists and where its play head is, whether the user drags the play
    head, the count of reallocation blocks) is set by whoever runs playback; a
    change of playing or recording is broadcast as a change message, the way the
    transport announces starts and stops.

    The switches and the live values may be read from any thread; the rest on the
    message thread.
*/
class AutomationTransportState : public juce::ChangeBroadcaster
{
public:
    explicit AutomationTransportState (Edit&);
    ~AutomationTransportState() override;

    //==============================================================================
    TimePosition getPosition() const;
    bool isLooping() const;

    /** From the smaller to the larger loop point. */
    TimeRange getLoopRange() const;

    //==============================================================================
    bool isPlaying() const noexcept                     { return playing.load(); }
    bool isRecording() const noexcept                   { return recording.load(); }

    /** Both announce the change to the change listeners when the value changes. */
    void setPlaying (bool);
    void setRecording (bool);

    /** The play head's time in seconds (its sample position over the sample rate)
        while a playback context exists; none without one. */
    std::optional<double> getPlayHeadTime() const noexcept;
    void setPlayHeadTime (std::optional<double>) noexcept;

    bool isUserDragging() const noexcept                { return userDragging.load(); }
    void setUserDragging (bool b) noexcept              { userDragging = b; }

    /** The play-head time when a playback context plays and the user is not
        dragging the play head: the moment at which parameter changes record. */
    std::optional<double> getRecordablePlayHeadTime() const noexcept;

    /** The play-head time with a playback context, else the stored position. */
    double getCurrentTime() const;

    //==============================================================================
    /** While one exists, the playback graph is not rebuilt. */
    class ReallocationBlock
    {
    public:
        explicit ReallocationBlock (AutomationTransportState&);
        ~ReallocationBlock();

    private:
        AutomationTransportState& owner;
        JUCE_DECLARE_NON_COPYABLE (ReallocationBlock)
    };

    int getReallocationInhibitors() const noexcept      { return reallocationInhibitors.load(); }

    //==============================================================================
    Edit& edit;
    juce::ValueTree state;
    juce::CachedValue<core::AtomicWrapper<bool>> automationRead, automationWrite;

private:
    std::atomic<bool> playing { false }, recording { false }, userDragging { false }, hasPlayHead { false };
    std::atomic<double> playHeadTime { 0.0 };
    std::atomic<int> reallocationInhibitors { 0 };

    JUCE_DECLARE_NON_COPYABLE (AutomationTransportState)
};

} // namespace quorvalen::engine
