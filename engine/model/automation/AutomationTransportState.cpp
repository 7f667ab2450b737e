#include "engine/model/automation/AutomationTransportState.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

AutomationTransportState::AutomationTransportState (Edit& e)
    : edit (e),
      state (e.state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr))
{
    automationRead.referTo (state, IDs::automationRead, nullptr, true);
    automationWrite.referTo (state, IDs::automationWrite, nullptr, true);
}

AutomationTransportState::~AutomationTransportState() = default;

TimePosition AutomationTransportState::getPosition() const
{
    return TimePosition::fromSeconds (static_cast<double> (state.getProperty (IDs::position, 0.0)));
}

bool AutomationTransportState::isLooping() const
{
    return static_cast<bool> (state.getProperty (IDs::looping, false));
}

TimeRange AutomationTransportState::getLoopRange() const
{
    const auto p1 = static_cast<double> (state.getProperty (IDs::loopPoint1, 0.0));
    const auto p2 = static_cast<double> (state.getProperty (IDs::loopPoint2, 0.0));
    return { TimePosition::fromSeconds (std::min (p1, p2)), TimePosition::fromSeconds (std::max (p1, p2)) };
}

void AutomationTransportState::setPlaying (bool b)
{
    if (playing.exchange (b) != b)
        sendChangeMessage();
}

void AutomationTransportState::setRecording (bool b)
{
    if (recording.exchange (b) != b)
        sendChangeMessage();
}

std::optional<double> AutomationTransportState::getPlayHeadTime() const noexcept
{
    if (! hasPlayHead.load())
        return std::nullopt;

    return playHeadTime.load();
}

void AutomationTransportState::setPlayHeadTime (std::optional<double> t) noexcept
{
    if (t)
        playHeadTime = *t;

    hasPlayHead = t.has_value();
}

std::optional<double> AutomationTransportState::getRecordablePlayHeadTime() const noexcept
{
    if (isPlaying() && ! isUserDragging())
        return getPlayHeadTime();

    return std::nullopt;
}

double AutomationTransportState::getCurrentTime() const
{
    if (auto t = getPlayHeadTime())
        return *t;

    return getPosition().inSeconds();
}

AutomationTransportState::ReallocationBlock::ReallocationBlock (AutomationTransportState& o) : owner (o)
{
    ++owner.reallocationInhibitors;
}

AutomationTransportState::ReallocationBlock::~ReallocationBlock()
{
    // Never below zero.
    auto current = owner.reallocationInhibitors.load();

    while (! owner.reallocationInhibitors.compare_exchange_weak (current, std::max (0, current - 1)))
    {}
}

} // namespace quorvalen::engine
