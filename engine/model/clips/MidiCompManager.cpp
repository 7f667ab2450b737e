#include "engine/model/clips/MidiCompManager.h"

#include "engine/midi/MidiControllerEvent.h"
#include "engine/midi/MidiList.h"
#include "engine/midi/MidiNote.h"
#include "engine/midi/MidiSysexEvent.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>

namespace quorvalen::engine
{

MidiCompManager::MidiCompManager (MidiClip& c, const juce::ValueTree& compsState)
    : CompManager (c, compsState),
      midiClip (c),
      takesState (c.state.getChildWithName (IDs::TAKES))
{
}

MidiCompManager::~MidiCompManager()
{
    loopedTakes.clear();
}

//==============================================================================
void MidiCompManager::initialise()
{
    QUORVALEN_CRASH_TRACER_NAMED ("initialise");

    auto* um = getUndoManager();
    const int numLists = midiClip.getNumTakes (true);

    // One comp node per take sequence, each flagged like its sequence.
    for (int i = 0; i < numLists; ++i)
    {
        if (! takesTree.getChild (i).isValid())
        {
            if (auto* list = midiClip.getList (i))
            {
                juce::ValueTree take (IDs::TAKE);
                take.setProperty (IDs::isComp, list->isCompList(), nullptr);
                takesTree.addChild (take, i, um);
            }
        }
    }

    for (int i = takesTree.getNumChildren(); --i >= numLists;)
        takesTree.removeChild (i, um);

    // Whatever hash was kept, the next build must not be skipped.
    lastHash = lastHash == 0 ? 1 : 0;

    CompManager::initialise();
}

juce::int64 MidiCompManager::getBaseTakeHash (int takeIndex)
{
    return static_cast<juce::int64> (takeIndex)
         ^ static_cast<juce::int64> (midiClip.getLoopLengthBeats().inBeats() * 153.0)
         ^ static_cast<juce::int64> (midiClip.getLoopStartBeats().inBeats() * 264.0);
}

double MidiCompManager::getTakeLength (int takeIndex)
{
    if (midiClip.isLooping())
        return midiClip.getLoopLengthBeats().inBeats();

    auto* list = midiClip.getList (takeIndex);

    if (list == nullptr)
        return 0.0;

    double length = 0.0;

    // The last note in start order, even when an earlier one ends later.
    if (auto& notes = list->getNotes(); ! notes.isEmpty())
        length = std::max (length, notes.getLast()->getEndBeat());

    if (auto& controllers = list->getControllerEvents(); ! controllers.isEmpty())
        length = std::max (length, controllers.getLast()->getBeatPosition());

    if (auto& sysexes = list->getSysexEvents(); ! sysexes.isEmpty())
        length = std::max (length, sysexes.getLast()->getBeatPosition());

    return length;
}

void MidiCompManager::discardCachedData()
{
    loopedTakes.clear();
    loopedTakes.shrink_to_fit();
}

MidiList* MidiCompManager::getTakeSequence (int takeIndex)
{
    if (! midiClip.isLooping())
        return midiClip.getList (takeIndex);

    if (takeIndex < 0)
        return nullptr;

    const auto index = static_cast<size_t> (takeIndex);

    if (index < loopedTakes.size() && loopedTakes[index] != nullptr)
        return loopedTakes[index].get();

    auto* source = midiClip.getList (takeIndex);

    if (source == nullptr)
        return nullptr;

    if (loopedTakes.size() <= index)
        loopedTakes.resize (index + 1);

    loopedTakes[index] = MidiClip::createLoopedSequence (midiClip, *source);
    return loopedTakes[index].get();
}

//==============================================================================
void MidiCompManager::triggerCompRender()
{
    QUORVALEN_CRASH_TRACER_NAMED ("triggerCompRender");

    if (! isTakeComp (midiClip.getCurrentTake()))
        return;

    trimAndSortSections();

    if (! midiClip.hasAnyTakes())
    {
        lastHash = 0;
        return;
    }

    const int take = midiClip.getCurrentTake();
    const auto hash = getTakeHash (take);

    if (hash == lastHash)
        return;

    lastTakeIndex = take;
    lastHash = hash;

    if (isTakeComp (take))
        createComp();
    else
        lastHash = 0;

    if (midiClip.getCurrentTake() != take)
        midiClip.setCurrentTake (take);

    midiClip.changed();
    midiClip.edit.restartPlayback();
}

void MidiCompManager::createComp()
{
    QUORVALEN_CRASH_TRACER_NAMED ("createComp");

    const auto comp = takesTree.getChild (lastTakeIndex);

    if (! comp.isValid())
    {
        midiClip.edit.engine.getUIBehaviour().showWarningMessage (TRANS ("There was a problem creating the MIDI comp"));
        return;
    }

    auto* dest = midiClip.getList (lastTakeIndex);

    if (dest == nullptr)
        return;

    auto* um = getUndoManager();
    dest->clear (um);
    dest->setImportedName ({});

    const int numTakes = getNumTakes();
    const double shift = midiClip.getLoopStartBeats().inBeats();
    double previousEnd = 0.0;

    for (const auto& section : comp)
    {
        if (! section.hasType (IDs::COMPSECTION))
            continue;

        const int takeIndex = section.getProperty (IDs::takeIndex, 0);
        const double end = section.getProperty (IDs::endTime, 0.0);

        // Sections naming no recorded take leave a silent gap.
        if (juce::isPositiveAndBelow (takeIndex, numTakes))
        {
            if (auto* source = getTakeSequence (takeIndex))
            {
                for (auto* note : source->getNotes())
                {
                    if (note->getStartBeat() > end)
                        break;

                    const auto s = std::max (note->getStartBeat(), previousEnd);
                    const auto e = std::max (std::min (note->getEndBeat(), end), s);

                    if (s < e)
                        dest->addNote (MidiNote (MidiNote::createCopyWithPosition (*note, s + shift, e - s)), um);
                }

                for (auto* controller : source->getControllerEvents())
                {
                    const auto beat = controller->getBeatPosition();

                    if (beat > end)
                        break;

                    if (beat > previousEnd)
                        dest->addControllerEvent (controller->getType(), controller->getControllerValue(),
                                                  controller->getMetadata(), beat + shift, um);
                }

                for (auto* sysex : source->getSysexEvents())
                {
                    const auto beat = sysex->getBeatPosition();

                    if (beat > end)
                        break;

                    if (beat > previousEnd)
                        dest->addSysExEvent (sysex->getMessage(), beat + shift, um);
                }
            }
        }

        previousEnd = end;
    }

    dest->setCompList (true);
}

void MidiCompManager::flattenComp (int takeIndex, bool /*deleteSourceFiles: MIDI takes have no files*/)
{
    if (midiClip.getCurrentTake() != takeIndex)
        midiClip.setCurrentTake (takeIndex);

    deleteUnusedMidiTakesConfirmingWithUser (midiClip);
}

juce::ValueTree MidiCompManager::addNewComp()
{
    QUORVALEN_CRASH_TRACER_NAMED ("addNewComp");

    auto comp = createEmptyComp();
    comp.setProperty (IDs::isComp, true, nullptr);

    juce::MidiMessageSequence empty;
    midiClip.addTake (empty, MidiSequenceImportMode::plainNotes);

    const int numLists = midiClip.getNumTakes (true);

    if (auto* list = midiClip.getList (numLists - 1))
        list->setCompList (true);

    takesTree.appendChild (comp, getUndoManager());
    midiClip.setCurrentTake (numLists - 1);

    return comp;
}

//==============================================================================
void deleteUnusedMidiTakesConfirmingWithUser (MidiClip& clip)
{
    auto& ui = clip.edit.engine.getUIBehaviour();

    if (ui.showOkCancelAlertBox (TRANS ("Delete Unused Takes"),
                                 TRANS ("This will permanently delete all unused MIDI takes in this clip.")
                                     + "\n\n" + TRANS ("Are you sure you want to do this?"),
                                 TRANS ("Delete"), {}))
        clip.clearTakes();
}

} // namespace quorvalen::engine
