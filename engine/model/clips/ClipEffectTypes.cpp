// The built-in clip effect types and the plug-in clip effect: their settings,
// hashes and the jobs they build.

#include "engine/model/clips/ClipEffects.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/HashBuilder.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    /** The settings hash of the effects whose output depends on the used source range. */
    juce::int64 hashStateAndRange (const juce::ValueTree& state, const ClipEffect::SourceRange& r)
    {
        HashBuilder hash;
        hash.add ("state", hashValueTree (0, state))
            .add ("start", r.start)
            .add ("speed", r.speed)
            .add ("end", r.end);
        return hash.get();
    }

    bool isAnyParameterAutomated (const Plugin& plugin)
    {
        for (auto* p : plugin.getAutomatableParameters())
            if (p->isAutomationActive())
                return true;

        return false;
    }

    void updateParameterStreams (Plugin* plugin)
    {
        if (plugin != nullptr)
            for (auto* p : plugin->getAutomatableParameters())
                p->updateStream();
    }

    /** The graph effects render through playback nodes (file, fade, muting, speed-ramp
        and plug-in nodes). The engine has none of them yet, so their jobs carry no
        graph: set-up then fails and the chain reports the failure instead of skipping
        the effect. */
    ClipEffect::RenderJobPtr createGraphJob (Engine& engine, const AudioFile& destination, const AudioFile& source,
                                             int blockSize, double preRollSeconds)
    {
        auto job = new AudioNodeRenderJob (engine, destination, source, blockSize);
        job->setPreRollSeconds (preRollSeconds);
        return job;
    }

    template <typename Value>
    void writeIfChanged (juce::CachedValue<Value>& cv, const juce::ValueTree& state, const juce::Identifier& id, Value v)
    {
        if (! (cv.get() == v) || ! state.hasProperty (id))
            cv = v;
    }
}

//==============================================================================
FadeInOutEffect::FadeInOutEffect (const juce::ValueTree& v, ClipEffects& list)
    : ClipEffect (v, list)
{
    auto* um = &edit.getUndoManager();
    fadeIn.referTo (state, IDs::fadeIn, um, TimeDuration());
    fadeOut.referTo (state, IDs::fadeOut, um, TimeDuration());
    fadeInType.referTo (state, IDs::fadeInType, um, AudioFadeCurve::linear);
    fadeOutType.referTo (state, IDs::fadeOutType, um, AudioFadeCurve::linear);
}

FadeInOutEffect::~FadeInOutEffect() = default;

void FadeInOutEffect::setFadeIn (TimeDuration t)    { setFade (true, t); }
void FadeInOutEffect::setFadeOut (TimeDuration t)   { setFade (false, t); }

void FadeInOutEffect::setFade (bool isFadeIn, TimeDuration t)
{
    const auto r = getSourceRange();
    const auto total = (r.end - r.start) * r.speed;

    auto& thisFade = isFadeIn ? fadeIn : fadeOut;
    auto& otherFade = isFadeIn ? fadeOut : fadeIn;
    const auto& thisID = isFadeIn ? IDs::fadeIn : IDs::fadeOut;
    const auto& otherID = isFadeIn ? IDs::fadeOut : IDs::fadeIn;

    const auto newLength = juce::jlimit (0.0, std::max (0.0, total), t.inSeconds());
    const auto other = otherFade.get().inSeconds();

    if (total < newLength + other)
    {
        const auto factor = total / (newLength + other);
        writeIfChanged (thisFade, state, thisID, TimeDuration::fromSeconds (newLength * factor));
        writeIfChanged (otherFade, state, otherID, TimeDuration::fromSeconds (other * factor));
    }
    else
    {
        writeIfChanged (thisFade, state, thisID, TimeDuration::fromSeconds (newLength));
    }
}

juce::int64 FadeInOutEffect::getIndividualHash()
{
    return hashStateAndRange (state, getSourceRange());
}

FadeInOutEffect::RenderRanges FadeInOutEffect::getRenderRanges (double sourceLength)
{
    const auto r = getSourceRange();
    const auto s = r.start * r.speed, e = r.end * r.speed;

    // The fade lengths are in source seconds already: they are not scaled by the speed.
    RenderRanges ranges;
    ranges.fadeInRange = core::TimeRange (TimePosition::fromSeconds (s), TimePosition::fromSeconds (s + fadeIn.get().inSeconds()));
    ranges.fadeOutRange = core::TimeRange (TimePosition::fromSeconds (e - fadeOut.get().inSeconds()), TimePosition::fromSeconds (e));
    ranges.muteRanges.add (core::TimeRange (TimePosition(), TimePosition::fromSeconds (s)));
    ranges.muteRanges.add (core::TimeRange (TimePosition::fromSeconds (e), TimePosition::fromSeconds (e + sourceLength)));
    return ranges;
}

ClipEffect::RenderJobPtr FadeInOutEffect::createRenderJob (const AudioFile& source, double)
{
    return createGraphJob (edit.engine, getDestinationFile(), source, 128, 0.0);
}

//==============================================================================
StepVolumeEffect::StepVolumeEffect (const juce::ValueTree& v, ClipEffects& list)
    : ClipEffect (v, list)
{
    auto* um = &edit.getUndoManager();
    noteLength.referTo (state, IDs::noteLength, um, BeatDuration::fromBeats (0.25));
    crossfadeLength.referTo (state, IDs::crossfadeLength, um, 0.01);
    pattern.referTo (state, IDs::pattern, um);

    // A brand-new effect starts with every other step on; one read from a file keeps its pattern.
    if ((! state.hasProperty (IDs::noteLength) || ! state.hasProperty (IDs::crossfadeLength)) && ! edit.isLoading())
    {
        noteLength.setValue (noteLength.get(), um);
        crossfadeLength.setValue (crossfadeLength.get(), um);
        getPattern().setEveryNth (2);
    }
}

StepVolumeEffect::~StepVolumeEffect()
{
    notifyListenersOfDeletion();
}

juce::String StepVolumeEffect::getSelectableDescription()    { return TRANS ("Step Volume Effect Editor"); }

void StepVolumeEffect::propertiesButtonPressed (SelectionManager& sm)
{
    sm.select (this);
}

juce::int64 StepVolumeEffect::getIndividualHash()
{
    return hashStateAndRange (state, getSourceRange());
}

juce::BigInteger StepVolumeEffect::Pattern::get() const
{
    juce::BigInteger b;
    b.parseString (effect.pattern.get(), 2);
    return b;
}

void StepVolumeEffect::Pattern::set (const juce::BigInteger& b)
{
    effect.pattern.setValue (b.isZero() ? juce::String ("0") : b.toString (2), &effect.edit.getUndoManager());
}

bool StepVolumeEffect::Pattern::getNote (int step) const
{
    return step >= 0 && get()[step];
}

void StepVolumeEffect::Pattern::setNote (int step, bool on)
{
    if (step < 0)
        return;

    auto b = get();

    if (b[step] == on)
        return;

    b.setBit (step, on);
    set (b);
}

void StepVolumeEffect::Pattern::clear()
{
    effect.pattern.setValue ("0", &effect.edit.getUndoManager());
}

void StepVolumeEffect::Pattern::shiftPattern (bool later)
{
    auto b = get();

    if (b.isZero())
        return;

    b.shiftBits (later ? 1 : -1, 0);
    set (b);
}

void StepVolumeEffect::Pattern::setEveryNth (int n)
{
    n = std::max (1, n);
    auto b = get();

    for (int i = getNumNotes(); --i >= 0;)
        b.setBit (i, i % n == 0);

    set (b);
}

int StepVolumeEffect::Pattern::getNumNotes() const
{
    auto& clip = effect.getClip();
    auto& tempo = effect.edit.getTempoSequence();
    const auto pos = clip.getPosition();
    const auto t0 = pos.getStart() - pos.getOffset();
    const auto d = clip.getSourceDuration().inSeconds() / clip.getSpeedRatio();
    const auto beats = tempo.toBeats (t0 + TimeDuration::fromSeconds (d)).inBeats() - tempo.toBeats (t0).inBeats();
    const auto step = effect.noteLength.get().inBeats();

    if (step <= 0.0)
        return 0;

    return (int) std::ceil (beats / step);
}

juce::Array<core::TimeRange> StepVolumeEffect::getSoundingRanges()
{
    auto& clip = getClip();
    auto& tempo = edit.getTempoSequence();
    const auto r = getSourceRange();
    const auto pos = clip.getPosition();
    const auto clipStart = pos.getStart().inSeconds();
    const auto clipEnd = pos.getEnd().inSeconds();
    const auto b0 = tempo.toBeats (TimePosition::fromSeconds (clipStart + r.start)).inBeats();
    const auto half = 0.5 * crossfadeLength.get();
    const auto step = noteLength.get().inBeats();
    const auto bits = getPattern().get();

    juce::Array<core::TimeRange> ranges;

    if (step <= 0.0)
        return ranges;

    const auto stepsInClip = (int) std::ceil ((tempo.toBeats (TimePosition::fromSeconds (clipEnd)).inBeats() - b0) / step);
    const auto count = std::min (bits.getHighestBit(), stepsInClip);
    auto timeOf = [&tempo] (double beat)    { return tempo.toTime (BeatPosition::fromBeats (beat)).inSeconds(); };

    for (int l = 0; l <= count; ++l)
    {
        if (! bits[l])
            continue;

        const auto b = b0 + l * step;
        const auto s = timeOf (b) - half - clipStart;
        const auto e = timeOf (b + step) + half - clipStart;

        // A step that starts before or at the end of the previous one joins it.
        if (! ranges.isEmpty() && s <= ranges.getReference (ranges.size() - 1).getEnd().inSeconds())
        {
            auto& last = ranges.getReference (ranges.size() - 1);
            last = core::TimeRange (last.getStart(), TimePosition::fromSeconds (std::max (e, last.getEnd().inSeconds())));
        }
        else
        {
            ranges.add (core::TimeRange (TimePosition::fromSeconds (s), TimePosition::fromSeconds (e)));
        }
    }

    for (auto& range : ranges)
        range = core::TimeRange (TimePosition::fromSeconds (range.getStart().inSeconds() * r.speed),
                                 TimePosition::fromSeconds (range.getEnd().inSeconds() * r.speed));

    return ranges;
}

ClipEffect::RenderJobPtr StepVolumeEffect::createRenderJob (const AudioFile& source, double)
{
    return createGraphJob (edit.engine, getDestinationFile(), source, 1024, 0.0);
}

//==============================================================================
BuiltInPluginEffect::BuiltInPluginEffect (const juce::ValueTree& v, ClipEffects& list, const juce::String& pluginType,
                                          int intervalMs, juce::Identifier p1, juce::Identifier p2,
                                          std::function<void (juce::ValueTree&)> initialiseNewState)
    : ClipEffect (v, list), timerIntervalMs (intervalMs), automatedProperty1 (p1), automatedProperty2 (p2)
{
    auto pluginState = state.getChildWithName (IDs::PLUGIN);

    // A new effect gets the plug-in's default state; this is bookkeeping, not an edit.
    if (! pluginState.isValid())
    {
        pluginState = juce::ValueTree (IDs::PLUGIN);
        pluginState.setProperty (IDs::type, pluginType, nullptr);

        if (initialiseNewState)
            initialiseNewState (pluginState);

        state.appendChild (pluginState, nullptr);
    }

    plugin = edit.engine.getPluginManager().createPluginFromState (edit, pluginState, false);
}

BuiltInPluginEffect::~BuiltInPluginEffect()
{
    renderInhibitor.reset();
    plugin = nullptr;
    stopTimer();
}

void BuiltInPluginEffect::initialise()
{
    updateParameterStreams (plugin.get());
}

void BuiltInPluginEffect::propertiesButtonPressed (SelectionManager& sm)
{
    if (plugin != nullptr)
        sm.select (plugin.get());
}

juce::int64 BuiltInPluginEffect::getIndividualHash()
{
    return plugin != nullptr ? hashPlugin (state, *plugin) : 0;
}

void BuiltInPluginEffect::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id)
{
    // While automation drives the plug-in its values move with playback, not with the user.
    if (plugin != nullptr && tree == plugin->state && (id == automatedProperty1 || id == automatedProperty2)
         && isAnyParameterAutomated (*plugin))
        return;

    valueTreeChanged();
}

void BuiltInPluginEffect::valueTreeChanged()
{
    scheduleChainInvalidation();

    // The new hold exists before the old one goes, so the count never touches 0 in between.
    auto newInhibitor = std::make_unique<ClipEffects::RenderInhibitor> (clipEffects);
    renderInhibitor = std::move (newInhibitor);
    startTimer (timerIntervalMs);
}

void BuiltInPluginEffect::timerCallback()
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;

    renderInhibitor.reset();
    stopTimer();
}

VolumeEffect::VolumeEffect (const juce::ValueTree& v, ClipEffects& list)
    : BuiltInPluginEffect (v, list, "volume", 500, IDs::volume, IDs::pan,
                           [] (juce::ValueTree& p) { p.setProperty (IDs::volume, 0.740818202495575, nullptr); })
{
}

ClipEffect::RenderJobPtr VolumeEffect::createRenderJob (const AudioFile& source, double)
{
    return createGraphJob (edit.engine, getDestinationFile(), source, 128, 0.0);
}

PitchShiftEffect::PitchShiftEffect (const juce::ValueTree& v, ClipEffects& list)
    : BuiltInPluginEffect (v, list, "pitchShifter", 250, IDs::semitonesUp, IDs::semitonesUp, {})
{
}

ClipEffect::RenderJobPtr PitchShiftEffect::createRenderJob (const AudioFile& source, double)
{
    return createGraphJob (edit.engine, getDestinationFile(), source, 512, 1.0);
}

//==============================================================================
NormaliseEffect::NormaliseEffect (const juce::ValueTree& v, ClipEffects& list)
    : ClipEffect (v, list)
{
    level.referTo (state, IDs::level, &edit.getUndoManager(), 0.0);
}

NormaliseEffect::~NormaliseEffect()
{
    notifyListenersOfDeletion();
}

juce::String NormaliseEffect::getSelectableDescription()     { return TRANS ("Normalise Effect Editor"); }
void NormaliseEffect::propertiesButtonPressed (SelectionManager& sm)    { sm.select (this); }

MakeMonoEffect::MakeMonoEffect (const juce::ValueTree& v, ClipEffects& list)
    : ClipEffect (v, list)
{
    channels.referTo (state, IDs::channels, &edit.getUndoManager(), 0);
}

MakeMonoEffect::~MakeMonoEffect()
{
    notifyListenersOfDeletion();
}

juce::String MakeMonoEffect::getSelectableDescription()      { return TRANS ("Make Mono Editor"); }
void MakeMonoEffect::propertiesButtonPressed (SelectionManager& sm)     { sm.select (this); }

//==============================================================================
PluginEffect::PluginEffect (const juce::ValueTree& v, ClipEffects& list)
    : ClipEffect (v, list)
{
    currentCurve.referTo (state, IDs::currentCurve, &edit.getUndoManager(), 0);
    hash.referTo (state, IDs::hash, nullptr, 0);

    auto pluginState = state.getChildWithName (IDs::PLUGIN);

    if (pluginState.isValid())
    {
        // The plug-in stays unloaded until something needs it.
        pluginState.setProperty (IDs::process, false, nullptr);

        try
        {
            callBlocking ([this, pluginState] { plugin = edit.getPluginCache().getPluginFor (pluginState); });
        }
        catch (const std::runtime_error&)
        {
            plugin = nullptr;
        }
    }

    if (plugin != nullptr)
        unloadInhibitor = std::make_unique<PluginUnloadInhibitor> (plugin, [this]
        {
            if (plugin != nullptr)
                followParameters (plugin->processing.get());
        });
}

PluginEffect::~PluginEffect()
{
    unloadInhibitor.reset();
    renderInhibitor.reset();
    followParameters (false);
    plugin = nullptr;
    stopTimer();
}

void PluginEffect::followParameters (bool shouldFollow)
{
    if (plugin == nullptr)
        return;

    for (auto* p : plugin->getAutomatableParameters())
    {
        if (shouldFollow)
            p->addListener (this);      // a listener already there is not added twice
        else
            p->removeListener (this);
    }
}

void PluginEffect::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id)
{
    if (id == IDs::hash || id == IDs::process)
        return;

    if (plugin != nullptr && tree == plugin->state && isAnyParameterAutomated (*plugin))
        return;

    valueTreeChanged();
}

void PluginEffect::curveHasChanged (AutomatableParameter&)
{
    scheduleChainInvalidation();

    if (renderInhibitor == nullptr)
        renderInhibitor = std::make_unique<ClipEffects::RenderInhibitor> (clipEffects);

    startTimer (250);
}

void PluginEffect::timerCallback()
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;

    renderInhibitor.reset();
    stopTimer();
}

void PluginEffect::initialise()
{
    updateParameterStreams (plugin.get());
}

void PluginEffect::propertiesButtonPressed (SelectionManager& sm)
{
    if (plugin != nullptr)
        sm.select (plugin.get());
}

void PluginEffect::flushStateToValueTree()
{
    if (plugin != nullptr)
        plugin->flushPluginStateToValueTree();
}

juce::int64 PluginEffect::getIndividualHash()
{
    // An unloaded plug-in with a stored hash is never loaded just to name a file.
    if (plugin != nullptr && (plugin->processing.get() || hash.get() == 0))
    {
        unloadInhibitor->addHold();
        const auto h = hashPlugin (state, *plugin);

        if (h != hash.get() || ! state.hasProperty (IDs::hash))
            hash.setValue (h, nullptr);

        unloadInhibitor->removeHold();
    }

    return hash.get();
}

ClipEffect::RenderJobPtr PluginEffect::createRenderJob (const AudioFile& source, double)
{
    if (unloadInhibitor != nullptr)
        unloadInhibitor->addHold();

    auto job = createGraphJob (edit.engine, getDestinationFile(), source, 512, 1.0);

    // The plug-in stays loaded until the job has finished; checked every 30 s.
    if (unloadInhibitor != nullptr)
    {
        unloadInhibitor->holdForJob (30000, job);
        unloadInhibitor->removeHold();
    }

    return job;
}

} // namespace quorvalen::engine
