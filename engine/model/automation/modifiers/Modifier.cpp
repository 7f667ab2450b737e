#include "engine/model/automation/modifiers/Modifier.h"

#include "engine/model/automation/AutomationSourceList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/CrashStackTracer.h"

#include <cmath>
#include <map>

namespace quorvalen::engine
{

const juce::Colour Modifier::defaultColour = juce::Colours::red.withHue (1.0f / 9.0f);

//==============================================================================
Modifier::ValueHistory::ValueHistory (double rate)
    : sampleRate (rate),
      values (static_cast<size_t> (rate * 3.0 + 0.5), 0.0f)
{
}

void Modifier::ValueHistory::writeRamp (int numSamples, float value) noexcept
{
    if (numSamples > 0 && ! values.empty())
    {
        const auto step = (value - lastValue) / static_cast<float> (numSamples);
        auto running = lastValue;

        for (int i = 0; i < numSamples; ++i)
        {
            writeIndex = writeIndex + 1 >= values.size() ? 0 : writeIndex + 1;
            running += step;
            values[writeIndex] = running;
        }
    }

    lastValue = value;
}

float Modifier::ValueHistory::getValueBefore (size_t n) const noexcept
{
    const auto size = values.size();

    if (size == 0)
        return 0.0f;

    return values[(writeIndex + size - (n % size)) % size];
}

//==============================================================================
void Modifier::DisplayQueue::prepare (int maximumIndex)
{
    maxIndex = std::max (0, maximumIndex);
    readIndex.exchange (0);
    writeIndex.exchange (0);
    entries.resize (static_cast<size_t> (maxIndex + 1));
}

void Modifier::DisplayQueue::push (int numSamples, float value) noexcept
{
    auto isFull = [this] { return next (writeIndex.load()) == readIndex.load(); };
    auto isEmpty = [this] { return writeIndex.load() == readIndex.load(); };

    if (isFull() && ! isEmpty())
        readIndex.exchange (next (readIndex.load()));

    if (! isFull())
    {
        const auto w = writeIndex.load();
        entries[static_cast<size_t> (w)] = { numSamples, value };
        writeIndex.exchange (next (w));
    }
}

bool Modifier::DisplayQueue::pop (Entry& e) noexcept
{
    const auto r = readIndex.load();

    if (r == writeIndex.load())
        return false;

    e = entries[static_cast<size_t> (r)];
    readIndex.exchange (next (r));
    return true;
}

//==============================================================================
Modifier::Modifier (Edit& e, const juce::ValueTree& v)
    : AutomatableEditItem (e, v),
      state (v)
{
    auto* um = &edit.getUndoManager();
    colour.referTo (state, IDs::colour, um, defaultColour);
    enabled.referTo (state, IDs::enabled, um, 1.0f);

    enabledParam = new DiscreteLabelledParameter ("enabled", TRANS ("Enabled"), *this, 0.0f, 1.0f, 2,
                                                  juce::StringArray { "Disabled", "Enabled" });
    addAutomatableParameter (enabledParam);
    enabledParam->attachToCurrentValue (enabled);

    if (! state.hasProperty (IDs::remapOnTempoChange))
        state.setProperty (IDs::remapOnTempoChange, true, um);

    changedTimer.callback = [this]
    {
        changedTimer.stopTimer();
        changed();
    };
}

Modifier::~Modifier()
{
    changedTimer.stopTimer();
    notifyListenersOfDeletion();

    for (auto* p : getAutomatableParameters())
        p->detachFromCurrentValue();

    deleteAutomatableParameters();
    enabledParam = nullptr;
}

void Modifier::selectableAboutToBeDeleted()
{
    for (auto* p : getAutomatableParameters())
        p->detachFromCurrentValue();

    deleteAutomatableParameters();
}

void Modifier::startChangeTimer()
{
    if (! changedTimer.isTimerRunning())
        changedTimer.startTimer (33);
}

//==============================================================================
void Modifier::baseClassInitialise (double newSampleRate, int blockSize)
{
    QUORVALEN_CRASH_TRACER;
    sampleRate = newSampleRate;

    if (initialiseCount++ == 0)
    {
        initialise (newSampleRate, blockSize);

        processHistory = std::make_unique<ValueHistory> (newSampleRate);
        displayHistory = std::make_unique<ValueHistory> (newSampleRate);

        const auto historySize = static_cast<int> (newSampleRate * 3.0 + 0.5);
        displayQueue.prepare (2 * (historySize / std::max (1, blockSize)));

        for (auto* p : getAutomatableParameters())
            p->updateStream();
    }

    for (auto* p : getAutomatableParameters())
        p->resetRecordingFlag();
}

void Modifier::baseClassDeinitialise()
{
    jassert (initialiseCount > 0);

    if (initialiseCount-- == 1)
    {
        QUORVALEN_CRASH_TRACER;
        deinitialise();

        for (auto* p : getAutomatableParameters())
            p->resetRecordingFlag();

        processHistory.reset();
    }
}

void Modifier::baseClassApplyToBuffer (const BlockRenderContext& rc)
{
    applyToBuffer (rc);
    const auto value = getCurrentValue();

    jassert (processHistory != nullptr);

    if (processHistory != nullptr)
        processHistory->writeRamp (rc.bufferNumSamples, value);

    displayQueue.push (rc.bufferNumSamples, value);
}

juce::Array<float> Modifier::getRecentValues (double numSeconds)
{
    juce::Array<float> result;

    if (displayHistory == nullptr)
        return result;

    DisplayQueue::Entry entry;

    while (displayQueue.pop (entry))
        displayHistory->writeRamp (entry.numSamples, entry.value);

    const auto size = displayHistory->values.size();
    const auto count = std::min (size, static_cast<size_t> (std::max (0.0, numSeconds * displayHistory->sampleRate + 0.5)));
    result.ensureStorageAllocated (static_cast<int> (count));

    for (size_t i = 0; i < count; ++i)
        result.add (displayHistory->getValueBefore (i));

    return result;
}

//==============================================================================
juce::StringArray getSyncTypeChoices()
{
    return { TRANS ("Free"), TRANS ("Transport"), TRANS ("Note") };
}

juce::StringArray getRateTypeChoices()
{
    juce::StringArray choices;

    for (auto* label : { "Hertz", "4 Bars", "2 Bars", "1 Bar", "1/2 T", "1/2", "1/2 D", "1/4 T", "1/4", "1/4 D",
                         "1/8 T", "1/8", "1/8 D", "1/16 T", "1/16", "1/16 D", "1/32 T", "1/32", "1/32 D",
                         "1/64 T", "1/64", "1/64 D" })
        choices.add (TRANS (label));

    return choices;
}

double getRateTypeBarFraction (int rateType) noexcept
{
    static constexpr double rateTypeBarFractions[] =
    {
        4.0, 2.0, 1.0,
        1.0 / 3.0,  1.0 / 2.0,  3.0 / 4.0,
        1.0 / 6.0,  1.0 / 4.0,  3.0 / 8.0,
        1.0 / 12.0, 1.0 / 8.0,  3.0 / 16.0,
        1.0 / 24.0, 1.0 / 16.0, 3.0 / 32.0,
        1.0 / 48.0, 1.0 / 32.0, 3.0 / 64.0,
        1.0 / 96.0, 1.0 / 64.0, 3.0 / 128.0
    };

    if (rateType < 1 || rateType > 21)
        return 1.0;

    return rateTypeBarFractions[rateType - 1];
}

//==============================================================================
CycleModifierTimer::CycleModifierTimer (Modifier& m, AutomatableParameter& syncType,
                                        AutomatableParameter& rateType, AutomatableParameter& rate)
    : modifier (m), syncTypeParam (syncType), rateTypeParam (rateType), rateParam (rate)
{
}

const core::tempo::Sequence::Section& CycleModifierTimer::findTempoSection (double t) noexcept
{
    const auto& sections = modifier.edit.getTempoSequence().getInternalSequence().getSections();
    jassert (! sections.empty());

    if (sectionIndex >= sections.size())
        sectionIndex = sections.size() - 1;

    if (t >= searchTime)
    {
        while (sectionIndex + 1 < sections.size() && sections[sectionIndex + 1].startTime <= t)
            ++sectionIndex;
    }
    else
    {
        while (sectionIndex > 0 && sections[sectionIndex].startTime > t)
            --sectionIndex;
    }

    searchTime = t;
    return sections[sectionIndex];
}

void CycleModifierTimer::advanceRamp (double blockLengthSeconds) noexcept
{
    rampPosition = static_cast<float> (blockLengthSeconds / rampDuration) + rampPosition;

    while (rampPosition > 1.0f)
        rampPosition -= 1.0f;
}

void CycleModifierTimer::retriggerOnNoteOns (const BlockRenderContext& rc, const std::function<void()>& restartCallee)
{
    if (rc.bufferForMidiMessages == nullptr)
        return;

    for (const auto metadata : *rc.bufferForMidiMessages)
    {
        if (metadata.numBytes < 3)
            continue;

        const auto* data = metadata.data;

        if ((data[0] & 0xf0) != 0x90 || data[2] == 0)
            continue;

        if (juce::roundToInt (syncTypeParam.getCurrentValue()) != static_cast<int> (ModifierSyncType::note))
            continue;

        rampPosition = 0.0f;
        restartCallee();
        advanceRamp (rc.bufferNumSamples / modifier.sampleRate);
    }
}

//==============================================================================
void PhaseModifierTimer::advance (double t, int numSamples)
{
    const auto blockLength = numSamples / modifier.sampleRate;
    modifier.lastEditTime.exchange (t);
    modifier.updateActiveParametersAt (TimePosition::fromSeconds (t));

    const auto syncType = juce::roundToInt (syncTypeParam.getCurrentValue());
    const auto rateType = juce::roundToInt (rateTypeParam.getCurrentValue());
    const auto rate = rateParam.getCurrentValue();
    const bool isTransport = syncType == static_cast<int> (ModifierSyncType::transport);

    auto wrappedRampPosition = [this]
    {
        auto p = rampPosition;

        while (p > 1.0f)
            p -= 1.0f;

        return p;
    };

    if (rateType == 0)
    {
        rampDuration = 1.0f / rate;
        auto p = wrappedRampPosition();

        if (isTransport)
            p = juce::jlimit (0.0f, rampDuration, std::fmod (static_cast<float> (t), rampDuration)) * rate;

        rampPosition = p;
        setPhase (p);
        advanceRamp (blockLength);
        return;
    }

    const auto& section = findTempoSection (t);
    const auto fraction = getRateTypeBarFraction (rateType);
    const auto numerator = static_cast<double> (section.numerator);

    if (isTransport)
    {
        if (rateType > 21)
            return;

        const auto beat = (t - section.startTime) * section.beatsPerSecond + section.startBeat;
        const auto x = rate * beat / (fraction * numerator);
        setPhase (static_cast<float> (x - std::trunc (x)));
        return;
    }

    rampDuration = static_cast<float> (numerator * 60.0 * fraction / (rate * section.bpm));
    const auto p = wrappedRampPosition();
    rampPosition = p;
    setPhase (p);
    advanceRamp (blockLength);
}

void PhaseModifierTimer::applyNoteRetrigger (const BlockRenderContext& rc)
{
    retriggerOnNoteOns (rc, [this] { setPhase (0.0f); });
}

//==============================================================================
void ModifierTimerList::add (ModifierTimer& t)
{
    const std::scoped_lock sl (lock);
    timers.push_back (&t);
}

void ModifierTimerList::remove (ModifierTimer& t)
{
    const std::scoped_lock sl (lock);

    if (auto found = std::find (timers.begin(), timers.end(), &t); found != timers.end())
        timers.erase (found);
}

int ModifierTimerList::size() const
{
    const std::scoped_lock sl (lock);
    return static_cast<int> (timers.size());
}

void ModifierTimerList::updateModifierTimers (double editTime, int numSamples)
{
    // The processing thread never waits for the message thread: while a timer is
    // being listed or unlisted (a modifier added, loaded or deleted) the timers skip
    // this one block. Transport-synced timers follow the edit time they are given;
    // free-running ones lose that block's advance.
    const std::unique_lock sl (lock, std::try_to_lock);

    if (! sl.owns_lock())
        return;

    for (auto* t : timers)
        t->advance (editTime, numSamples);
}

void Edit::updateModifierTimers (TimePosition editTime, int numSamples)
{
    modifierTimers->updateModifierTimers (editTime.inSeconds(), numSamples);
}

//==============================================================================
juce::ReferenceCountedArray<Modifier> getAllModifiers (const Edit& edit)
{
    juce::ReferenceCountedArray<Modifier> result;

    for (auto& [id, item] : edit.automatableEditItems)
        if (auto* m = dynamic_cast<Modifier*> (item))
            if (m->numListsHoldingThis > 0)
                result.add (m);

    return result;
}

Modifier::Ptr findModifierForID (const Edit& edit, EditItemID id)
{
    if (auto found = edit.automatableEditItems.find (id); found != edit.automatableEditItems.end())
        if (auto* m = dynamic_cast<Modifier*> (found->second))
            if (m->numListsHoldingThis > 0)
                return m;

    return {};
}

juce::ReferenceCountedArray<AutomatableParameter> getAllParametersBeingModifiedBy (const Edit& edit,
                                                                                  AutomatableParameter::ModifierSource& source)
{
    juce::ReferenceCountedArray<AutomatableParameter> result;

    for (auto& [id, item] : edit.automatableEditItems)
        for (auto* p : item->getAutomatableParameters())
            if (p->getModifiers().contains (&source))
                result.addIfNotAlreadyThere (p);

    return result;
}

AutomatableParameter* getParameter (const Edit& edit, AutomatableParameter::ModifierAssignment& assignment)
{
    AutomatableParameter* result = nullptr;

    for (auto& [id, item] : edit.automatableEditItems)
        for (auto* p : item->getAutomatableParameters())
            if (p->getAssignments().contains (&assignment))
                result = p;

    return result;
}

} // namespace quorvalen::engine
