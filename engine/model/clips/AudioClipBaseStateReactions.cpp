#include "engine/model/clips/AudioClipBase.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    /** Properties whose change only marks the clip changed. */
    bool onlyMarksChanged (const juce::Identifier& property)
    {
        static const juce::Identifier ids[] =
        {
            IDs::fadeIn, IDs::fadeOut, IDs::fadeInType, IDs::fadeOutType, IDs::fadeInBehaviour,
            IDs::fadeOutBehaviour, IDs::loopStart, IDs::loopLength, IDs::loopStartBeats,
            IDs::loopLengthBeats, IDs::pitchChange, IDs::transpose, IDs::autoPitch, IDs::elastiqueMode,
            IDs::elastiqueOptions, IDs::effectsVisible, IDs::autoPitchMode, IDs::resamplingQuality,
            IDs::launchQuantisation, IDs::useClipLaunchQuantisation, IDs::gain, IDs::pan
        };

        return std::find (std::begin (ids), std::end (ids), property) != std::end (ids);
    }

    /** Writes a cached value (through its own undo manager) only when it differs. */
    template <typename Cached, typename Value>
    void writeIfDifferent (Cached& cached, Value value)
    {
        if (cached.get() != value)
            cached = value;
    }
}

//==============================================================================
void AudioClipBase::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state)
    {
        if (tree.hasType (IDs::WARPMARKER))
        {
            if (property == IDs::warpTime || property == IDs::sourceTime)
                changed();
        }
        else if (tree.hasType (IDs::LOOPINFO))
        {
            if (isInitialised)
                changed();
        }
        else
        {
            Clip::valueTreePropertyChanged (tree, property);
        }

        return;
    }

    // The clip hears of a change before the cached values do, so the reactions that
    // read a value re-read it first.
    if (onlyMarksChanged (property))
    {
        changed();
    }
    else if (property == IDs::warpTime)
    {
        warpTime.forceUpdateOfCachedValue();

        if (! warpTime.get())
        {
            if (lastSourceRenderFailed || ! needsRenderedSource())
            {
                if (useUnrenderedFileAsSource())
                    changed();
            }
            else
            {
                // Something else (reversal, effects) still needs a rendered source.
                updateSourceFile();
            }
        }

        changed();
    }
    else if (property == IDs::mute)
    {
        changed();
        markEnclosingFoldersForCollectionUpdate();
    }
    else if (property == IDs::autoCrossfade)
    {
        changed();
        updateAutoCrossfadesAsync (true);
    }
    else if (property == IDs::autoTempo)
    {
        // Undo and redo restore the loop values themselves.
        if (edit.getUndoManager().isPerformingUndoRedo())
            return;

        autoTempo.forceUpdateOfCachedValue();
        convertLoopForAutoTempoChange();
    }
    else if (property == IDs::isReversed)
    {
        isReversed.forceUpdateOfCachedValue();

        if (useUnrenderedFileAsSource())
            changed();

        if (isReversed.get())
            updateSourceFile();

        // An undo or redo brings the mirrored loop positions back with the flag.
        if (! edit.getUndoManager().isPerformingUndoRedo())
            reverseLoopPoints();

        changed();
        SelectionManager::refreshAllPropertyPanels();
    }
    else if (property == IDs::channels)
    {
        channels.forceUpdateOfCachedValue();
        updateActiveChannels();
        changed();
    }
    else if (property == IDs::proxyAllowed)
    {
        SelectionManager::refreshAllPropertyPanelsShowing (this);
    }
    else
    {
        Clip::valueTreePropertyChanged (tree, property);
    }
}

void AudioClipBase::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& child)
{
    if (parentTree == state)
    {
        if (child.hasType (IDs::PLUGIN))
        {
            Selectable::changed();
        }
        else if (child.hasType (IDs::EFFECTS))
        {
            updateClipEffects();
        }
        else if (child.hasType (IDs::PATTERNGENERATOR))
        {
            // The new generator is in place before the old one goes.
            auto previous = std::exchange (patternGenerator,
                                           std::make_unique<PatternGenerator> (child, &edit.getUndoManager()));
            previous.reset();
        }
        else if (child.hasType (IDs::LOOPINFO) && isInitialised)
        {
            const juce::ScopedLock sl (loopInfo.lock);
            loopInfo.state = child;
            loopInfo.stateHadParent = true;
        }

        return;
    }

    if (parentTree.hasType (IDs::LOOPINFO) || child.hasType (IDs::WARPMARKER))
        changed();
}

void AudioClipBase::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int)
{
    if (parentTree == state)
    {
        if (child.hasType (IDs::PLUGIN))
        {
            Selectable::changed();
        }
        else if (child.hasType (IDs::EFFECTS))
        {
            updateClipEffects();
        }
        else if (child.hasType (IDs::PATTERNGENERATOR))
        {
            patternGenerator.reset();
        }
        else if (child.hasType (IDs::LOOPINFO) && isInitialised)
        {
            // Fresh defaults, tied to no tree, until a new LOOPINFO child arrives.
            const LoopInfo fresh (edit.engine);
            const juce::ScopedLock sl (loopInfo.lock);
            loopInfo.state = fresh.state;
            loopInfo.stateHadParent = false;
        }

        return;
    }

    if (parentTree.hasType (IDs::LOOPINFO) || child.hasType (IDs::WARPMARKER))
        changed();
}

void AudioClipBase::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
}

void AudioClipBase::valueTreeParentChanged (juce::ValueTree& tree)
{
    updateAutoCrossfadesAsync (true);

    if (tree == state)
        updateParent();
}

//==============================================================================
void AudioClipBase::convertLoopForAutoTempoChange()
{
    auto& tempoSequence = edit.getTempoSequence();
    const double beatsPerSecond = tempoSequence.getNumTempos() > 0
                                    ? tempoSequence.getTempoAt (getPosition().getStart()).getBpm() / 60.0
                                    : 2.0;

    if (autoTempo.get())
    {
        if (loopLength.get() <= TimeDuration())
            return;

        writeIfDifferent (loopStartBeats, BeatPosition::fromBeats (loopStart.get().inSeconds() * beatsPerSecond));
        writeIfDifferent (loopLengthBeats, BeatDuration::fromBeats (loopLength.get().inSeconds() * beatsPerSecond));
        writeIfDifferent (loopStart, TimePosition());
        writeIfDifferent (loopLength, TimeDuration());
    }
    else
    {
        if (loopLengthBeats.get() <= BeatDuration())
            return;

        writeIfDifferent (loopStart, TimePosition::fromSeconds (loopStartBeats.get().inBeats() / beatsPerSecond));
        writeIfDifferent (loopLength, TimeDuration::fromSeconds (loopLengthBeats.get().inBeats() / beatsPerSecond));
        writeIfDifferent (loopStartBeats, BeatPosition());
        writeIfDifferent (loopLengthBeats, BeatDuration());
    }
}

bool AudioClipBase::useUnrenderedFileAsSource()
{
    const auto file = getUnrenderedFile();

    if (file == sourceFile)
        return false;

    sourceFile = file;
    return true;
}

} // namespace quorvalen::engine
