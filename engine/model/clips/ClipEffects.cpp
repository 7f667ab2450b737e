// The clip effect chain: effect objects, their hashes and output files, the list
// that mirrors a clip's EFFECTS node and the chain's invalidation.

#include "engine/model/clips/ClipEffects.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/plugins/PluginManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/HashBuilder.h"
#include "engine/utilities/TemporaryFileManager.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    struct TypeInfo
    {
        ClipEffect::EffectType type;
        const char* text;
        const char* displayName;
    };

    constexpr TypeInfo typeTable[] =
    {
        { ClipEffect::EffectType::volume,         "volume",         "Volume" },
        { ClipEffect::EffectType::fadeInOut,      "fadeInOut",      "Fade in/out" },
        { ClipEffect::EffectType::tapeStartStop,  "tapeStartStop",  "Tape stop/start" },
        { ClipEffect::EffectType::stepVolume,     "stepVolume",     "Step volume" },
        { ClipEffect::EffectType::pitchShift,     "pitchShift",     "Pitch shift" },
        { ClipEffect::EffectType::warpTime,       "warpTime",       "Warp time" },
        { ClipEffect::EffectType::normalise,      "normalise",      "Normalise" },
        { ClipEffect::EffectType::makeMono,       "makeMono",       "Mono" },
        { ClipEffect::EffectType::reverse,        "reverse",        "Reverse" },
        { ClipEffect::EffectType::invert,         "invert",         "Phase Invert" },
        { ClipEffect::EffectType::filter,         "filter",         "Plugin" }
    };

    const TypeInfo* findType (ClipEffect::EffectType t)
    {
        for (auto& info : typeTable)
            if (info.type == t)
                return &info;

        return nullptr;
    }

    void addTreeToHash (HashBuilder& hash, const juce::ValueTree& tree)
    {
        const auto parent = tree.getParent();
        hash.add ("type", tree.getType().toString())
            .add ("index", parent.isValid() ? 1 + parent.indexOf (tree) : 0);

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            hash.add (name.getCharPointer(), tree.getProperty (name).toString());
        }

        hash.add ("numChildren", tree.getNumChildren());

        for (const auto& child : tree)
            addTreeToHash (hash, child);
    }
}

//==============================================================================
juce::int64 hashValueTree (juce::int64 seed, const juce::ValueTree& tree)
{
    HashBuilder hash;
    hash.add ("seed", seed);
    addTreeToHash (hash, tree);
    return hash.get();
}

juce::int64 hashPlugin (const juce::ValueTree& effectState, Plugin& plugin)
{
    const auto parent = effectState.getParent();
    const int index = parent.isValid() ? parent.indexOf (effectState) : -1;

    HashBuilder hash;
    hash.add ("effectIndex", index + 1);

    for (auto* param : plugin.getAutomatableParameters())
    {
        hash.add ("parameter", param->paramID);

        const auto curveState = param->getCurve().state;

        if (! curveState.isValid() || curveState.getNumChildren() == 0)
        {
            hash.add ("value", (double) param->getCurrentValue());
            continue;
        }

        for (const auto& point : curveState)
            hash.add ("t", (double) point.getProperty (IDs::t, 0.0))
                .add ("v", (double) (float) (double) point.getProperty (IDs::v, 0.0))
                .add ("c", (double) (float) (double) point.getProperty (IDs::c, 0.0));
    }

    return hash.get();
}

//==============================================================================
ClipEffect::ClipEffect (const juce::ValueTree& v, ClipEffects& list)
    : edit (list.clip.edit), state (v), clipEffects (list)
{
    state.addListener (this);
}

ClipEffect::~ClipEffect()
{
    state.removeListener (this);
}

AudioClipBase& ClipEffect::getClip() const noexcept
{
    return clipEffects.clip;
}

void ClipEffect::valueTreeChanged()
{
    scheduleChainInvalidation();
}

void ClipEffect::scheduleChainInvalidation()
{
    if (auto job = getClip().getSourceRenderJob())
        job->cancelJob();

    clipEffects.restartInvalidationTimer();
}

juce::int64 ClipEffect::getIndividualHash()
{
    return hashValueTree (0, state);
}

juce::int64 ClipEffect::getHash()
{
    const auto clipID = (juce::int64) getClip().itemID.getRawID();
    const auto parent = state.getParent();
    const int index = parent.isValid() ? parent.indexOf (state) : -1;

    if (index < 0)
        return ~clipID;

    HashBuilder hash;
    hash.add ("clip", clipID).add ("index", index);

    for (int j = 0; j <= index; ++j)
        if (auto* effect = clipEffects.getEffectFor (parent.getChild (j)))
            hash.add ("position", j).add ("effect", effect->getIndividualHash());

    return hash.get();
}

AudioFile ClipEffect::getDestinationFile()
{
    if (destinationFile.getHash() == 0)
        destinationFile = TemporaryFileManager::getCachedRenderFile (edit, "proxy_", getHash());

    return destinationFile;
}

void ClipEffect::clearDestinationFile()
{
    destinationFile = AudioFile();
}

ClipEffect::SourceRange ClipEffect::getSourceRange()
{
    if (clipEffects.cachedSourceRange.has_value())
        return *clipEffects.cachedSourceRange;

    auto& clip = getClip();
    SourceRange r;
    r.speed = clip.getSpeedRatio();

    if (clip.autoTempo.get())
    {
        const auto info = clip.getSourceAudioFile().getInfo();
        const auto sourceBpm = 60.0 * clip.getLoopInfo().getBeatsPerSecond (info);
        const auto editBpm = edit.getTempoSequence().getTempoAt (clip.getPosition().getStart()).getBpm();

        if (sourceBpm > 0.0)
            r.speed = editBpm / sourceBpm;
    }

    if (clip.isLooping())
    {
        r.start = clip.getLoopStart().inSeconds();
        r.end = r.start + clip.getLoopLength().inSeconds();
    }
    else
    {
        r.start = 0.0;
        r.end = r.speed > 0.0 ? clip.getSourceDuration().inSeconds() / r.speed : 0.0;
    }

    clipEffects.cachedSourceRange = r;
    return r;
}

//==============================================================================
ClipEffect::EffectType ClipEffect::typeFromString (const juce::var& v)
{
    const auto text = v.toString();

    for (auto& info : typeTable)
        if (text == info.text)
            return info.type;

    return EffectType::none;
}

juce::String ClipEffect::typeToString (EffectType t)
{
    if (auto* info = findType (t))
        return info->text;

    return {};
}

juce::String ClipEffect::getTypeDisplayName (EffectType t)
{
    if (auto* info = findType (t))
        return TRANS (info->displayName);

    return "<" + TRANS ("None") + ">";
}

void ClipEffect::addEffectsToMenu (juce::PopupMenu& menu)
{
    auto add = [&menu] (EffectType t)    { menu.addItem ((int) t, getTypeDisplayName (t)); };

    menu.addSectionHeader (TRANS ("Volume"));
    add (EffectType::fadeInOut);
    add (EffectType::stepVolume);
    add (EffectType::volume);

    menu.addSectionHeader (TRANS ("Time/Pitch"));
    add (EffectType::pitchShift);
    add (EffectType::tapeStartStop);
    add (EffectType::warpTime);

    menu.addSectionHeader (TRANS ("Effects"));
    add (EffectType::filter);
    add (EffectType::reverse);

    menu.addSectionHeader (TRANS ("Mastering"));
    add (EffectType::makeMono);
    add (EffectType::normalise);
    add (EffectType::invert);
}

juce::ValueTree ClipEffect::createEffectState (EffectType t)
{
    juce::ValueTree v (IDs::EFFECT);
    v.setProperty (IDs::type, typeToString (t), nullptr);
    return v;
}

void ClipEffect::insertEffect (Edit& edit, juce::ValueTree effectsState, EffectType type, int index)
{
    auto* um = &edit.getUndoManager();

    if (type != EffectType::filter)
    {
        if (effectsState.isValid())
            effectsState.addChild (createEffectState (type), index, um);

        return;
    }

    if (auto plugin = edit.engine.getUIBehaviour().getPluginFromBrowserDrag (2, edit))
    {
        if (plugin->processing.get() || ! plugin->state.hasProperty (IDs::process))
            plugin->processing = false;

        plugin->flushPluginStateToValueTree();

        auto effect = createEffectState (EffectType::filter);
        effect.appendChild (plugin->state, nullptr);

        if (effectsState.isValid())
            effectsState.addChild (effect, index, um);

        return;
    }

    // A cancelled choice for the first effect leaves no empty chain behind.
    if (effectsState.isValid() && effectsState.getNumChildren() == 0)
    {
        auto clipState = effectsState.getParent();

        if (clipState.isValid())
        {
            clipState.removeChild (effectsState, um);
            clipState.removeProperty (IDs::effectsVisible, um);
        }
    }
}

std::unique_ptr<ClipEffect> ClipEffect::create (const juce::ValueTree& v, ClipEffects& list)
{
    switch (typeFromString (v.getProperty (IDs::type)))
    {
        case EffectType::volume:         return std::make_unique<VolumeEffect> (v, list);
        case EffectType::fadeInOut:
        case EffectType::tapeStartStop:  return std::make_unique<FadeInOutEffect> (v, list);
        case EffectType::stepVolume:     return std::make_unique<StepVolumeEffect> (v, list);
        case EffectType::pitchShift:     return std::make_unique<PitchShiftEffect> (v, list);
        case EffectType::normalise:      return std::make_unique<NormaliseEffect> (v, list);
        case EffectType::makeMono:       return std::make_unique<MakeMonoEffect> (v, list);
        case EffectType::reverse:        return std::make_unique<ReverseEffect> (v, list);
        case EffectType::invert:         return std::make_unique<InvertEffect> (v, list);
        case EffectType::filter:         return std::make_unique<PluginEffect> (v, list);

        // The warp-time effect needs a warp-time manager of its own on the effect's
        // state, which the engine does not offer yet: its node is kept, unrendered.
        case EffectType::warpTime:
        case EffectType::none:
        default:                         return {};
    }
}

//==============================================================================
/** Watches the clip's own properties: position changes only drop the cached source
    range and hash, changes of what the source plays also invalidate the effects. */
struct ClipEffects::ClipPropertyWatcher : public juce::ValueTree::Listener,
                                          private juce::AsyncUpdater
{
    ClipPropertyWatcher (ClipEffects& e, const juce::ValueTree& clip)
        : clipEffects (e), clipState (clip)
    {
        clipState.addListener (this);
    }

    ~ClipPropertyWatcher() override
    {
        clipState.removeListener (this);
        cancelPendingUpdate();
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id) override
    {
        if (tree != clipState)
            return;

        if (id == IDs::start || id == IDs::length || id == IDs::offset)
        {
            clipEffects.dropCachedHashAndRange();
        }
        else if (id == IDs::speed || id == IDs::loopStart || id == IDs::loopLength
                  || id == IDs::loopStartBeats || id == IDs::loopLengthBeats || id == IDs::autoTempo)
        {
            clipEffects.dropCachedHashAndRange();
            triggerAsyncUpdate();
        }
    }

    void handleAsyncUpdate() override
    {
        clipEffects.invalidateAllEffects();
    }

    ClipEffects& clipEffects;
    juce::ValueTree clipState;
};

//==============================================================================
ClipEffects::ClipEffects (const juce::ValueTree& v, AudioClipBase& c)
    : ValueTreeObjectList<ClipEffect> (v), clip (c), state (v)
{
    rebuildObjects();
    clipPropertyWatcher = std::make_unique<ClipPropertyWatcher> (*this, clip.state);
}

ClipEffects::~ClipEffects()
{
    freeObjects();
    masterReference.clear();
    clipPropertyWatcher.reset();
    stopTimer();
}

void ClipEffects::initialiseEffects()
{
    for (auto* e : objects)
        e->initialise();
}

void ClipEffects::flushStateToValueTree()
{
    for (auto* e : objects)
        e->flushStateToValueTree();
}

void ClipEffects::notifyEffectsRendered()
{
    listeners.call ([] (Listener& l) { l.effectsRendered(); });
}

ClipEffect* ClipEffects::getEffectFor (const juce::ValueTree& v) const
{
    for (auto* e : objects)
        if (e->state == v)
            return e;

    return nullptr;
}

juce::int64 ClipEffects::getHash()
{
    if (cachedHash == -1)
        cachedHash = objects.isEmpty() ? -1 : objects.getLast()->getHash();

    return cachedHash;
}

void ClipEffects::dropCachedHashAndRange()
{
    cachedSourceRange.reset();
    cachedHash = -1;
}

void ClipEffects::invalidateAllEffects()
{
    cachedHash = -1;

    for (auto* e : objects)
    {
        e->clearDestinationFile();
        e->sourceChanged();
    }

    // The clip's playback file is named from the chain: let it render the new one.
    clip.retryRender();
}

bool ClipEffects::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (IDs::EFFECT);
}

ClipEffect* ClipEffects::createNewObject (const juce::ValueTree& v)
{
    auto* effect = ClipEffect::create (v, *this).release();
    listeners.call ([effect] (Listener& l) { l.effectAdded (effect); });
    return effect;
}

void ClipEffects::deleteObject (ClipEffect* effect)
{
    listeners.call ([effect] (Listener& l) { l.effectRemoved (effect); });
    delete effect;
}

void ClipEffects::newObjectAdded (ClipEffect*)
{
    invalidateAllEffects();
}

void ClipEffects::objectRemoved (ClipEffect*)
{
    invalidateAllEffects();
}

void ClipEffects::objectOrderChanged()
{
    invalidateAllEffects();

    if (auto job = clip.getSourceRenderJob())
        job->cancelJob();

    restartInvalidationTimer();
    listeners.call ([] (Listener& l) { l.effectsReordered(); });
}

void ClipEffects::timerCallback()
{
    // A control is still being dragged: try again on the next tick.
    if (renderInhibitorCount > 0)
        return;

    invalidateAllEffects();
    listeners.call ([] (Listener& l) { l.effectsChanged(); });
    stopTimer();
}

juce::ReferenceCountedObjectPtr<RenderManager::Job> ClipEffects::createRenderJob (const AudioFile& destination,
                                                                                const AudioFile& source)
{
    const auto sourceLength = source.getLength().inSeconds();
    auto current = source;
    juce::ReferenceCountedArray<ClipEffect::ClipEffectRenderJob> jobs;

    for (auto* effect : objects)
    {
        const auto d = effect->getDestinationFile();
        const auto& f = d.getFile();

        const bool mustRender = f.getFullPathName().isEmpty() || ! f.existsAsFile() || f.isDirectory()
                                 || d.getHash() == 0 || ! (d.getSampleRate() > 0.0);

        if (! mustRender)
        {
            current = d;
            continue;
        }

        // Every effect is given the length of the clip's source, not of its input.
        if (auto job = effect->createRenderJob (current, sourceLength))
        {
            current = job->destination;
            jobs.add (job);
        }
    }

    const auto first = jobs.isEmpty() ? current : jobs.getFirst()->source;
    juce::ReferenceCountedObjectPtr<RenderManager::Job> job (new AggregateJob (clip.edit.engine, destination, first, std::move (jobs)));
    job->setJobName (TRANS ("Rendering Clip Effects") + ": " + clip.getName());
    return job;
}

//==============================================================================
ClipEffects::RenderInhibitor::RenderInhibitor (ClipEffects& e) : effects (&e)
{
    ++e.renderInhibitorCount;
}

ClipEffects::RenderInhibitor::~RenderInhibitor()
{
    if (auto* e = effects.get())
        --e->renderInhibitorCount;
}

} // namespace quorvalen::engine
