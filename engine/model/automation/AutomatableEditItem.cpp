#include "engine/model/automation/AutomatableEditItem.h"

#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/automation/ParameterControlMappings.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <cstring>
#include <mutex>

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
#endif

namespace quorvalen::engine
{

//==============================================================================
AutomatableParameterTree::TreeNode::TreeNode (const juce::String& groupName)
    : name (groupName), type (groupNode)
{
}

AutomatableParameterTree::TreeNode::TreeNode (AutomatableParameter::Ptr p)
    : parameter (std::move (p)), type (parameterNode)
{
}

void AutomatableParameterTree::TreeNode::addSubNode (TreeNode* node)
{
    node->parent = this;
    subNodes.add (node);
}

//==============================================================================
class AutomatableEditItem::ParameterChangeListeners : public juce::AsyncUpdater
{
public:
    explicit ParameterChangeListeners (AutomatableEditItem& i) : item (i) {}
    ~ParameterChangeListeners() override   { cancelPendingUpdate(); }

    void handleAsyncUpdate() override
    {
        listeners.call ([this] (ParameterListChangeListener& l) { l.parameterListChanged (item); });
    }

    AutomatableEditItem& item;
    juce::ListenerList<ParameterListChangeListener> listeners;
};

//==============================================================================
void AutomatableEditItem::ActiveListLock::lock() noexcept
{
    while (flag.test_and_set (std::memory_order_acquire))
    {
       #if defined (__x86_64__) || defined (__i386__)
        _mm_pause();
       #elif defined (__aarch64__)
        asm volatile ("yield");
       #endif
    }
}

//==============================================================================
AutomatableEditItem::AutomatableEditItem (Edit& e, const juce::ValueTree& v)
    : EditItem (e, v),
      elementState (v),
      parameterTree (std::make_unique<AutomatableParameterTree::TreeNode> ("root"))
{
    remapOnTempoChange.referTo (elementState, IDs::remapOnTempoChange, &edit.getUndoManager(), false);

    if (itemID.isValid())
        edit.automatableEditItems[itemID] = this;
}

AutomatableEditItem::~AutomatableEditItem()
{
    auto found = edit.automatableEditItems.find (itemID);

    if (found != edit.automatableEditItems.end() && found->second == this)
        edit.automatableEditItems.erase (found);

    masterReference.clear();
    parameterChangeListeners.reset();
}

void AutomatableEditItem::flushPluginStateToValueTree()
{
    saveChangedParametersToState();
}

void AutomatableEditItem::updateAutomatableParamPosition (TimePosition time)
{
    if (numActiveAutomationSources.load() <= 0)
        return;

    for (auto* p : automatableParams)
        if (p->isAutomationActive())
            p->updateToFollowCurve (time);
}

void AutomatableEditItem::buildParameterTree()
{
    for (auto* p : automatableParams)
        parameterTree->addSubNode (new AutomatableParameterTree::TreeNode (AutomatableParameter::Ptr (p)));
}

//==============================================================================
void AutomatableEditItem::addAutomatableParameter (const AutomatableParameter::Ptr& param)
{
    jassert (param != nullptr);
    automatableParams.add (param);

    if (param->isAutomationActive())
        activateParameter (*param);

    discardParameterTree();
}

void AutomatableEditItem::discardParameterTree()
{
    parameterTree = std::make_unique<AutomatableParameterTree::TreeNode> ("root");
    parameterTreeBuilt = false;
}

void AutomatableEditItem::removeAutomatableParameter (AutomatableParameter& param)
{
    if (! automatableParams.contains (&param))
        return;

    // Keeps the parameter alive until it is out of both lists.
    AutomatableParameter::Ptr keepAlive (&param);
    deactivateParameter (param);
    edit.getParameterChangeHandler().forgetParameter (param);
    automatableParams.removeObject (&param);
    discardParameterTree();
}

AutomatableParameter::Ptr AutomatableEditItem::getAutomatableParameterByID (const juce::String& paramID) const
{
    for (auto* p : automatableParams)
        if (p->paramID == paramID)
            return p;

    return {};
}

void AutomatableEditItem::deleteAutomatableParameters()
{
    auto& handler = edit.getParameterChangeHandler();
    auto* mappings = edit.getParameterControlMappingsIfCreated();

    for (auto* p : automatableParams)
    {
        handler.forgetParameter (*p);

        if (mappings != nullptr)
            if (auto row = mappings->indexOfParameter (p); row >= 0)
                mappings->removeMapping (row);
    }

    automatableParams.clear();
    parameterTree = std::make_unique<AutomatableParameterTree::TreeNode> ("root");

    juce::ReferenceCountedArray<AutomatableParameter> removed;

    {
        const std::scoped_lock sl (activeParameterLock);
        removed.swapWith (activeParameters);
    }

    removed.clear();
    sendListChangeMessage();
}

juce::ReferenceCountedArray<AutomatableParameter> AutomatableEditItem::getFlattenedParameterTree()
{
    if (! parameterTreeBuilt)
    {
        parameterTreeBuilt = true;
        buildParameterTree();
        sendListChangeMessage();
    }

    juce::ReferenceCountedArray<AutomatableParameter> result;

    std::function<void (const AutomatableParameterTree::TreeNode&)> addNodes = [&] (const auto& node)
    {
        for (auto* sub : node.subNodes)
        {
            if (sub->type == AutomatableParameterTree::TreeNode::parameterNode)
                result.add (sub->parameter);
            else if (sub->type == AutomatableParameterTree::TreeNode::groupNode)
                addNodes (*sub);
        }
    };

    addNodes (*parameterTree);
    return result;
}

//==============================================================================
bool AutomatableEditItem::isActiveParameter (AutomatableParameter& param)
{
    const std::scoped_lock sl (activeParameterLock);
    return activeParameters.contains (&param);
}

void AutomatableEditItem::activateParameter (AutomatableParameter& param)
{
    if (! automatableParams.contains (&param))
    {
        lastUpdatePosition = -1.0;
        return;
    }

    juce::ReferenceCountedArray<AutomatableParameter> newList;

    {
        const std::scoped_lock sl (activeParameterLock);

        if (activeParameters.contains (&param))
            return;

        newList = activeParameters;
    }

    newList.add (&param);

    {
        const std::scoped_lock sl (activeParameterLock);
        activeParameters.swapWith (newList);
    }

    newList.clear();
    lastUpdatePosition = -1.0;
}

void AutomatableEditItem::deactivateParameter (AutomatableParameter& param)
{
    if (! automatableParams.contains (&param))
    {
        lastUpdatePosition = -1.0;
        return;
    }

    juce::ReferenceCountedArray<AutomatableParameter> newList;

    {
        const std::scoped_lock sl (activeParameterLock);

        if (! activeParameters.contains (&param))
            return;

        newList = activeParameters;
    }

    newList.removeObject (&param);

    {
        const std::scoped_lock sl (activeParameterLock);
        activeParameters.swapWith (newList);
    }

    newList.clear();
    lastUpdatePosition = -1.0;
}

void AutomatableEditItem::updateActiveParametersAt (TimePosition time)
{
    const std::scoped_lock sl (activeParameterLock);

    for (auto* p : activeParameters)
        p->updateFromAutomationSources (time);
}

//==============================================================================
void AutomatableEditItem::saveChangedParametersToState()
{
    juce::MemoryOutputStream out (256);

    for (auto* p : automatableParams)
    {
        const auto current = p->getCurrentValue();
        const auto explicitValue = p->getCurrentExplicitValue();

        // NaN compares unequal to everything, so it is always written.
        if (current == explicitValue)
            continue;

        out.writeString (p->paramID);
        out.writeFloat (explicitValue);
    }

    auto* um = &edit.getUndoManager();

    if (out.getDataSize() > 0)
        elementState.setProperty (IDs::parameters, out.getMemoryBlock(), um);
    else
        elementState.removeProperty (IDs::parameters, um);
}

void AutomatableEditItem::restoreChangedParametersFromState()
{
    const auto* block = elementState.getProperty (IDs::parameters).getBinaryData();

    if (block == nullptr)
        return;

    juce::MemoryInputStream in (*block, false);

    while (! in.isExhausted())
    {
        const auto paramID = in.readString();
        const auto value = in.readFloat();

        for (auto* p : automatableParams)
        {
            if (p->paramID == paramID)
            {
                p->restoreExplicitValue (value);
                break;
            }
        }
    }
}

//==============================================================================
void AutomatableEditItem::addParameterListChangeListener (ParameterListChangeListener* l)
{
    if (parameterChangeListeners == nullptr)
        parameterChangeListeners = std::make_unique<ParameterChangeListeners> (*this);

    if (l != nullptr)
        parameterChangeListeners->listeners.add (l);
}

void AutomatableEditItem::removeParameterListChangeListener (ParameterListChangeListener* l)
{
    if (parameterChangeListeners != nullptr)
        parameterChangeListeners->listeners.remove (l);
}

void AutomatableEditItem::sendListChangeMessage()
{
    if (parameterChangeListeners != nullptr)
        parameterChangeListeners->triggerAsyncUpdate();
}

//==============================================================================
AutomatableParameter::Ptr findAutomatableParam (const Edit& edit, EditItemID ownerID, const juce::String& paramID)
{
    // Plug-ins, modifiers and macro lists all enter themselves in the edit's table
    // of automatable items under their own IDs, so one look-up finds the owner.
    if (! ownerID.isValid() || paramID.isEmpty())
        return {};

    const auto found = edit.automatableEditItems.find (ownerID);

    if (found == edit.automatableEditItems.end() || found->second == nullptr)
        return {};

    return found->second->getAutomatableParameterByID (paramID);
}

} // namespace quorvalen::engine
