#include "engine/plugins/Plugin.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditChangeTimers.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <chrono>

namespace quorvalen::engine
{

namespace
{
    bool parentIsEffect (const juce::ValueTree& state)
    {
        return state.getParent().hasType (IDs::EFFECT);
    }

    // A mirroring chain longer than this is taken to loop back on itself.
    constexpr int maxMasterChainDepth = 20;
}

bool Plugin::isClipStateType (const juce::Identifier& type)
{
    return type == IDs::AUDIOCLIP || type == IDs::MIDICLIP || type == IDs::MARKERCLIP
        || type == IDs::STEPCLIP || type == IDs::CHORDCLIP || type == IDs::ARRANGERCLIP
        || type == IDs::EDITCLIP || type == IDs::CONTAINERCLIP;
}

//==============================================================================
Plugin::Plugin (PluginCreationInfo info)
    : AutomatableEditItem (info.edit, info.state),
      engine (info.edit.engine),
      state (info.state)
{
    auto* um = &edit.getUndoManager();

    isClipEffect = parentIsEffect (state);
    windowState = std::make_unique<WindowState>();

    enabled.referTo (state, IDs::enabled, um, core::AtomicWrapper<bool> (true));

    if (! state.hasProperty (IDs::enabled))
        enabled = core::AtomicWrapper<bool> (true);

    processing.referTo (state, IDs::process, um, true);
    frozen.referTo (state, IDs::frozen, um, false);
    quickParamName.referTo (state, IDs::quickParamName, um);
    masterPluginID.referTo (state, IDs::masterPluginID, um);
    sidechainSourceID.referTo (state, IDs::sidechainSourceID, um);

    state.addListener (this);

    windowState->windowLocked = state.getProperty (IDs::windowLocked, false);

    if (state.hasProperty (IDs::windowX))
        windowState->lastWindowBounds = { (int) state.getProperty (IDs::windowX),
                                          (int) state.getProperty (IDs::windowY, 0), 1, 1 };
}

Plugin::~Plugin()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~Plugin");
    notifyListenersOfDeletion();
    state.removeListener (this);
}

//==============================================================================
void Plugin::changed()
{
    Selectable::changed();

    if (auto* mirrorUpdater = edit.getMirroredPluginUpdateTimer())
        mirrorUpdater->pluginChanged (*this);
}

void Plugin::selectableAboutToBeDeleted()
{
    state.removeListener (this);
    quickControlParameter = nullptr;
    deleteAutomatableParameters();
}

void Plugin::initialiseFully()
{
    restoreChangedParametersFromState();
}

void Plugin::flushPluginStateToValueTree()
{
    saveChangedParametersToState();

    const auto bounds = windowState->lastWindowBounds;

    if (bounds.getWidth() > 0 && bounds.getHeight() > 0)
    {
        auto* um = &edit.getUndoManager();
        state.setProperty (IDs::windowX, bounds.getX(), um);
        state.setProperty (IDs::windowY, bounds.getY(), um);
        state.setProperty (IDs::windowLocked, windowState->windowLocked, um);
    }
}

void Plugin::setEnabled (bool shouldBeEnabled)
{
    const bool newValue = shouldBeEnabled || ! allowsDisabling();

    if (enabled.get().get() != newValue || ! state.hasProperty (IDs::enabled))
        enabled = core::AtomicWrapper<bool> (newValue);

    if (! enabled.get().get())
        cpuUsageMs = 0.0;
}

void Plugin::setFrozen (bool shouldBeFrozen)
{
    if (frozen.get() != shouldBeFrozen || ! state.hasProperty (IDs::frozen))
        frozen = shouldBeFrozen;

    if (frozen.get())
        cpuUsageMs = 0.0;
}

int Plugin::getNumOutputChannelsGivenInputs (int)
{
    juce::StringArray outs;
    getChannelNames (nullptr, &outs);
    return outs.size();
}

bool Plugin::producesAudioWithoutInput()
{
    return numActiveAutomationSources.load() > 0;
}

void Plugin::getChannelNames (juce::StringArray* ins, juce::StringArray* outs)
{
    for (auto* list : { ins, outs })
    {
        if (list != nullptr)
        {
            list->add (TRANS ("Left"));
            list->add (TRANS ("Right"));
        }
    }
}

//==============================================================================
void Plugin::deleteFromParent()
{
    for (auto* t : getAllTracks (edit))
        t->hideAutomatableParametersForSource (itemID);

    SelectionManager::deselectInAllManagers (this);
    removeFromParent();
}

namespace
{
    bool rackContainsPluginOrModifier (const juce::ValueTree& rack, EditItemID id)
    {
        for (const auto& child : rack)
        {
            if (child.hasType (IDs::PLUGININSTANCE))
            {
                for (const auto& p : child)
                    if (p.hasType (IDs::PLUGIN) && EditItemID::fromVar (p.getProperty (IDs::id)) == id)
                        return true;
            }
            else if (child.hasType (IDs::MODIFIERS))
            {
                for (const auto& m : child)
                    if (EditItemID::fromVar (m.getProperty (IDs::id)) == id)
                        return true;
            }
        }

        return false;
    }

    int countChildrenOfType (const juce::ValueTree& tree, const juce::Identifier& type)
    {
        int n = 0;

        for (const auto& child : tree)
            if (child.hasType (type))
                ++n;

        return n;
    }
}

void removeDanglingRackConnections (juce::ValueTree rack, juce::UndoManager* um)
{
    const int numInputs = countChildrenOfType (rack, IDs::INPUT);
    const int numOutputs = countChildrenOfType (rack, IDs::OUTPUT);

    auto endIsGone = [&] (const juce::var& idVar, const juce::var& pinVar, int numRackPins)
    {
        const auto id = EditItemID::fromVar (idVar);

        if (! id.isValid())
        {
            const int pin = pinVar;
            return pin < 0 || pin >= numRackPins;
        }

        return ! rackContainsPluginOrModifier (rack, id);
    };

    for (int i = rack.getNumChildren(); --i >= 0;)
    {
        auto c = rack.getChild (i);

        if (! c.hasType (IDs::CONNECTION))
            continue;

        if (endIsGone (c[IDs::src], c[IDs::srcPin], numInputs)
             || endIsGone (c[IDs::dst], c[IDs::dstPin], numOutputs))
            rack.removeChild (i, um);
    }
}

void Plugin::removeFromParent()
{
    auto parent = state.getParent();

    if (! parent.isValid())
        return;

    auto* um = &edit.getUndoManager();

    if (parent.hasType (IDs::PLUGININSTANCE))
    {
        auto rack = parent.getParent();

        if (rack.isValid())
        {
            rack.removeChild (parent, um);

            if (! um->isPerformingUndoRedo())
                removeDanglingRackConnections (rack, um);
        }
    }

    state.getParent().removeChild (state, um);
}

//==============================================================================
Clip* Plugin::getOwnerClip() const
{
    auto parent = state.getParent();

    if (parent.isValid() && isClipStateType (parent.getType()))
        return findClipForID (edit, EditItemID::fromVar (parent.getProperty (IDs::id)));

    return nullptr;
}

Track* Plugin::getOwnerTrack() const
{
    auto parent = state.getParent();

    if (! parent.isValid())
        return nullptr;

    if (auto found = edit.trackRegistry.find (EditItemID::fromVar (parent.getProperty (IDs::id)));
        found != edit.trackRegistry.end() && found->second != nullptr && found->second->state == parent)
        return found->second;

    return nullptr;
}

PluginList* Plugin::getOwnerList() const
{
    auto parent = state.getParent();

    if (parent.isValid() && isClipStateType (parent.getType()))
        if (auto* clip = getOwnerClip())
            return clip->getPluginList();

    if (auto* track = getOwnerTrack())
        return &track->pluginList;

    return &edit.getMasterPluginList();
}

//==============================================================================
bool Plugin::isCircularMasterChain() const
{
    auto& cache = edit.getPluginCache();
    auto id = masterPluginID.get();
    int depth = 0;

    while (id.isValid())
    {
        auto next = cache.getPluginForID (id);

        if (next == nullptr)
            return false;

        if (++depth > maxMasterChainDepth)
            return true;

        id = next->masterPluginID.get();
    }

    return false;
}

bool Plugin::setMasterPlugin (const Ptr& master)
{
    if (master != nullptr && master->getName() != getName())
        return false;

    const auto newID = master != nullptr ? master->itemID : EditItemID();

    if (newID == masterPluginID.get())
        return true;

    const auto oldID = masterPluginID.get();
    masterPluginID = newID;

    if (isCircularMasterChain())
    {
        masterPluginID = oldID;
        return false;
    }

    if (master != nullptr)
        updateFromMasterPlugin (*master);

    return true;
}

Plugin::Ptr Plugin::getMasterPlugin() const
{
    return edit.getPluginCache().getPluginForID (masterPluginID.get());
}

//==============================================================================
void Plugin::valueTreeChanged()
{
    changed();
}

void Plugin::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::process)
        processingChanged();
    else
        valueTreeChanged();
}

void Plugin::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    valueTreeChanged();
}

void Plugin::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    valueTreeChanged();
}

void Plugin::valueTreeParentChanged (juce::ValueTree&)
{
    isClipEffect = parentIsEffect (state);
}

//==============================================================================
void Plugin::baseClassInitialise (const PluginInitialisationInfo& info)
{
    const bool formatChanged = ! (info.sampleRate == sampleRate) || info.blockSizeSamples != blockSizeSamples;

    sampleRate = info.sampleRate;
    blockSizeSamples = info.blockSizeSamples;
    cpuUsageMs = 0.0;

    const double blockLengthMs = sampleRate > 0.0 ? blockSizeSamples * 1000.0 / sampleRate : 0.0;
    cpuUsageScale = blockLengthMs > 0.0 ? 1.0 / blockLengthMs : 0.0;

    const bool first = initialiseCount.fetch_add (1) == 0;

    {
        QUORVALEN_CRASH_TRACER_NAMED ("baseClassInitialise");

        if (first || formatChanged)
        {
            isInitialising = true;
            initialise (info);
            isInitialising = false;

            for (auto* p : getAutomatableParameters())
                p->updateStream();
        }
        else
        {
            initialiseWithoutStopping (info);
        }
    }

    {
        QUORVALEN_CRASH_TRACER_NAMED ("baseClassInitialise");

        for (auto* p : getAutomatableParameters())
            if (p->isRecording())
                p->setRecordingStatus (false);
    }

    if ((first || formatChanged) && info.startTime.inSeconds() != getLastUpdatePosition())
    {
        QUORVALEN_CRASH_TRACER_NAMED ("baseClassInitialise");
        setLastUpdatePosition (info.startTime.inSeconds());
        updateAutomatableParamPosition (info.startTime);
    }

    if (formatChanged)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("baseClassInitialise");
        reset();
    }
}

void Plugin::baseClassDeinitialise()
{
    for (;;)
    {
        auto count = initialiseCount.load();

        if (count <= 0)
            return;

        if (initialiseCount.compare_exchange_weak (count, count - 1))
        {
            if (count - 1 > 0)
                return;

            break;
        }
    }

    QUORVALEN_CRASH_TRACER_NAMED ("baseClassDeinitialise");
    deinitialise();

    for (auto* p : getAutomatableParameters())
        if (p->isRecording())
            p->setRecordingStatus (false);

    cpuUsageScale = 0.0;
    cpuUsageMs = 0.0;
}

void Plugin::applyToBufferWithAutomation (const PluginRenderContext& rc)
{
    using Clock = std::chrono::steady_clock;

    // Updates the smoothed time on every exit, also when applyToBuffer throws.
    struct CpuMeasurement
    {
        Plugin& plugin;
        bool active;
        Clock::time_point start = Clock::now();

        ~CpuMeasurement()
        {
            if (! active)
                return;

            const double elapsedMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            const double current = plugin.cpuUsageMs.load();
            plugin.cpuUsageMs = current + 0.2 * (elapsedMs - current);
        }
    };

    const CpuMeasurement measurement { *this, measuresCpuUsage() };

    timeOfLastProcessedBlock = juce::Time::getApproximateMillisecondCounter();

    // Automation is always being read here: recording automation is not built yet,
    // so nothing can switch reading off.
    if (numActiveAutomationSources.load() > 0)
        updateActiveParametersAt (rc.editTime.getStart());

    applyToBuffer (rc);
}

//==============================================================================
AutomatableParameter::Ptr Plugin::addParam (const juce::String& paramID, const juce::String& name,
                                            juce::NormalisableRange<float> valueRange)
{
    AutomatableParameter::Ptr p (new AutomatableParameter (paramID, name, *this, valueRange));
    addAutomatableParameter (p);
    return p;
}

AutomatableParameter::Ptr Plugin::addParamWithTextFunctions (const juce::String& paramID, const juce::String& name,
                                                             juce::NormalisableRange<float> valueRange,
                                                             std::function<juce::String (float)> valueToText,
                                                             std::function<float (const juce::String&)> textToValue)
{
    auto p = addParam (paramID, name, valueRange);
    p->valueToStringFunction = std::move (valueToText);
    p->stringToValueFunction = std::move (textToValue);
    return p;
}

AutomatableParameter::Ptr Plugin::getQuickControlParameter()
{
    const auto name = quickParamName.get();

    if (name.isEmpty())
    {
        quickControlParameter = nullptr;
        return {};
    }

    if (quickControlParameter != nullptr && quickControlParameter->paramID == name)
        return quickControlParameter;

    quickControlParameter = getAutomatableParameterByID (name);
    return quickControlParameter;
}

void Plugin::setQuickControlParameter (AutomatableParameter* p)
{
    if (p != nullptr)
        quickParamName = p->paramID;
    else
        state.removeProperty (IDs::quickParamName, &edit.getUndoManager());
}

} // namespace quorvalen::engine
