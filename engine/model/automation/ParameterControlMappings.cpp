#include "engine/model/automation/ParameterControlMappings.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    /** The first parameter of the list with that full name (compared exactly), or none. */
    AutomatableParameter* findByFullName (const juce::ReferenceCountedArray<AutomatableParameter>& params, const juce::String& name)
    {
        for (auto* p : params)
            if (p->getFullName() == name)
                return p;

        return nullptr;
    }
}

ParameterControlMappings::ParameterControlMappings (Edit& e) : edit (e) {}

ParameterControlMappings::~ParameterControlMappings()
{
    cancelPendingUpdate();
}

//==============================================================================
bool ParameterControlMappings::isLearningForThisEdit() const
{
    return edit.engine.getMidiLearnState().isActive()
            && edit.engine.getUIBehaviour().getCurrentEdit() == &edit;
}

void ParameterControlMappings::appendEmptyRow()
{
    controllers.add (0);
    channels.add (0);
    parameters.add (nullptr);
    parameterNames.add ({});
}

void ParameterControlMappings::clearLearnState()
{
    recentControllerID = 0;
    recentControllerChannel = 0;
    learningRow = -1;
}

int ParameterControlMappings::indexOfParameter (const AutomatableParameter* p) const
{
    if (p == nullptr)
        return -1;

    for (int i = 0; i < parameters.size(); ++i)
        if (parameters.getObjectPointerUnchecked (i) == p)
            return i;

    return -1;
}

int ParameterControlMappings::addMapping (int controllerID, int channel, AutomatableParameter::Ptr p)
{
    const juce::ScopedLock sl (lock);
    controllers.add (controllerID);
    channels.add (channel);
    parameterNames.add (p != nullptr ? p->getFullName() : juce::String());
    parameters.add (p);
    return controllers.size() - 1;
}

void ParameterControlMappings::setParameter (int row, AutomatableParameter::Ptr p)
{
    if (row < 0)
        return;

    const juce::ScopedLock sl (lock);

    while (row >= controllers.size())
        appendEmptyRow();

    parameterNames.set (row, p != nullptr ? p->getFullName() : juce::String());
    parameters.set (row, p);
}

void ParameterControlMappings::startLearningRow (int row)
{
    learningRow = row;
    recentControllerID = 0;
    recentControllerChannel = 0;
    sendChangeMessage();
}

//==============================================================================
void ParameterControlMappings::controllerMoved (int controllerID, int channel, float value)
{
    const juce::ScopedLock sl (lock);

    recentControllerID = controllerID;
    recentControllerChannel = channel;
    recentControllerValue = value;

    const bool learning = isLearningForThisEdit();

    if (learningRow >= 0 || learning)
        triggerAsyncUpdate();

    if (learning)
        return;

    for (int i = 0; i < controllers.size(); ++i)
        if (controllers.getUnchecked (i) == controllerID && channels.getUnchecked (i) == channel)
            if (auto* p = parameters.getObjectPointerUnchecked (i))
                p->setProportionFromController (value);
}

void ParameterControlMappings::handleAsyncUpdate()
{
    auto& learnState = edit.engine.getMidiLearnState();

    if (learnState.isActive())
    {
        if (auto touched = edit.getParameterChangeHandler().takePendingParam())
        {
            const MidiLearnState::AssignmentNotifier notifier (learnState, MidiLearnState::ChangeType::assignmentMade);

            if (auto row = indexOfParameter (touched.get()); row >= 0)
            {
                learningRow = row;
            }
            else
            {
                const juce::ScopedLock sl (lock);
                learningRow = addMapping (recentControllerID, recentControllerChannel, touched);
            }

            setLearntParam (false);
            SelectionManager::refreshAllPropertyPanels();
            return;
        }
    }

    if (learningRow >= 0 && learningRow <= controllers.size())
        setLearntParam (true);
}

void ParameterControlMappings::setLearntParam (bool continueLearning)
{
    if (learningRow < 0)
        return;

    if (recentControllerID > 0)
    {
        {
            const juce::ScopedLock sl (lock);

            while (learningRow >= controllers.size())
                appendEmptyRow();

            controllers.set (learningRow, recentControllerID);
            channels.set (learningRow, recentControllerChannel);
        }

        SelectionManager::refreshAllPropertyPanels();
    }

    if (! continueLearning)
        clearLearnState();

    sendChangeMessage();
}

void ParameterControlMappings::removeMapping (int row)
{
    {
        const juce::ScopedLock sl (lock);

        if (! juce::isPositiveAndBelow (row, controllers.size()))
            return;

        controllers.remove (row);
        channels.remove (row);
        parameters.remove (row);
        parameterNames.remove (row);
    }

    SelectionManager::refreshAllPropertyPanels();
}

//==============================================================================
void ParameterControlMappings::refreshParameterReferences()
{
    std::optional<juce::ReferenceCountedArray<AutomatableParameter>> all;

    for (int i = parameters.size(); --i >= 0;)
    {
        if (parameters[i] != nullptr || parameterNames[i].isEmpty())
            continue;

        if (! all.has_value())
            all = edit.getAllAutomatableParams (true);

        parameters.set (i, findByFullName (*all, parameterNames[i]));
    }
}

void ParameterControlMappings::checkForDeletedParams()
{
    std::optional<juce::ReferenceCountedArray<AutomatableParameter>> all;

    for (int i = parameters.size(); --i >= 0;)
    {
        {
            AutomatableParameter::Ptr p (parameters[i]);

            // One reference is the table's, one is ours: anything above is a live owner.
            if (p != nullptr && p->getReferenceCount() > 2)
                continue;
        }

        if (! all.has_value())
            all = edit.getAllAutomatableParams (true);

        const auto& name = parameterNames[i];
        parameters.set (i, name.isNotEmpty() ? findByFullName (*all, name) : nullptr);
    }
}

//==============================================================================
void ParameterControlMappings::saveToEdit()
{
    const juce::ScopedLock sl (lock);
    refreshParameterReferences();

    auto* um = &edit.getUndoManager();

    if (controllers.isEmpty())
    {
        if (auto existing = edit.state.getChildWithName (IDs::CONTROLLERMAPPINGS); existing.isValid())
            edit.state.removeChild (existing, um);

        return;
    }

    auto mappings = edit.state.getOrCreateChildWithName (IDs::CONTROLLERMAPPINGS, um);

    for (int i = mappings.getNumChildren(); --i >= 0;)
        mappings.removeChild (i, um);

    mappings.removeAllProperties (um);

    for (int i = 0; i < controllers.size(); ++i)
    {
        auto* p = parameters[i].get();

        if (p == nullptr || controllers[i] == 0)
            continue;

        juce::ValueTree map (IDs::MAP);
        map.setProperty (IDs::id, controllers[i], nullptr);
        map.setProperty (IDs::channel, channels[i], nullptr);
        map.setProperty (IDs::param, p->getFullName(), nullptr);
        map.setProperty (IDs::pluginID, (juce::int64) p->automatableEditElement.itemID.getRawID(), nullptr);
        mappings.appendChild (map, um);
    }
}

void ParameterControlMappings::loadFromEdit()
{
    const juce::ScopedLock sl (lock);

    controllers.clear();
    channels.clear();
    parameters.clear();
    parameterNames.clear();

    const auto mappings = edit.state.getChildWithName (IDs::CONTROLLERMAPPINGS);

    if (! mappings.isValid())
        return;

    const auto all = edit.getAllAutomatableParams (true);
    const auto masterVolumeName = TRANS ("Master volume");
    const auto masterPanName = TRANS ("Master pan");

    for (const auto& map : mappings)
    {
        const int controller = map.getProperty (IDs::id, 0);

        if (controller == 0)
            continue;

        const int channel = map.getProperty (IDs::channel, 1);
        const auto name = map.getProperty (IDs::param).toString();
        const auto owner = (std::uint64_t) (juce::int64) map.getProperty (IDs::pluginID, 0);
        const bool matchNameOnly = owner == 0 || name == masterVolumeName || name == masterPanName;

        for (auto* p : all)
        {
            if (p->getFullName() != name)
                continue;

            if (! matchNameOnly && p->automatableEditElement.itemID.getRawID() != owner)
                continue;

            controllers.add (controller);
            channels.add (channel);
            parameters.add (p);
            parameterNames.add (name);
            break;
        }
    }
}

void ParameterControlMappings::runMappingsDialog (juce::DialogWindow::LaunchOptions& options)
{
    clearLearnState();
    sendChangeMessage();
    refreshParameterReferences();

   #if JUCE_MODAL_LOOPS_PERMITTED
    options.runModal();
   #else
    juce::ignoreUnused (options);
   #endif

    clearLearnState();
    sendChangeMessage();
    setLearntParam (false);
}

//==============================================================================
juce::String ParameterControlMappings::getControllerName (int id, int channel)
{
    const auto suffix = " [" + juce::String (channel) + "]";

    if (id < 0x10000)
        return {};

    if (id < 0x20000)
    {
        const int number = id & 0x7f;
        auto text = TRANS ("Controller") + " #" + juce::String (number);

        if (auto* standardName = juce::MidiMessage::getControllerName (number); standardName != nullptr && *standardName != 0)
            text << " (" << TRANS (standardName) << ")";

        return text + suffix;
    }

    if (id < 0x30000)
        return "NRPN #" + juce::String (id & 0x7fff) + suffix;

    if (id < 0x40000)
        return "RPN #" + juce::String (id & 0x7fff) + suffix;

    return TRANS ("Channel Pressure Controller") + "# " + suffix;
}

std::pair<juce::String, juce::String> ParameterControlMappings::getRowTexts (int row) const
{
    juce::String controllerText, parameterText;

    if (row == learningRow)
    {
        if (recentControllerID < 1)
            controllerText = "(" + TRANS ("Move a MIDI controller") + ")";
        else
            controllerText = getControllerName (recentControllerID, recentControllerChannel)
                               + ": " + juce::String (juce::roundToInt (recentControllerValue * 100.0f)) + "%";
    }
    else if (juce::isPositiveAndBelow (row, controllers.size()) && controllers[row] != 0)
    {
        controllerText = getControllerName (controllers[row], channels[row]);
    }
    else
    {
        controllerText = TRANS ("Click here to choose a controller");
    }

    if (auto* p = parameters[row].get())
        parameterText = p->getFullName();
    else
        parameterText = TRANS ("Choose Parameter") + "...";

    return { controllerText, parameterText };
}

} // namespace quorvalen::engine
