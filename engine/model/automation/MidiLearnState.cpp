#include "engine/model/automation/MidiLearnState.h"

#include "engine/control_surfaces/ExternalController.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/Track.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

MidiLearnState::Listener::Listener (MidiLearnState& s) : ownerState (s)
{
    ownerState.listeners.add (this);
}

MidiLearnState::Listener::~Listener()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~Listener");
    ownerState.listeners.remove (this);
}

void MidiLearnState::setActive (bool shouldBeActive)
{
    QUORVALEN_CRASH_TRACER_NAMED ("setActive");
    active = shouldBeActive;
    listeners.call ([shouldBeActive] (Listener& l) { l.learnModeChanged (shouldBeActive); });
    SelectionManager::refreshAllPropertyPanels();
}

void MidiLearnState::assignmentChanged (ChangeType type)
{
    listeners.call ([type] (Listener& l) { l.learnAssignmentChanged (type); });
}

//==============================================================================
namespace
{
    /** The first controller that can learn: enabled, and a user-made (mappable) surface. */
    ExternalController* findFirstLearningController (Engine& engine)
    {
        for (auto* ec : engine.getExternalControllerManager().getControllers())
            if (ec != nullptr && ec->isEnabled() && ec->deletable && ec->getControlSurface() != nullptr)
                return ec;

        return nullptr;
    }
}

void MidiAssignable::addAssignment (const Assignment& a)
{
    for (auto& existing : assignments)
        if (existing.id == a.id)
            return;

    assignments.add (a);
}

int MidiAssignable::getFaderIndex()
{
    QUORVALEN_CRASH_TRACER_NAMED ("getFaderIndex");

    auto* track = getTrack();

    if (track == nullptr)
        return -1;

    auto* ec = findFirstLearningController (engine);

    if (ec == nullptr)
        return -1;

    auto& manager = engine.getExternalControllerManager();
    const auto index = manager.mapTrackNumToChannelNum (track->getIndexInEditTrackList()) - ec->channelStart;

    if (index >= 0 && index < ec->getControlSurface()->numberOfFaderChannels)
        return index;

    return -1;
}

void MidiAssignable::buildMenu (juce::PopupMenu& menu)
{
    QUORVALEN_CRASH_TRACER_NAMED ("buildMenu");

    for (auto& a : assignments)
    {
        if (a.id == parameterFunctionId || a.id == selectClipInTrackFunctionId || a.id == selectPluginInTrackFunctionId)
        {
            auto* ec = findFirstLearningController (engine);

            if (ec == nullptr)
                continue;

            juce::PopupMenu sub;
            const auto label = a.id == parameterFunctionId ? TRANS ("Parameter") : TRANS ("Track");

            for (int n = 0; n < ec->getControlSurface()->numParameterControls; ++n)
                sub.addItem (a.id + n, label + " #" + juce::String (n + 1), true, false);

            menu.addSubMenu (a.name, sub, true);
        }
        else
        {
            // A control whose track is on no fader offers its functions un-offset,
            // rather than with -1, which would name another function.
            const auto offset = getTrack() != nullptr ? juce::jmax (0, getFaderIndex()) : 0;
            menu.addItem (a.id + offset, a.name, true, false);
        }
    }
}

void MidiAssignable::handleMenuResult (int result)
{
    QUORVALEN_CRASH_TRACER_NAMED ("handleMenuResult");

    if (! engine.getMidiLearnState().isActive() || result <= 0)
        return;

    if (auto* edit = engine.getUIBehaviour().getCurrentEdit())
        edit->getParameterChangeHandler().setPendingFunctionId (result);
}

} // namespace quorvalen::engine
