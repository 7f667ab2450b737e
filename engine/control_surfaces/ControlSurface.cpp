#include "engine/control_surfaces/ControlSurface.h"

#include "engine/control_surfaces/ExternalControllerManager.h"

namespace quorvalen::engine
{

ControlSurface::ControlSurface (ExternalControllerManager& ecm)
    : engine (ecm.engine), externalControllerManager (ecm)
{
}

ControlSurface::~ControlSurface()
{
    // Selection managers drop the surface while its fields can still be read.
    notifyListenersOfDeletion();
}

void ControlSurface::moveFader (int channelNum, float newSliderPos)    { recordSentValue (channelFader, channelNum, newSliderPos); }
void ControlSurface::moveMasterLevelFader (float newSliderPos)         { recordSentValue (masterFader, 0, newSliderPos); }
void ControlSurface::movePanPot (int channelNum, float newPan)         { recordSentValue (channelPan, channelNum, newPan); }
void ControlSurface::moveMasterPanPot (float newPan)                   { recordSentValue (masterPan, 0, newPan); }

void ControlSurface::moveAux (int channel, int num, const char*, float newPos)
{
    recordSentValue (auxSend + (unsigned int) num, channel, newPos);
}

void ControlSurface::parameterChanged (int parameterNumber, const ParameterSetting& setting)
{
    recordSentValue (pluginParameter, parameterNumber, setting.value);
}

void ControlSurface::recordSentValue (unsigned int type, int index, float value)
{
    // Records exist only in pick-up mode.
    if (! pickUpMode)
        return;

    auto& r = pickUpRecords[{ type, index }];
    r.target = value;
    r.pickedUp = r.hasLastIn && std::abs (value - r.lastIn) <= pickUpTolerance;
}

bool ControlSurface::checkPickUp (ControlType type, int index, float value)
{
    if (! pickUpMode)
        return true;

    auto& r = pickUpRecords[{ (unsigned int) type, index }];

    if (r.hasLastIn)
    {
        // The control has crossed or touched the program's value since its last message.
        if (std::min (r.lastIn, value) <= r.target && r.target <= std::max (r.lastIn, value))
            r.pickedUp = true;
    }
    else if (std::abs (value - r.target) <= pickUpTolerance)
    {
        r.pickedUp = true;
    }

    r.lastIn = value;
    r.hasLastIn = true;
    return r.pickedUp;
}

const ControlSurface::PickUpRecord* ControlSurface::findPickUpRecord (unsigned int type, int index) const
{
    auto found = pickUpRecords.find ({ type, index });
    return found != pickUpRecords.end() ? &found->second : nullptr;
}

} // namespace quorvalen::engine
