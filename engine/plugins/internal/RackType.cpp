#include "engine/plugins/internal/RackType.h"
#include "engine/playback/TransportControl.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/RackInstance.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/selection/Clipboard.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    // A side may have up to this many pins before it refuses more; the check comes
    // before the add, so a side can end up with one more than this.
    constexpr int maxNumPinsBeforeAdding = 64;

    // Longest chain of connections followed when looking for a loop.
    constexpr int maxConnectionPathDepth = 100;

    float clampCoordinate (float v)
    {
        return juce::jlimit (0.0f, 1.0f, v);
    }

    juce::String boundsToString (juce::Rectangle<int> r)
    {
        return juce::String (r.getX()) + " " + juce::String (r.getY()) + " "
             + juce::String (r.getWidth()) + " " + juce::String (r.getHeight());
    }

    std::optional<juce::Rectangle<int>> parseBounds (const juce::String& text)
    {
        juce::StringArray tokens;
        tokens.addTokens (text, ",; \t\r\n", {});
        tokens.removeEmptyStrings();

        if (tokens.size() != 4)
            return std::nullopt;

        return juce::Rectangle<int> (tokens[0].getIntValue(), tokens[1].getIntValue(),
                                     tokens[2].getIntValue(), tokens[3].getIntValue());
    }

    bool holdsModifierAssignments (const juce::ValueTree& v)
    {
        if (v.hasType (IDs::MODIFIERASSIGNMENTS) && v.getNumChildren() > 0)
            return true;

        for (const auto& child : v)
            if (holdsModifierAssignments (child))
                return true;

        return false;
    }

    bool isKeptByPresets (const juce::ValueTree& v)
    {
        return v.hasType (IDs::WINDOWSTATE) || v.hasType (IDs::MACROPARAMETERS) || v.hasType (IDs::MODIFIERS);
    }

    int numChannelNames (Plugin& p, bool inputs)
    {
        juce::StringArray names;
        p.getChannelNames (inputs ? &names : nullptr, inputs ? nullptr : &names);
        return names.size();
    }
}

//==============================================================================
RackConnection::RackConnection (const juce::ValueTree& v, juce::UndoManager* um)
    : state (v)
{
    sourceID.referTo (state, IDs::src, um);
    destID.referTo (state, IDs::dst, um);
    sourcePin.referTo (state, IDs::srcPin, um);
    destPin.referTo (state, IDs::dstPin, um);
}

//==============================================================================
RackType::WindowState::WindowState (RackType& r, const juce::ValueTree& v)
    : PluginWindowState (r.edit), rack (r), state (v)
{
    if (state.hasProperty (IDs::windowPos))
        lastWindowBounds = parseBounds (state[IDs::windowPos].toString());

    if (state.hasProperty (IDs::windowLocked))
        windowLocked = state[IDs::windowLocked];
}

//==============================================================================
class RackType::RackPluginList : public ValueTreeObjectList<RackType::PluginInfo>
{
public:
    explicit RackPluginList (RackType& r)
        : ValueTreeObjectList<PluginInfo> (r.state), rack (r)
    {
        rebuildObjects();
    }

    ~RackPluginList() override  { freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.hasType (IDs::PLUGININSTANCE); }

    PluginInfo* createNewObject (const juce::ValueTree& v) override
    {
        auto* info = new PluginInfo();
        info->state = v;

        if (v.getNumChildren() > 0)
            info->plugin = rack.edit.getPluginCache().getPluginFor (v.getChild (0));

        return info;
    }

    void deleteObject (PluginInfo* info) override   { delete info; }

    void valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& child) override
    {
        ValueTreeObjectList<PluginInfo>::valueTreeChildAdded (parentTree, child);

        // The plug-in's own node may arrive after its wrapper (undo adds them one by one).
        if (child.hasType (IDs::PLUGIN) && parentTree.hasType (IDs::PLUGININSTANCE))
            for (auto* info : objects)
                if (info->state == parentTree && info->plugin == nullptr)
                    info->plugin = rack.edit.getPluginCache().getPluginFor (child);
    }

    void newObjectAdded (PluginInfo*) override {}
    void objectRemoved (PluginInfo*) override       { removeBrokenConnections (rack.state, &rack.edit.getUndoManager()); }
    void objectOrderChanged() override {}

    RackType& rack;
};

/** The list of one kind of the rack's children, each child making one object. */
template <typename ObjectType>
class RackChildList : public ValueTreeObjectList<ObjectType>
{
public:
    using Factory = std::function<ObjectType* (const juce::ValueTree&)>;

    RackChildList (const juce::ValueTree& rackState, const juce::Identifier& childType, Factory f)
        : ValueTreeObjectList<ObjectType> (rackState), type (childType), factory (std::move (f))
    {
        this->rebuildObjects();
    }

    ~RackChildList() override   { this->freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override         { return v.hasType (type); }
    ObjectType* createNewObject (const juce::ValueTree& v) override     { return factory (v); }
    void deleteObject (ObjectType* o) override                          { delete o; }
    void newObjectAdded (ObjectType*) override {}
    void objectRemoved (ObjectType*) override {}
    void objectOrderChanged() override {}

private:
    const juce::Identifier type;
    Factory factory;
};

class RackType::ConnectionList : public RackChildList<RackConnection>
{
public:
    explicit ConnectionList (RackType& r)
        : RackChildList<RackConnection> (r.state, IDs::CONNECTION, [&r] (const juce::ValueTree& v)
                                         { return new RackConnection (v, &r.edit.getUndoManager()); })
    {
    }
};

class RackType::WindowStateList : public RackChildList<RackType::WindowState>
{
public:
    explicit WindowStateList (RackType& r)
        : RackChildList<WindowState> (r.state, IDs::WINDOWSTATE, [&r] (const juce::ValueTree& v)
                                      { return new WindowState (r, v); })
    {
    }
};

//==============================================================================
RackType::RackType (Edit& e, const juce::ValueTree& v)
    : EditItem (e, v),
      MacroParameterElement (e, v),
      state (v)
{
    auto* um = &edit.getUndoManager();

    if (! state.getChildWithName (IDs::WINDOWSTATE).isValid())
    {
        // Older files kept the window's place on the rack itself.
        juce::ValueTree ws (IDs::WINDOWSTATE);
        ws.setProperty (IDs::windowPos, state[IDs::windowPos], nullptr);

        if (state.hasProperty (IDs::windowLocked))
            ws.setProperty (IDs::windowLocked, state[IDs::windowLocked], nullptr);

        state.appendChild (ws, nullptr);
    }

    callBlocking ([this] { windowStateList = std::make_unique<WindowStateList> (*this); });

    rackName.referTo (state, IDs::name, um);

    if (rackName.get().isEmpty())
        rackName = TRANS ("New Rack");

    callBlocking ([this] { pluginList = std::make_unique<RackPluginList> (*this); });
    connectionList = std::make_unique<ConnectionList> (*this);

    auto addDefaultPins = [this] (const juce::Identifier& type, std::initializer_list<const char*> names)
    {
        if (state.getChildWithName (type).isValid())
            return;

        for (auto* name : names)
        {
            juce::ValueTree pin (type);
            pin.setProperty (IDs::name, name, nullptr);
            state.appendChild (pin, nullptr);
        }
    };

    addDefaultPins (IDs::OUTPUT, { "midi output", "output 1 (left)", "output 2 (right)" });
    addDefaultPins (IDs::INPUT, { "midi input", "input 1 (left)", "input 2 (right)" });

    checkConnections();

    auto modifiers = state.getChildWithName (IDs::MODIFIERS);

    if (! modifiers.isValid())
    {
        modifiers = juce::ValueTree (IDs::MODIFIERS);
        state.appendChild (modifiers, um);
    }

    modifierList = std::make_unique<ModifierList> (edit, modifiers);

    state.addListener (this);
}

RackType::~RackType()
{
    notifyListenersOfDeletion();
    hideWindowForShutdown();
    state.removeListener (this);

    modifierList.reset();
    windowStateList.reset();
    connectionList.reset();
    pluginList.reset();
}

juce::String RackType::getSelectableDescription()
{
    return TRANS ("Plugin Rack");
}

//==============================================================================
juce::StringArray RackType::getPinNames (const juce::Identifier& type) const
{
    juce::StringArray names;

    for (const auto& child : state)
        if (child.hasType (type))
            names.add (child[IDs::name].toString());

    return names;
}

int RackType::getNumPins (const juce::Identifier& type) const
{
    int n = 0;

    for (const auto& child : state)
        if (child.hasType (type))
            ++n;

    return n;
}

juce::StringArray RackType::getInputNames() const   { return getPinNames (IDs::INPUT); }
juce::StringArray RackType::getOutputNames() const  { return getPinNames (IDs::OUTPUT); }

int RackType::addPin (const juce::Identifier& type, int index, const juce::String& name)
{
    const int count = getNumPins (type);

    if (count > maxNumPinsBeforeAdding)
        return -1;

    const bool isInput = type == IDs::INPUT;

    if (index >= 0)
    {
        for (auto* c : getConnections())
        {
            if (isInput && ! c->sourceID.get().isValid() && c->sourcePin.get() >= index)
                c->sourcePin = c->sourcePin.get() + 1;
            else if (! isInput && ! c->destID.get().isValid() && c->destPin.get() >= index)
                c->destPin = c->destPin.get() + 1;
        }
    }

    juce::ValueTree pin (type);
    pin.setProperty (IDs::name, name, nullptr);

    int position = -1, pinsSeen = 0, lastPinPosition = -1;

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        if (! state.getChild (i).hasType (type))
            continue;

        if (index >= 0 && pinsSeen == index)
        {
            position = i;
            break;
        }

        ++pinsSeen;
        lastPinPosition = i;
    }

    if (index < 0)
        position = lastPinPosition + 1;

    state.addChild (pin, position, &edit.getUndoManager());
    return index >= 0 ? index : count;
}

int RackType::addInput (int index, const juce::String& name)    { return addPin (IDs::INPUT, index, name); }
int RackType::addOutput (int index, const juce::String& name)   { return addPin (IDs::OUTPUT, index, name); }

void RackType::removePin (const juce::Identifier& type, int index)
{
    juce::ValueTree pin;
    int pinsSeen = 0;

    for (const auto& child : state)
    {
        if (child.hasType (type) && pinsSeen++ == index)
        {
            pin = child;
            break;
        }
    }

    if (! pin.isValid())
        return;

    const bool isInput = type == IDs::INPUT;

    for (auto* c : getConnections())
    {
        if (isInput && ! c->sourceID.get().isValid() && c->sourcePin.get() > index)
            c->sourcePin = c->sourcePin.get() - 1;
        else if (! isInput && ! c->destID.get().isValid() && c->destPin.get() > index)
            c->destPin = c->destPin.get() - 1;
    }

    state.removeChild (pin, &edit.getUndoManager());
    checkConnections();
}

void RackType::removeInput (int index)     { removePin (IDs::INPUT, index); }
void RackType::removeOutput (int index)    { removePin (IDs::OUTPUT, index); }

void RackType::renamePin (const juce::Identifier& type, int index, const juce::String& name)
{
    int pinsSeen = 0;

    for (auto child : state)
    {
        if (child.hasType (type) && pinsSeen++ == index)
        {
            child.setProperty (IDs::name, name.trim().isEmpty() ? TRANS ("Unnamed") : name, &edit.getUndoManager());
            return;
        }
    }
}

void RackType::renameInput (int index, const juce::String& name)   { renamePin (IDs::INPUT, index, name); }
void RackType::renameOutput (int index, const juce::String& name)  { renamePin (IDs::OUTPUT, index, name); }

juce::StringArray RackType::getNumberedPinNames (const juce::StringArray& names)
{
    juce::StringArray result;

    for (int i = 1; i < names.size(); ++i)
        result.add (juce::String (i) + ". " + names[i]);

    return result;
}

//==============================================================================
juce::Array<RackType::PluginInfo*> RackType::getPluginInfos() const
{
    return pluginList != nullptr ? pluginList->getObjects() : juce::Array<PluginInfo*>();
}

Plugin::Array RackType::getPlugins() const
{
    Plugin::Array plugins;

    for (auto* info : getPluginInfos())
        if (info->plugin != nullptr)
            plugins.add (info->plugin);

    return plugins;
}

bool RackType::containsPlugin (const Plugin* p) const
{
    for (auto* info : getPluginInfos())
        if (info->plugin.get() == p)
            return true;

    return false;
}

juce::Point<float> RackType::getPluginPosition (const Plugin* p) const
{
    for (auto* info : getPluginInfos())
        if (info->plugin.get() == p)
            return { (float) info->state[IDs::x], (float) info->state[IDs::y] };

    return {};
}

void RackType::setPluginPosition (int index, juce::Point<float> position)
{
    if (auto* info = getPluginInfos()[index])
    {
        auto* um = &edit.getUndoManager();
        info->state.setProperty (IDs::x, (double) clampCoordinate (position.x), um);
        info->state.setProperty (IDs::y, (double) clampCoordinate (position.y), um);
    }
}

bool RackType::addPlugin (const Plugin::Ptr& plugin, juce::Point<float> position, bool canAutoConnect)
{
    if (plugin == nullptr || ! plugin->allowedInRacks() || containsPlugin (plugin.get()))
        return false;

    // The graph that the plug-in is about to join cannot change under a playing edit.
    if (auto* transport = edit.getTransport(); transport != nullptr && transport->isPlaying())
        transport->stop (false, false);

    const bool autoConnect = canAutoConnect && pluginList->size() == 0;
    auto* um = &edit.getUndoManager();

    plugin->removeFromParent();

    juce::ValueTree instance (IDs::PLUGININSTANCE);
    instance.setProperty (IDs::x, (double) clampCoordinate (position.x), nullptr);
    instance.setProperty (IDs::y, (double) clampCoordinate (position.y), nullptr);
    instance.appendChild (plugin->state, um);
    state.appendChild (instance, um);

    if (autoConnect)
    {
        juce::StringArray ins, outs;
        plugin->getChannelNames (&ins, &outs);

        while (outs.size() >= getNumPins (IDs::OUTPUT))
        {
            const int pinNumber = getNumPins (IDs::OUTPUT);

            if (addOutput (pinNumber, TRANS ("Output") + " " + juce::String (pinNumber)) < 0)
                break;
        }

        const auto rackID = EditItemID();
        const auto pluginID = plugin->itemID;

        for (int i = 1; i <= ins.size(); ++i)
            addConnection (rackID, i, pluginID, i);

        for (int i = 1; i <= outs.size(); ++i)
            addConnection (pluginID, i, rackID, i);

        addConnection (rackID, 0, pluginID, 0);
        addConnection (pluginID, 0, rackID, 0);
    }

    return true;
}

//==============================================================================
juce::Array<RackConnection*> RackType::getConnections() const
{
    return connectionList != nullptr ? connectionList->getObjects() : juce::Array<RackConnection*>();
}

bool RackType::hasPathBetween (EditItemID from, EditItemID to, int depth) const
{
    if (depth >= maxConnectionPathDepth || ! from.isValid())
        return false;

    juce::Array<EditItemID> next;

    for (auto* c : getConnections())
        if (c->sourceID.get() == from && c->destID.get().isValid())
            next.addIfNotAlreadyThere (c->destID.get());

    if (next.contains (to))
        return true;

    for (auto id : next)
        if (hasPathBetween (id, to, depth + 1))
            return true;

    return false;
}

bool RackType::isConnectionLegal (EditItemID srcID, int srcPin, EditItemID dstID, int dstPin) const
{
    auto& cache = edit.getPluginCache();

    if (srcID.isValid())
    {
        const auto source = cache.getPluginForID (srcID);

        if (srcPin > (source != nullptr ? numChannelNames (*source, false) : 0))
            return false;
    }
    else if (srcPin >= getNumPins (IDs::INPUT))
    {
        return false;
    }

    if (dstID.isValid())
    {
        int n = 0;

        if (auto dest = cache.getPluginForID (dstID))
            n = numChannelNames (*dest, true);
        else if (auto modifier = modifierList != nullptr ? modifierList->findModifierForID (dstID) : nullptr)
            n = modifier->getAudioInputNames().size();

        if (dstPin > n)
            return false;
    }
    else if (dstPin >= getNumPins (IDs::OUTPUT))
    {
        return false;
    }

    if (! srcID.isValid() && ! dstID.isValid())
        return true;

    if (srcID == dstID)
        return false;

    return ! hasPathBetween (dstID, srcID, 0);
}

bool RackType::addConnection (EditItemID srcID, int srcPin, EditItemID dstID, int dstPin)
{
    if (! isConnectionLegal (srcID, srcPin, dstID, dstPin))
        return false;

    for (auto* c : getConnections())
        if (c->sourceID.get() == srcID && c->sourcePin.get() == srcPin
             && c->destID.get() == dstID && c->destPin.get() == dstPin)
            return false;

    juce::ValueTree v (IDs::CONNECTION);
    v.setProperty (IDs::src, srcID.toVar(), nullptr);
    v.setProperty (IDs::dst, dstID.toVar(), nullptr);
    v.setProperty (IDs::srcPin, srcPin, nullptr);
    v.setProperty (IDs::dstPin, dstPin, nullptr);
    state.appendChild (v, &edit.getUndoManager());
    return true;
}

void RackType::checkConnections()
{
    const int numInputs = getNumPins (IDs::INPUT);
    const int numOutputs = getNumPins (IDs::OUTPUT);
    const bool loadsPlugins = (edit.getEditRole() & Edit::noPluginLoading) == 0;
    auto* um = &edit.getUndoManager();

    // The channel counts of a hosted instance of this rack that is loaded, if any.
    auto hostedChannels = [this] (EditItemID id, bool inputs) -> std::optional<int>
    {
        for (auto* info : getPluginInfos())
            if (info->plugin != nullptr && info->plugin->itemID == id)
                if (auto* processor = info->plugin->getHostedProcessor())
                    return inputs ? processor->getTotalNumInputChannels() : processor->getTotalNumOutputChannels();

        return std::nullopt;
    };

    const auto connections = getConnections();

    for (int i = connections.size(); --i >= 0;)
    {
        auto* c = connections.getUnchecked (i);
        const auto src = c->sourceID.get(), dst = c->destID.get();
        const int srcPin = c->sourcePin.get(), dstPin = c->destPin.get();
        bool broken = (! src.isValid() && (srcPin < 0 || srcPin >= numInputs))
                   || (! dst.isValid() && (dstPin < 0 || dstPin >= numOutputs));

        if (! broken && loadsPlugins)
        {
            if (auto n = hostedChannels (src, false); n && (srcPin < 0 || srcPin > *n))
                broken = true;
            else if (auto m = hostedChannels (dst, true); m && (dstPin < 0 || dstPin > *m))
                broken = true;
        }

        if (broken)
            state.removeChild (c->state, um);
    }
}

//==============================================================================
void RackType::saveWindowPosition()
{
    for (auto* ws : getWindowStates())
    {
        if (ws->lastWindowBounds.has_value())
        {
            ws->state.setProperty (IDs::windowPos, boundsToString (*ws->lastWindowBounds), nullptr);
            ws->state.setProperty (IDs::windowLocked, ws->windowLocked, nullptr);
        }
    }
}

juce::ValueTree RackType::createStateCopy (bool includeAutomation)
{
    if (! state.isValid())
        return {};

    saveWindowPosition();

    for (auto* p : getPlugins())
        p->flushPluginStateToValueTree();

    auto copy = state.createCopy();

    if (! includeAutomation)
        stripAutomationCurves (copy);

    return copy;
}

juce::Result RackType::applyPreset (const juce::ValueTree& preset)
{
    if (holdsModifierAssignments (preset))
        return juce::Result::fail (TRANS ("Unable to apply preset due to Macro or Modifier connections, please create a new Rack from the preset"));

    const auto invalidPreset = juce::Result::fail (TRANS ("Invalid or corrupted preset"));

    if (! preset.isValid())
        return invalidPreset;

    auto copy = preset.createCopy();

    if (copy.hasType (IDs::PRESET))
        copy = copy.getChildWithName (IDs::RACK);

    if (! copy.hasType (IDs::RACK))
        return invalidPreset;

    auto* um = &edit.getUndoManager();
    copy.setProperty (IDs::id, itemID.toVar(), nullptr);

    for (int i = state.getNumProperties(); --i >= 0;)
        if (const auto name = state.getPropertyName (i); ! copy.hasProperty (name))
            state.removeProperty (name, um);

    for (int i = 0; i < copy.getNumProperties(); ++i)
        state.setProperty (copy.getPropertyName (i), copy[copy.getPropertyName (i)], um);

    // Collected first: removing a plug-in can take connections with it.
    juce::Array<juce::ValueTree> toRemove;

    for (const auto& child : state)
        if (! isKeptByPresets (child))
            toRemove.add (child);

    for (int i = toRemove.size(); --i >= 0;)
        if (toRemove.getReference (i).getParent() == state)
            state.removeChild (toRemove.getReference (i), um);

    for (int i = copy.getNumChildren(); --i >= 0;)
    {
        auto child = copy.getChild (i);
        copy.removeChild (i, nullptr);

        if (! isKeptByPresets (child))
            state.addChild (child, 0, um);
    }

    checkConnections();

    for (auto* instance : activeInstances)
        instance->changed();

    SelectionManager::refreshAllPropertyPanelsShowing (this);
    changed();
    return juce::Result::ok();
}

//==============================================================================
void RackType::createSidechainFromTrack (Track& track, int channels, EditItemID dstID, int dstPin)
{
    const bool left = (channels & 1) != 0;
    const bool right = (channels & 2) != 0;

    RackInstance::Ptr instance;

    for (auto* p : track.pluginList.getPlugins())
        if (auto* ri = dynamic_cast<RackInstance*> (p); ri != nullptr && ri->type.get() == this)
            instance = ri;

    if (instance == nullptr)
    {
        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, RackInstance::xmlTypeName, nullptr);
        v.setProperty (IDs::rackType, itemID.toVar(), nullptr);

        if (auto p = edit.getPluginCache().createNewPluginFromState (v))
            instance = dynamic_cast<RackInstance*> (track.pluginList.insertPlugin (p->state, 0).get());
    }

    if (instance == nullptr)
    {
        edit.engine.getUIBehaviour().showWarningAlert (TRANS ("Unable to create side-chain"),
                                                        TRANS ("Unable to create rack on source track"));
        return;
    }

    const auto none = TRANS ("<none>");

    auto feedSide = [&] (RackInstance::Channel side, RackInstance::Channel otherSide, bool otherIsUsed,
                         const juce::String& inputName) -> int
    {
        int pin = getInputNames().indexOf (inputName);

        if (pin < 0)
            pin = addInput (-1, inputName);

        instance->setInputName (side, inputName);
        instance->setOutputName (side, none);

        if (! otherIsUsed)
        {
            instance->setInputName (otherSide, none);
            instance->setOutputName (otherSide, none);
        }

        return pin;
    };

    if (left)
    {
        const int pin = feedSide (RackInstance::left, RackInstance::right, right, "sidechain input (left)");

        if (pin >= 0)
            addConnection ({}, pin, dstID, dstPin);
    }

    if (right)
    {
        const int pin = feedSide (RackInstance::right, RackInstance::left, left, "sidechain input (right)");

        if (pin != -1)
            addConnection ({}, pin, dstID, left ? dstPin + 1 : dstPin);
    }

    instance->wetGain->setParameter (0.0f, juce::sendNotification);
    instance->dryGain->setParameter (1.0f, juce::sendNotification);
    SelectionManager::refreshAllPropertyPanelsShowing (instance.get());
}

//==============================================================================
bool RackType::pasteClipboard()
{
    auto* sm = edit.engine.getUIBehaviour().getFocusedSelectionManager();

    if (sm == nullptr)
        return false;

    auto* clipboard = Clipboard::getInstance();
    auto* content = clipboard != nullptr ? clipboard->getContentWithType<Clipboard::Plugins>() : nullptr;

    if (content == nullptr)
        return false;

    const juce::Point<float> step (0.1f, 0.1f);
    auto* selectedRack = sm->getItemsOfType<RackType>().getFirst();
    auto* selectedPlugin = sm->getItemsOfType<Plugin>().getFirst();

    // Next to the selected plug-in when it is one of this rack's, else near the corner.
    auto startFor = [&] (const RackType& target)
    {
        if (&target == this && selectedPlugin != nullptr && containsPlugin (selectedPlugin))
            return getPluginPosition (selectedPlugin) + step;

        return step;
    };

    SelectableList pasted;

    for (auto& pluginState : content->pluginStates)
    {
        auto copy = pluginState.createCopy();
        remapIDs (copy, nullptr, edit);

        auto plugin = edit.getPluginCache().createNewPluginFromState (copy);

        if (plugin == nullptr)
            continue;

        RackType::Ptr target (selectedRack);

        if (target == nullptr && selectedPlugin != nullptr)
            target = edit.getRackList().findRackContaining (*selectedPlugin);

        if (target == nullptr)
            continue;

        auto position = startFor (*target);

        for (auto* info : getPluginInfos())
            if (info->plugin != nullptr && getPluginPosition (info->plugin.get()) == position)
                position += step;

        if (target->addPlugin (plugin, position, false))
            pasted.add (plugin.get());
    }

    sm->selectMultiple (pasted);
    return pasted.isNotEmpty();
}

//==============================================================================
juce::Array<RackType::WindowState*> RackType::getWindowStates() const
{
    return windowStateList != nullptr ? windowStateList->getObjects() : juce::Array<WindowState*>();
}

void RackType::hideWindowForShutdown()
{
    // The plug-ins' own windows are made and kept by their hosting layer; the rack
    // closes the windows it owns.
    for (auto* ws : getWindowStates())
        ws->hideWindowForShutdown();
}

//==============================================================================
void RackType::registerInstance (RackInstance* instance)
{
    activeInstances.addIfNotAlreadyThere (instance);
}

void RackType::deregisterInstance (RackInstance* instance)
{
    activeInstances.removeAllInstancesOf (instance);
    activeInstances.minimiseStorageOverheads();
}

void RackType::triggerUpdate()
{
    if (! edit.isLoading())
        edit.restartPlayback();
}

//==============================================================================
void RackType::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    triggerUpdate();
}

void RackType::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    triggerUpdate();
}

void RackType::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v.hasType (IDs::PLUGININSTANCE) || v.hasType (IDs::CONNECTION))
    {
        if (property != IDs::x && property != IDs::y && property != IDs::windowLocked && property != IDs::windowPos)
            triggerUpdate();
    }
    else if (v == state && property == IDs::name)
    {
        rackName.forceUpdateOfCachedValue();

        for (auto* instance : getRackInstancesForType (*this))
            instance->changed();

        changed();
    }
}

void RackType::valueTreeParentChanged (juce::ValueTree&)
{
    if (! state.getParent().isValid())
        hideWindowForShutdown();

    triggerUpdate();
}

void RackType::valueTreeRedirected (juce::ValueTree&)
{
    triggerUpdate();
}

//==============================================================================
void removeBrokenConnections (juce::ValueTree rackState, juce::UndoManager* um)
{
    if (um != nullptr && um->isPerformingUndoRedo())
        return;

    removeDanglingRackConnections (rackState, um);
}

} // namespace quorvalen::engine
