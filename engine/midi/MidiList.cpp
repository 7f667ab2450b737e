#include "engine/midi/MidiList.h"

#include "engine/midi/SelectedMidiEvents.h"
#include "engine/selection/SelectionManager.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

//==============================================================================
// What differs between the three event lists: the child tag, the sort key and the
// reaction to a property change of an event's state.
namespace
{
    const juce::Identifier& tagOf (const MidiNote*)              { return IDs::NOTE; }
    const juce::Identifier& tagOf (const MidiControllerEvent*)   { return IDs::CONTROL; }
    const juce::Identifier& tagOf (const MidiSysexEvent*)        { return IDs::SYSEX; }

    double sortKeyOf (const MidiNote& n)                { return n.getStartBeat(); }
    double sortKeyOf (const MidiControllerEvent& e)     { return e.getBeatPosition(); }
    double sortKeyOf (const MidiSysexEvent& e)          { return e.getMessage().getTimeStamp(); }

    /** Re-reads what the property change affects; true when the sort key changed. */
    bool applyPropertyChange (MidiNote& n, const juce::Identifier& property)
    {
        n.updatePropertiesFromState();
        return property == IDs::b;
    }

    bool applyPropertyChange (MidiControllerEvent& e, const juce::Identifier& property)
    {
        e.updatePropertiesFromState();
        return property == IDs::b;
    }

    bool applyPropertyChange (MidiSysexEvent& e, const juce::Identifier& property)
    {
        if (property == IDs::time)
        {
            e.updateTimeFromState();
            return true;
        }

        if (property == IDs::data)
            e.updateMessageFromState();

        return false;
    }
}

template <typename EventType>
MidiList::EventList<EventType>::EventList (const juce::ValueTree& sequenceState)
    : ValueTreeObjectList<EventType> (sequenceState)
{
    this->rebuildObjects();
}

template <typename EventType>
MidiList::EventList<EventType>::~EventList()
{
    this->freeObjects();
}

template <typename EventType>
const juce::Array<EventType*>& MidiList::EventList<EventType>::getSortedList()
{
    const juce::ScopedLock sl (lock);

    if (dirty)
    {
        dirty = false;
        sorted = this->objects;
        std::sort (sorted.begin(), sorted.end(),
                   [] (const EventType* a, const EventType* b) { return sortKeyOf (*a) < sortKeyOf (*b); });
    }

    return sorted;
}

template <typename EventType>
void MidiList::EventList<EventType>::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (auto* e = findObjectFor (tree))
        if (applyPropertyChange (*e, property))
            markDirty();
}

template <typename EventType>
bool MidiList::EventList<EventType>::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (tagOf (static_cast<const EventType*> (nullptr)));
}

template <typename EventType>
EventType* MidiList::EventList<EventType>::createNewObject (const juce::ValueTree& v)
{
    return new EventType (v);
}

template <typename EventType>
void MidiList::EventList<EventType>::deleteObject (EventType* e)
{
    delete e;
}

template <typename EventType>
void MidiList::EventList<EventType>::newObjectAdded (EventType*)   { markDirty(); }

template <typename EventType>
void MidiList::EventList<EventType>::objectRemoved (EventType* e)
{
    // A removed event must not stay selected: the first selection of MIDI events in
    // each selection manager drops it before the object is deleted.
    for (auto* sm : SelectionManager::getAllSelectionManagers())
    {
        for (auto* item : sm->getSelectedObjects())
        {
            if (auto* sme = dynamic_cast<SelectedMidiEvents*> (item))
            {
                sme->removeSelectedEvent (e);
                break;
            }
        }
    }

    markDirty();
}

template <typename EventType>
void MidiList::EventList<EventType>::objectOrderChanged()          { markDirty(); }

template <typename EventType>
void MidiList::EventList<EventType>::markDirty()
{
    const juce::ScopedLock sl (lock);
    dirty = true;
}

template <typename EventType>
EventType* MidiList::EventList<EventType>::findObjectFor (const juce::ValueTree& v) const noexcept
{
    for (auto* e : this->objects)
        if (e->state == v)
            return e;

    return nullptr;
}

template class MidiList::EventList<MidiNote>;
template class MidiList::EventList<MidiControllerEvent>;
template class MidiList::EventList<MidiSysexEvent>;

//==============================================================================
namespace
{
    /** Replaces a text-valued attribute by the number it parses to, in place, so
        that neither the undo history nor any listener sees a change of value. */
    template <typename NumberType>
    void convertTextAttribute (juce::ValueTree& tree, const juce::Identifier& property)
    {
        if (auto* value = tree.getPropertyPointer (property))
        {
            if (value->isString())
            {
                const auto text = value->toString();
                auto* writable = const_cast<juce::var*> (value);

                if constexpr (std::is_same_v<NumberType, int>)
                    *writable = text.getIntValue();
                else
                    *writable = text.getDoubleValue();
            }
        }
    }

    void convertTextAttributesToNumbers (juce::ValueTree tree)
    {
        if (tree.hasType (IDs::NOTE))
        {
            convertTextAttribute<int> (tree, IDs::p);
            convertTextAttribute<double> (tree, IDs::b);
            convertTextAttribute<double> (tree, IDs::l);
            convertTextAttribute<int> (tree, IDs::v);
            convertTextAttribute<int> (tree, IDs::c);
        }
        else if (tree.hasType (IDs::CONTROL))
        {
            convertTextAttribute<double> (tree, IDs::b);
            convertTextAttribute<int> (tree, IDs::type);
            convertTextAttribute<int> (tree, IDs::val);
            convertTextAttribute<int> (tree, IDs::metadata);
        }
        else if (tree.hasType (IDs::PITCHBEND) || tree.hasType (IDs::PRESSURE) || tree.hasType (IDs::TIMBRE))
        {
            convertTextAttribute<double> (tree, IDs::b);
            convertTextAttribute<double> (tree, IDs::v);
        }

        for (auto child : tree)
            convertTextAttributesToNumbers (child);
    }
}

//==============================================================================
MidiList::MidiList() : state (IDs::SEQUENCE)
{
    state.setProperty (IDs::ver, currentVersion, nullptr);
    initialise (nullptr);
}

MidiList::MidiList (const juce::ValueTree& sequenceState, juce::UndoManager* um)
    : state (sequenceState)
{
    jassert (state.hasType (IDs::SEQUENCE));
    state.setProperty (IDs::ver, currentVersion, um);
    convertTextAttributesToNumbers (state);
    initialise (um);
}

MidiList::~MidiList()
{
    sysexList.reset();
    controllerList.reset();
    noteList.reset();
}

void MidiList::initialise (juce::UndoManager* um)
{
    midiChannel.referTo (state, IDs::channelNumber, um, MidiChannel());
    isComp.referTo (state, IDs::isComp, um, false);

    noteList = std::make_unique<EventList<MidiNote>> (state);
    controllerList = std::make_unique<EventList<MidiControllerEvent>> (state);
    sysexList = std::make_unique<EventList<MidiSysexEvent>> (state);
}

void MidiList::setMidiChannel (MidiChannel newChannel)
{
    // The cached value writes when the value differs or the attribute is absent,
    // through the undo manager it was bound with.
    midiChannel = newChannel;
}

MidiNote* MidiList::findNoteForState (const juce::ValueTree& v) const
{
    for (auto* n : getNotes())
        if (n->state == v)
            return n;

    return nullptr;
}

//==============================================================================
void MidiList::copyFrom (const MidiList& other, juce::UndoManager* um)
{
    if (&other == this)
        return;

    clear (um);
    importedName.clear();

    if (other.state.isValid())
        state.copyPropertiesFrom (other.state, um);
    else
        state.removeAllProperties (um);

    appendEventsFrom (other, um);
}

void MidiList::appendEventsFrom (const MidiList& other, juce::UndoManager* um)
{
    if (&other == this)
        return;

    for (const auto& child : other.state)
        state.appendChild (child.createCopy(), um);
}

void MidiList::clear (juce::UndoManager* um)
{
    for (int i = state.getNumChildren(); --i >= 0;)
        state.removeChild (i, um);
}

//==============================================================================
template <typename EventType>
EventType* MidiList::appendAndFind (juce::ValueTree& parent, EventList<EventType>& list,
                                    const juce::ValueTree& child, juce::UndoManager* um)
{
    parent.appendChild (child, um);
    list.markDirty();
    return list.findObjectFor (child);
}

MidiNote* MidiList::addNote (const MidiNote& note, juce::UndoManager* um)
{
    return appendAndFind (state, *noteList, note.state.createCopy(), um);
}

MidiNote* MidiList::addNote (int pitch, double startBeat, double lengthInBeats, int velocity, int colourIndex, juce::UndoManager* um)
{
    juce::ValueTree v (IDs::NOTE, { { IDs::p, pitch },
                                    { IDs::b, startBeat },
                                    { IDs::l, lengthInBeats > 0.0 ? lengthInBeats : 0.0 },
                                    { IDs::v, velocity },
                                    { IDs::c, colourIndex } });
    return appendAndFind (state, *noteList, v, um);
}

void MidiList::removeNote (MidiNote& note, juce::UndoManager* um)
{
    state.removeChild (note.state, um);
}

MidiControllerEvent* MidiList::addControllerEvent (const MidiControllerEvent& e, juce::UndoManager* um)
{
    return appendAndFind (state, *controllerList, e.state.createCopy(), um);
}

MidiControllerEvent* MidiList::addControllerEvent (int type, int value, double beat, juce::UndoManager* um)
{
    juce::ValueTree v (IDs::CONTROL, { { IDs::b, beat }, { IDs::type, type }, { IDs::val, value } });
    return appendAndFind (state, *controllerList, v, um);
}

MidiControllerEvent* MidiList::addControllerEvent (int type, int value, int metadata, double beat, juce::UndoManager* um)
{
    return appendAndFind (state, *controllerList,
                          MidiControllerEvent::createControllerEventStateWithMetadata (type, value, metadata, beat), um);
}

void MidiList::addControllerRamp (int type, int startValue, int endValue, juce::UndoManager* um,
                                  double startBeat, double endBeat, double interval)
{
    if (endBeat == startBeat)
    {
        addControllerEvent (type, startValue, startBeat, um);
        addControllerEvent (type, endValue, endBeat, um);
        return;
    }

    int steps = std::abs (endValue - startValue);

    if (type != MidiControllerEvent::pitchWheelType)
        steps >>= 7;

    if (steps < 3)
        steps = 2;

    const double span = endBeat - startBeat;
    const auto n = interval > 0.0 ? static_cast<int> (std::nearbyint (span / interval)) : 0;
    const int count = n < 2 ? 2 : std::min (steps, n);

    if (count != n)
        interval = span / count;

    double beat = startBeat;
    double lastAdded = startBeat;

    for (int i = 0; i < count; ++i)
    {
        const auto value = juce::roundToInt (startValue + (beat - startBeat) * (endValue - startValue) / span);
        addControllerEvent (type, value, beat, um);
        lastAdded = beat;
        beat += interval;
    }

    if (endBeat > lastAdded)
        addControllerEvent (type, endValue, endBeat, um);
}

void MidiList::removeControllersInRange (int type, juce::UndoManager* um, double startBeat, double endBeat)
{
    juce::Array<juce::ValueTree> toRemove;

    for (auto* e : getControllerEvents())
        if (e->getType() == type && e->getBeatPosition() >= startBeat && e->getBeatPosition() < endBeat)
            toRemove.add (e->state);

    for (auto& v : toRemove)
        state.removeChild (v, um);
}

MidiSysexEvent* MidiList::addSysExEvent (const juce::MidiMessage& message, double beat, juce::UndoManager* um)
{
    juce::ValueTree v (IDs::SYSEX, { { IDs::time, beat },
                                     { IDs::data, message.getRawDataSize() > 0 ? MidiSysexEvent::toHexData (message)
                                                                               : juce::String() } });
    return appendAndFind (state, *sysexList, v, um);
}

//==============================================================================
void MidiList::shiftAllEvents (juce::UndoManager* um, double delta)
{
    if (delta == 0.0)
        return;

    for (auto* n : juce::Array<MidiNote*> (getNotes()))
        n->setStartAndLength (n->getStartBeat() + delta, n->getLengthBeats(), um);

    for (auto* e : juce::Array<MidiControllerEvent*> (getControllerEvents()))
    {
        auto newBeat = e->getBeatPosition() + delta;

        if (newBeat <= 0.0)
            newBeat = 0.0;

        e->setBeatPosition (newBeat, um);
    }

    for (auto* e : juce::Array<MidiSysexEvent*> (getSysexEvents()))
        e->setBeatPosition (e->getBeatPosition() + delta, um);
}

void MidiList::rescaleAllEvents (juce::UndoManager* um, double factor)
{
    if (! (factor > 0.001 && factor < 1000.0) || factor == 1.0)
        return;

    for (auto* n : juce::Array<MidiNote*> (getNotes()))
        n->setStartAndLength (n->getStartBeat() * factor, n->getLengthBeats() * factor, um);

    for (auto* e : juce::Array<MidiControllerEvent*> (getControllerEvents()))
        e->setBeatPosition (juce::jmax (0.0, e->getBeatPosition() * factor), um);

    for (auto* e : juce::Array<MidiSysexEvent*> (getSysexEvents()))
        e->setBeatPosition (e->getBeatPosition() * factor, um);
}

void MidiList::trimToRange (juce::UndoManager* um, double startBeat, double endBeat)
{
    juce::Array<juce::ValueTree> toRemove;

    for (auto* n : juce::Array<MidiNote*> (getNotes()))
    {
        const auto start = n->getStartBeat();
        const auto end = n->getEndBeat();

        if (start >= endBeat - 0.0001 || end <= startBeat + 0.0001)
        {
            toRemove.add (n->state);
        }
        else if (start < startBeat || end > endBeat)
        {
            const auto newStart = juce::jmax (startBeat, start);
            n->setStartAndLength (newStart, juce::jmin (end, endBeat) - newStart, um);
        }
    }

    for (auto* e : getControllerEvents())
        if (e->getBeatPosition() < startBeat || e->getBeatPosition() >= endBeat)
            toRemove.add (e->state);

    for (auto* e : getSysexEvents())
        if (e->getBeatPosition() < startBeat || e->getBeatPosition() >= endBeat)
            toRemove.add (e->state);

    for (auto& v : toRemove)
        state.removeChild (v, um);
}

//==============================================================================
juce::ValueTree addExpressionPoint (juce::ValueTree& noteState, const juce::Identifier& kind,
                                    double beatFromNoteStart, float value, juce::UndoManager* um)
{
    juce::ValueTree point (kind);
    point.setProperty (IDs::b, beatFromNoteStart, nullptr);
    point.setProperty (IDs::v, static_cast<double> (value), nullptr);
    noteState.appendChild (point, um);
    return point;
}

} // namespace quorvalen::engine
