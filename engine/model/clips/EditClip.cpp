#include "engine/model/clips/EditClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    /** The longest an edit clip may be stretched to: 48 hours. */
    constexpr double maximumAdjustedEndSeconds = 172800.0;

    /** Toggled into the hash by reversal, so a reversed clip renders again. */
    constexpr juce::int64 reversedHashBits = 768;

    bool hasEditState (const EditSnapshot::Ptr& s)
    {
        return s != nullptr && s->state.hasType (IDs::EDIT);
    }
}

//==============================================================================
Clip::Ptr createEditClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
{
    auto& edit = owner.getOwnerEdit();
    auto& engine = edit.engine;
    const auto sourceID = ProjectItemID::fromString (v[IDs::source].toString());

    juce::String problem;

    if (auto item = engine.getProjectManager().getProjectItem (sourceID); item != nullptr && item->getLength() > 0.0)
    {
        auto snapshot = EditSnapshot::getEditSnapshot (engine, sourceID);

        if (! hasEditState (snapshot))
        {
            problem = TRANS ("Unable to load Edit from source file");
        }
        else
        {
            // The referenced edit itself counts too: an edit that plays itself would
            // have to render itself while rendering.
            for (auto* nested : snapshot->getNestedEditObjects())
                if (nested->itemID == edit.getProjectItemID())
                    problem = TRANS ("You can't add an Edit which contains this Edit as a clip to itself");
        }
    }

    if (problem.isNotEmpty() && sourceID.isValid())
    {
        engine.getUIBehaviour().showWarningAlert (TRANS ("Can't Import Edit"), problem);
        return {};
    }

    return new EditClip (v, id, owner, sourceID);
}

//==============================================================================
EditClip::EditClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner, ProjectItemID sourceID)
    : AudioClipBase (v, id, Type::edit, owner),
      waveInfo (owner.getOwnerEdit().engine)
{
    auto* um = &edit.getUndoManager();
    copyColour.referTo (state, IDs::copyColour, um, false);
    trimToMarker.referTo (state, IDs::trimToMarker, um, false);
    renderEnabled.referTo (state, IDs::renderEnabled, um, true);

    waveInfo = getAudioFile().getInfo();
    renderOptions = RenderOptions::forEditClip (*this);
    SourceFileReference (edit, state).setToProjectFileReference (sourceID);
    refreshCaller.setFunction ([this] { refreshSourceFile(); });
}

EditClip::~EditClip()
{
    for (auto* s : referencedEdits)
        s->listeners.remove (this);

    notifyListenersOfDeletion();
    renderOptions.reset();
    referencedEdits.clear();
    editSnapshot = nullptr;
    refreshCaller.cancelPendingUpdate();
}

//==============================================================================
void EditClip::initialise()
{
    AudioClipBase::initialise();

    if (waveInfo.hashCode == 0)
        updateWaveInfo();

    if (! renderEnabled.get())
        setUsesProxy (false);

    refreshCaller.triggerAsyncUpdate();
}

void EditClip::refreshSourceFile()
{
    if (isUpdatingSource)
        return;

    const juce::ScopedValueSetter<bool> updating (isUpdatingSource, true);

    const auto newID = ProjectItemID::fromString (sourceText.get());

    if (isInitialised && newID == lastSourceID)
        return;

    const bool isFirstSetting = ! edit.isLoading() && ! lastSourceID.isValid();
    lastSourceID = newID;
    editSnapshot = EditSnapshot::getEditSnapshot (edit.engine, newID);

    const bool hasSource = hasEditState (editSnapshot);

    if (! hasSource)
    {
        setSourceRenderJob (nullptr);

        if (sourceFile != juce::File())
        {
            sourceFile = juce::File();
            changed();
        }
    }

    if (isFirstSetting)
        renderOptions->setTrackIDs (editSnapshot != nullptr ? editSnapshot->trackIDs : juce::Array<EditItemID>());

    updateReferencedEdits();
    generateHash();

    if (hasSource)
        updateSourceFile();

    updateWaveInfo();
    changed();

    if (isInitialised)
        updateLoopInfoFromSource (true);
}

void EditClip::cloneFrom (Clip& c)
{
    AudioClipBase::cloneFrom (c);

    if (auto* other = dynamic_cast<EditClip*> (&c))
    {
        copyColour.setValue (other->copyColour.get(), nullptr);
        trimToMarker.setValue (other->trimToMarker.get(), nullptr);
        renderEnabled.setValue (other->renderEnabled.get(), nullptr);
    }
}

void EditClip::changed()
{
    generateHash();
    AudioClipBase::changed();
}

juce::String EditClip::getSelectableDescription()
{
    return TRANS ("Edit Clip") + " - \"" + getName() + "\"";
}

//==============================================================================
TimeDuration EditClip::getSourceDuration()
{
    return TimeDuration::fromSeconds (editSnapshot != nullptr ? editSnapshot->length : 0.0);
}

juce::File EditClip::getUnrenderedFile() const
{
    return editSnapshot != nullptr ? editSnapshot->sourceFile : juce::File();
}

bool EditClip::needsRenderedSource()
{
    return renderEnabled.get() && editSnapshot != nullptr && editSnapshot->length > 0.0;
}

RenderManager::Job::Ptr EditClip::createSourceRenderJob (const AudioFile& destination)
{
    // A job already rendering this destination is shared. Rendering an edit into a
    // file needs the edit renderer, which this engine does not have yet, so no new
    // job is started.
    for (auto* job : edit.engine.getRenderManager().getRenderJobsWithoutCreating (destination))
        return job;

    return {};
}

void EditClip::sourceAudioChanged()
{
    updateWaveInfo();
    AudioClipBase::sourceAudioChanged();
}

juce::String EditClip::getRenderProgressMessage()
{
    auto job = sourceRenderJob;

    if (job == nullptr || getCurrentSourceFile().existsAsFile())
        return {};

    const auto numJobs = edit.engine.getRenderManager().getNumJobs();
    const auto progress = job->getCurrentTaskProgress();

    if (progress <= 0.0f)
    {
        auto text = TRANS ("Rendering referenced Edits") + "...";

        if (numJobs > 0)
            text << " (" << numJobs << " " << TRANS ("remaining") << ")";

        return text;
    }

    return TRANS ("Rendering Edit: ") + juce::String (juce::roundToInt (progress * 100.0f)) + "%";
}

juce::String EditClip::getClipStatusMessage()
{
    if (! ProjectItemID::fromString (sourceText.get()).isValid())
        return TRANS ("No source set");

    if (! renderOptions->getTrackIDs().isEmpty())
        return renderEnabled.get() ? juce::String() : TRANS ("Rendering disabled");

    return TRANS ("No tracks selected to render");
}

void EditClip::setLoopInfoDefaults()
{
    if (loopInfo.getNumerator() == 0 && loopInfo.getDenominator() == 0 && loopInfo.getNumBeats() == 0.0)
        updateLoopInfoFromSource (true);
}

//==============================================================================
AudioFile EditClip::getAudioFile() const
{
    const auto file = getCurrentSourceFile();

    if (file.hasFileExtension (".quorvalenedit;.qvledit"))
        return AudioFile (edit.engine, juce::File());

    return getSourceAudioFile();
}

bool EditClip::isUsingFile (const AudioFile& file) const
{
    if (Clip::isUsingFile (file.getFile()))
        return true;

    const auto rendered = RenderManager::getRenderFileForHash (edit.engine, edit.getTempDirectory (false), lastHash);
    return file.getHash() == rendered.getHash();
}

void EditClip::editSnapshotChanged()
{
    updateReferencedEdits();
    generateHash();
}

void EditClip::updateReferencedEdits()
{
    juce::ReferenceCountedArray<EditSnapshot> nested, added, removed;

    if (editSnapshot != nullptr)
        nested = editSnapshot->getNestedEditObjects();

    for (int i = nested.size(); --i >= 0;)
    {
        if (! referencedEdits.contains (nested[i]))
        {
            referencedEdits.add (nested[i]);
            added.add (nested[i]);
        }
    }

    for (int i = referencedEdits.size(); --i >= 0;)
    {
        if (! nested.contains (referencedEdits[i]))
        {
            removed.add (referencedEdits[i]);
            referencedEdits.remove (i);
        }
    }

    for (auto* s : removed)
        s->listeners.remove (this);

    for (auto* s : added)
        s->listeners.add (this);
}

void EditClip::generateHash()
{
    if (renderOptions == nullptr)
        return;

    juce::int64 hash = 0;

    for (auto* s : referencedEdits)
        hash ^= s->lastModifiedTime;

    hash ^= static_cast<juce::int64> (renderOptions->getHash());

    if (isReversed.get())
        hash ^= reversedHashBits;

    if (hash != lastHash)
    {
        lastSourceRenderFailed = false;
        startProxyTimerIfAllowed (600);
        lastHash = hash;
    }
}

void EditClip::updateWaveInfo()
{
    auto length = getSourceDuration().inSeconds();

    if (length == 0.0)
        length = 5.0;

    waveInfo = getAudioFile().getInfo();

    const auto rate = renderOptions->sampleRate.get();
    waveInfo.sampleRate = rate;
    waveInfo.bitsPerSample = renderOptions->bitDepth.get();
    waveInfo.numChannels = renderOptions->stereo.get() ? 2 : 1;
    waveInfo.lengthInSamples = static_cast<juce::int64> (length * rate);

    updateLoopInfoFromSource (false);
}

void EditClip::updateLoopInfoFromSource (bool adjustLengthToTempo)
{
    if (! hasEditState (editSnapshot))
        return;

    const auto sourceLength = getSourceDuration().inSeconds();
    const auto sourceTempo = editSnapshot->tempo;
    double sourceBeats = 1.0;

    if (sourceTempo > 0.0)
    {
        sourceBeats = sourceLength * sourceTempo / 60.0;
        loopInfo.setNumBeats (sourceBeats);
        loopInfo.setBpm (sourceTempo, waveInfo);
    }

    if (editSnapshot->timeSigNumerator > 0 && editSnapshot->timeSigDenominator > 0)
    {
        loopInfo.setNumerator (editSnapshot->timeSigNumerator);
        loopInfo.setDenominator (editSnapshot->timeSigDenominator);
    }

    if (editSnapshot->pitch >= 0)
        loopInfo.setRootNote (editSnapshot->pitch);

    auto& tempoSequence = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto start = pos.getStart();

    if (loopInfo.getNumerator() == 0 || loopInfo.getDenominator() == 0)
    {
        auto& sig = tempoSequence.getTimeSigAtBeat (tempoSequence.toBeats (start));
        loopInfo.setNumerator (sig.numerator.get());
        loopInfo.setDenominator (sig.denominator.get());
    }

    const auto destTempo = tempoSequence.getTempoAt (start).getBpm();

    if (loopInfo.getNumBeats() == 0.0)
        loopInfo.setNumBeats (pos.getLength().inSeconds() / 60.0 * destTempo);

    if (loopInfo.getRootNote() < 0)
        loopInfo.setRootNote (editSnapshot->pitch);

    if (! adjustLengthToTempo)
        return;

    if (loopInfo.getNumerator() == 0 && loopInfo.getDenominator() == 0 && loopInfo.getNumBeats() == 0.0)
        return;

    const auto srcTempo = sourceTempo > 0.0 ? sourceTempo : loopInfo.getBeatsPerSecond (waveInfo) * 60.0;

    if (destTempo > 0.0 && srcTempo > 0.0 && srcTempo < 400.0)
    {
        const auto end = juce::jlimit (start.inSeconds(), maximumAdjustedEndSeconds,
                                       start.inSeconds() + sourceLength * srcTempo / destTempo);
        setPosition ({ TimeRange (start, TimePosition::fromSeconds (end)), pos.getOffset() });
    }

    loopInfo.setNumBeats (sourceBeats);
    autoTempo = true;
}

//==============================================================================
void EditClip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == IDs::renderEnabled)
    {
        renderEnabled.forceUpdateOfCachedValue();
        setUsesProxy (renderEnabled.get());
        changed();

        if (renderEnabled.get())
            updateSourceFile();
        else if (sourceRenderJob != nullptr)
            sourceRenderJob->cancelJob();

        return;
    }

    AudioClipBase::valueTreePropertyChanged (tree, property);
}

} // namespace quorvalen::engine
