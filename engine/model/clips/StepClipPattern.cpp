#include "engine/model/clips/StepClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <charconv>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    /** Splits a stored list at every space, newline, carriage return or tab; two
        separators in a row give an empty entry. An empty text is an empty list. */
    juce::StringArray splitList (const juce::String& text)
    {
        juce::StringArray tokens;

        if (text.isNotEmpty())
            tokens.addTokens (text, " \n\r\t", {});

        return tokens;
    }

    template <typename ValueType>
    ValueType parseEntry (const juce::String& s)
    {
        if constexpr (std::is_same_v<ValueType, int>)
            return s.getIntValue();
        else if constexpr (std::is_same_v<ValueType, float>)
            return s.getFloatValue();
        else
            return s.getDoubleValue();
    }

    template <typename ValueType>
    juce::Array<ValueType> parseList (const juce::var& stored)
    {
        juce::Array<ValueType> values;

        for (auto& s : splitList (stored.toString()))
            values.add (parseEntry<ValueType> (s));

        return values;
    }

    /** Six significant digits, trailing zeros and point dropped, exponent form only
        for very large or small values; independent of the C locale. */
    juce::String formatGeneral (double v)
    {
        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, 6);
        return juce::String (buffer, static_cast<size_t> (result.ptr - buffer));
    }

    template <typename ValueType>
    juce::String formatList (const juce::Array<ValueType>& values)
    {
        juce::StringArray parts;

        for (auto v : values)
        {
            if constexpr (std::is_same_v<ValueType, int>)
                parts.add (juce::String (v));
            else
                parts.add (formatGeneral (static_cast<double> (v)));
        }

        return parts.joinIntoString (" ");
    }

    bool isWritableChannel (int channel) noexcept
    {
        return channel >= 0 && channel < StepClip::maxNumChannels;
    }
}

//==============================================================================
StepClip::Pattern::Pattern (StepClip& c, const juce::ValueTree& v)
    : clip (&c), state (v)
{
}

juce::UndoManager* StepClip::Pattern::getUndoManager() const
{
    return clip != nullptr ? &clip->edit.getUndoManager() : nullptr;
}

juce::ValueTree StepClip::Pattern::getRow (int channel) const
{
    return state.getChild (channel);
}

int StepClip::Pattern::getNumNotes() const
{
    return isValid() ? static_cast<int> (state.getProperty (IDs::numNotes)) : 0;
}

double StepClip::Pattern::getNoteLength() const
{
    return isValid() ? static_cast<double> (state.getProperty (IDs::noteLength)) : 0.0;
}

juce::BigInteger StepClip::Pattern::getNotes (int channel) const
{
    juce::BigInteger bits;

    if (auto row = getRow (channel); row.isValid())
        bits.parseString (row.getProperty (IDs::pattern).toString(), 2);

    return bits;
}

void StepClip::Pattern::setNotes (int channel, const juce::BigInteger& bits)
{
    if (! isValid() || ! isWritableChannel (channel))
        return;

    auto* um = getUndoManager();
    auto row = getRow (channel);

    if (! row.isValid())
    {
        // Rows are only created for a row that has something to hold.
        if (bits.isZero())
            return;

        while (state.getNumChildren() < channel + 1)
            state.appendChild (juce::ValueTree (IDs::CHANNEL), um);

        row = getRow (channel);
    }

    row.setProperty (IDs::pattern, bits.toString (2), um);
}

juce::Array<int> StepClip::Pattern::getVelocities (int channel) const
{
    return parseList<int> (getRow (channel).getProperty (IDs::velocities));
}

juce::Array<double> StepClip::Pattern::getGates (int channel) const
{
    return parseList<double> (getRow (channel).getProperty (IDs::gates));
}

juce::Array<float> StepClip::Pattern::getProbabilities (int channel) const
{
    return parseList<float> (getRow (channel).getProperty (IDs::probabilities));
}

int StepClip::Pattern::getVelocity (int channel, int step) const
{
    if (! getNotes (channel)[step])
        return -1;

    const auto velocities = getVelocities (channel);

    if (juce::isPositiveAndBelow (step, velocities.size()))
        return velocities.getUnchecked (step);

    return clip != nullptr && juce::isPositiveAndBelow (channel, clip->getChannels().size()) ? 127 : -1;
}

void StepClip::Pattern::setNote (int channel, int step, bool on)
{
    if (! isWritableChannel (channel) || step < 0 || step >= getNumNotes())
        return;

    auto bits = getNotes (channel);

    if (bits[step] == on)
        return;

    bits.setBit (step, on);
    setNotes (channel, bits);

    if (on)
    {
        // A step switched back on must be heard: a stored silence or zero gate from
        // an earlier edit is replaced by a playable value.
        if (getVelocity (channel, step) == 0)
            setVelocity (channel, step, 96);

        const auto gates = getGates (channel);

        if (juce::isPositiveAndBelow (step, gates.size()) && gates.getUnchecked (step) == 0.0)
            setGate (channel, step, 1.0);
    }
}

template <typename ValueType>
void StepClip::Pattern::setListEntry (const juce::Identifier& attribute, int channel, int step,
                                      ValueType value, ValueType defaultValue)
{
    // Lists are kept for the steps of the grid only, like the bits.
    if (step < 0 || step >= getNumNotes())
        return;

    auto values = parseList<ValueType> (getRow (channel).getProperty (attribute));

    while (values.size() < step)
        values.add (defaultValue);

    values.set (step, value);

    if (auto row = getRow (channel); row.isValid())
        row.setProperty (attribute, formatList (values), getUndoManager());
}

void StepClip::Pattern::setVelocity (int channel, int step, int newVelocity)
{
    if (! isWritableChannel (channel))
        return;

    setNote (channel, step, true);
    setListEntry (IDs::velocities, channel, step, newVelocity, 127);
}

void StepClip::Pattern::setGate (int channel, int step, double gate)
{
    if (! isWritableChannel (channel))
        return;

    setNote (channel, step, gate != 0.0);
    setListEntry (IDs::gates, channel, step, gate, 1.0);
}

void StepClip::Pattern::setProbability (int channel, int step, float probability)
{
    if (! isWritableChannel (channel))
        return;

    setNote (channel, step, probability != 0.0f);
    setListEntry (IDs::probabilities, channel, step, probability, 1.0f);
}

void StepClip::Pattern::clear()
{
    if (! isValid())
        return;

    auto* um = getUndoManager();

    for (int i = state.getNumChildren(); --i >= 0;)
        state.removeChild (i, um);
}

void StepClip::Pattern::randomiseChannel (int channel)
{
    if (! isValid())
        return;

    setNotes (channel, {});

    juce::Random random;
    const int numNotes = getNumNotes();

    for (int i = 0; i < numNotes; ++i)
        setNote (channel, i, random.nextBool());
}

void StepClip::Pattern::randomiseSteps()
{
    if (! isValid())
        return;

    const int numChannels = clip->getChannels().size();

    if (numChannels <= 0)
        return;

    std::vector<juce::BigInteger> rows (static_cast<size_t> (numChannels));
    juce::Random random;
    const int numNotes = getNumNotes();

    for (int i = 0; i < numNotes; ++i)
        rows[static_cast<size_t> (random.nextInt (numChannels))].setBit (i);

    for (int c = 0; c < numChannels; ++c)
        setNotes (c, rows[static_cast<size_t> (c)]);
}

void StepClip::Pattern::shiftChannel (int channel, bool later)
{
    auto bits = getNotes (channel);

    if (bits.isZero())
        return;

    bits.shiftBits (later ? 1 : -1, 0);
    setNotes (channel, bits);
}

void StepClip::Pattern::setChannelEvery (int channel, int interval)
{
    interval = std::max (1, interval);
    auto bits = getNotes (channel);
    const int numNotes = getNumNotes();

    for (int i = 0; i < numNotes; ++i)
        bits.setBit (i, i % interval == 0);

    setNotes (channel, bits);
}

//==============================================================================
StepClip::Pattern::CachedPattern::CachedPattern (const Pattern& p, int channel)
    : notes (p.getNotes (channel)),
      velocities (p.getVelocities (channel)),
      gates (p.getGates (channel)),
      probabilities (p.getProbabilities (channel))
{
}

//==============================================================================
StepClip::PatternInstance::PatternInstance (StepClip& c, int index)
    : clip (c), patternIndex (index)
{
}

StepClip::PatternInstance::~PatternInstance()
{
    notifyListenersOfDeletion();
}

StepClip::Pattern StepClip::PatternInstance::getPattern() const
{
    if (auto* c = clip.get())
        return c->getPattern (patternIndex);

    return {};
}

int StepClip::PatternInstance::getSequenceIndex() const
{
    if (auto* c = clip.get())
        return c->patternInstances.indexOf (this);

    return -1;
}

juce::String StepClip::PatternInstance::getSelectableDescription()
{
    const auto clipName = clip != nullptr ? clip->getName() : juce::String();

    return clipName + "  -  "
            + TRANS ("Section 123").replace ("123", juce::String (getSequenceIndex() + 1))
            + " (" + TRANS ("Variation 123").replace ("123", juce::String (patternIndex + 1)) + ")";
}

} // namespace quorvalen::engine
