#pragma once

namespace quorvalen::engine
{

/** Marks a component placed inside a track item that lets the item below handle
    mouse gestures it does not want itself. Carries no behaviour. */
class TransparentToMouseInTrackItemComp
{
public:
    virtual ~TransparentToMouseInTrackItemComp() = default;
};

} // namespace quorvalen::engine
