#include "engine/midi/PatternGenerator.h"

#include <cmath>
#include <limits>

namespace quorvalen::engine
{

namespace
{
    constexpr int maxPasses = 1000;
    constexpr double maxPatternLength = 1024.0;

    /** One note of an expanded rhythm bar. */
    struct PatternEntry
    {
        double start = 0.0, length = 0.0;
        float velocity = 0.0f;
        int pitch = 0, octave = 0;
    };

    using Bar = juce::Array<PatternEntry>;

    /** Each bar of a CHORDPATTERN or BASSPATTERN repeated up to 1024 beats; without
        a pattern one bar holding a single note for the whole chord. */
    juce::Array<Bar> expandBars (const juce::ValueTree& pattern)
    {
        juce::Array<Bar> bars;

        if (! pattern.isValid())
        {
            bars.add (Bar { PatternEntry { 0.0, maxPatternLength, 127.0f, 0, 0 } });
            return bars;
        }

        for (const auto& barState : pattern)
        {
            int barLength = barState.getProperty (IDs::length, 4);

            if (barLength < 2)
                barLength = 1;

            const auto repetitions = static_cast<int> (maxPatternLength / barLength);
            Bar bar;

            for (const auto& note : barState)
                for (int k = 0; k < repetitions; ++k)
                    bar.add ({ static_cast<double> (note[IDs::start]) + k * barLength,
                               static_cast<double> (note[IDs::length]),
                               static_cast<float> (static_cast<double> (note[IDs::velocity])),
                               static_cast<int> (note[IDs::pitch]),
                               static_cast<int> (note[IDs::octave]) });

            bars.add (bar);
        }

        return bars;
    }

    /** Adds a note cut to the clip, or nothing when it falls outside it. */
    MidiNote* placeNote (PatternGenerator& generator, PatternGenerator::GenerationTarget& target,
                         int pitch, double start, double length, double velocity)
    {
        const auto clipLength = target.clipLengthBeats;

        if (! juce::isPositiveAndBelow (pitch, 128) || start + length <= 0.0 || clipLength <= start || length < 0.00001)
            return nullptr;

        const auto newStart = juce::jmax (0.0, start);
        auto newLength = start < 0.0 ? start + length : length;

        if (newStart + newLength > clipLength)
            newLength = clipLength - newStart;

        return target.sequence.addNote (pitch, newStart, newLength, static_cast<int> (velocity),
                                        target.noteColour, generator.getUndoManager());
    }

    /** The chord facts of one progression item at a position. */
    struct ChordAtPosition
    {
        Scale scale;
        int keyRoot = 0, root = 0, octaves = 0;
        Chord chord;
    };

    ChordAtPosition chordAt (const PatternGenerator& generator, const PatternGenerator::ProgressionItem& item, double position)
    {
        ChordAtPosition c;
        c.scale = generator.getScaleAtBeat (position);
        c.keyRoot = generator.getRootNote (position);
        c.root = item.getChordRoot (c.keyRoot, c.scale);
        c.chord = item.getChord (c.scale);
        c.octaves = item.octave.get() + generator.octave.get();
        return c;
    }

    /** The common frame of every generator: clears the target, then walks the
        progression from the clip's content start, cycling through its items, until
        the content end or the pass limit; the pass function returns how far the
        position moves and whether the next item begins. */
    template <typename PassFunction>
    void runPasses (PatternGenerator& generator, PatternGenerator::GenerationTarget& target, PassFunction&& pass)
    {
        generator.clearPattern (target.sequence);

        juce::OwnedArray<PatternGenerator::ProgressionItem> items;
        double position = -generator.getEffectiveProgression (items, false);

        if (items.isEmpty())
            return;

        int itemIndex = 0;

        for (int passes = 0; passes < maxPasses && target.contentEndBeats > position; ++passes)
        {
            if (! juce::isPositiveAndBelow (itemIndex, items.size()))
                return;

            auto& item = *items.getUnchecked (itemIndex);
            const auto [advance, nextItem] = pass (item, position, items);
            position += advance;

            if (nextItem)
                itemIndex = (itemIndex + 1) % items.size();
        }
    }

    struct PassResult
    {
        double advance;
        bool nextItem;
    };
}

//==============================================================================
void PatternGenerator::generatePattern (GenerationTarget& target)
{
    switch (static_cast<Mode> (mode.get()))
    {
        case Mode::off:
            clearPattern (target.sequence);

            if (hash.get() != 0 || ! state.hasProperty (IDs::hash))
                hash = 0;

            return;

        case Mode::arpeggio:    generateArpPattern (target);    break;
        case Mode::chords:      generateChordPattern (target);  break;
        case Mode::bass:        generateBassPattern (target);   break;
        case Mode::melody:      generateMelodyPattern (target); break;
        default:                return;
    }

    storeNotesFingerprint (target.sequence);
}

void PatternGenerator::clearPattern (MidiList& list)
{
    list.clear (undoManager);
    list.setSourceFileName ({});
}

//==============================================================================
void PatternGenerator::generateArpPattern (GenerationTarget& target)
{
    const auto styleText = arpStyle.get();
    juce::Array<int> digits;

    for (auto c : styleText)
        digits.add (juce::CharacterFunctions::isDigit (c) ? static_cast<int> (c - '0') : 0);

    const int n = digits.size();
    const float step = n > 0 ? arpPatternLength.get() / static_cast<float> (n)
                             : std::numeric_limits<float>::infinity();
    const float gateFraction = gate.get() * 0.01f;
    const double noteVelocity = velocity.get() * 1.27;

    double remaining = -1.0;
    bool first = true;
    int digitIndex = 0;

    runPasses (*this, target, [&] (ProgressionItem& item, double position, auto& items) -> PassResult
    {
        if (remaining < 0.0)
            remaining = items.getFirst()->getLengthInBeats();

        const double stepLength = juce::jmin (static_cast<double> (step), remaining);

        if (! item.isRest())
        {
            const auto c = chordAt (*this, item, position);
            const auto steps = c.chord.getSteps (item.inversion.get());

            juce::Array<int> pool;
            for (int octaveShift : { 0, 12, 24 })
                for (auto s : steps)
                    pool.add (s + octaveShift);

            const int d = digitIndex < n ? digits[digitIndex] : 0;
            const int offset = juce::isPositiveAndBelow (d, pool.size()) ? pool[d] : 0;
            const int base = c.root + 12 * c.octaves - 12;

            placeNote (*this, target, offset + base, position, stepLength * gateFraction, noteVelocity);

            if (first && arpPlayroot.get())
                placeNote (*this, target, base - 12, position, remaining, noteVelocity);

            first = false;
        }

        digitIndex = n > 0 ? (digitIndex + 1) % n : 0;
        remaining -= stepLength;
        bool nextItem = false;

        if (remaining < 0.0001)
        {
            digitIndex = 0;
            nextItem = true;
            first = true;

            const auto nextIndex = (items.indexOf (&item) + 1) % items.size();
            remaining = items[nextIndex]->getLengthInBeats();
        }

        return { stepLength, nextItem };
    });
}

void PatternGenerator::generateChordPattern (GenerationTarget& target)
{
    const auto bars = expandBars (getChordPatternState());
    const float gateFraction = gate.get() * 0.01f;
    int barIndex = 0;

    runPasses (*this, target, [&] (ProgressionItem& item, double position, auto&) -> PassResult
    {
        const auto itemLength = item.getLengthInBeats();

        if (! item.isRest())
        {
            const auto c = chordAt (*this, item, position);
            auto tones = c.chord.getSteps (item.inversion.get());

            if (octaveDown.get())
                tones.add (tones.isEmpty() ? -12 : tones[0] - 12);

            if (octaveUp.get())
                tones.add (tones.isEmpty() ? 12 : tones[0] + 12);

            if (spread.get())
            {
                tones.add (tones.size() < 2 ? 12 : tones[1] + 12);

                if (tones.size() > 1)
                    tones.remove (1);
            }

            const int base = c.root + 12 * c.octaves - 12;

            if (juce::isPositiveAndBelow (barIndex, bars.size()))
                for (auto t : tones)
                    for (auto& e : bars.getReference (barIndex))
                        if (e.start < itemLength)
                            placeNote (*this, target, t + base, position + e.start,
                                       juce::jmin (itemLength - e.start, e.length * gateFraction),
                                       velocity.get() * 0.01 * e.velocity);
        }

        if (! bars.isEmpty())
            barIndex = (barIndex + 1) % bars.size();

        return { itemLength, true };
    });
}

void PatternGenerator::generateBassPattern (GenerationTarget& target)
{
    const auto bars = expandBars (getBassPatternState());
    const float gateFraction = gate.get() * 0.01f;
    int barIndex = 0;

    runPasses (*this, target, [&] (ProgressionItem& item, double position, auto&) -> PassResult
    {
        const auto itemLength = item.getLengthInBeats();
        const auto c = chordAt (*this, item, position);
        const auto degrees = c.scale.getSteps (3);

        if (! item.isRest() && juce::isPositiveAndBelow (barIndex, bars.size()))
        {
            const int j = degrees.indexOf (((c.root - c.keyRoot) % 12 + 12) % 12);
            const int numScaleSteps = juce::jmax (1, c.scale.steps.size());
            const int r = j >= 0 ? degrees[j] : 0;

            for (auto& e : bars.getReference (barIndex))
            {
                if (e.pitch >= numScaleSteps)
                    continue;

                const int k = juce::isPositiveAndBelow (j + e.pitch, degrees.size()) ? degrees[j + e.pitch] : 0;

                if (e.start < itemLength)
                    placeNote (*this, target, c.root - 12 + 12 * e.octave + 12 * c.octaves + k - r,
                               position + e.start, juce::jmin (itemLength - e.start, e.length * gateFraction),
                               velocity.get() * 0.01 * e.velocity);
            }
        }

        if (! bars.isEmpty())
            barIndex = (barIndex + 1) % bars.size();

        return { itemLength, true };
    });
}

void PatternGenerator::generateMelodyPattern (GenerationTarget& target)
{
    struct Slot { double start, length; };

    const double slotLength = target.timeSignatureDenominator * melodyNoteLength.get().inBeats();
    juce::Array<Slot> slots;

    if (slotLength > 0.0)
    {
        const auto numSlots = static_cast<int> (std::ceil (maxPatternLength / slotLength)) * 4;

        for (int h = 0; h < numSlots; ++h)
            slots.add ({ h * slotLength, juce::jmin (maxPatternLength - h * slotLength, slotLength) });
    }

    const float gateFraction = gate.get() * 0.01f;
    const double noteVelocity = velocity.get() * 0.01 * 127;

    auto placeOnSlots = [&] (int pitch, double position, double itemLength, auto&& eachNote)
    {
        for (auto& slot : slots)
            if (slot.start < itemLength)
                if (auto* note = placeNote (*this, target, pitch, position + slot.start,
                                            juce::jmin (itemLength - slot.start, slot.length * gateFraction), noteVelocity))
                    eachNote (*note);
    };

    runPasses (*this, target, [&] (ProgressionItem& item, double position, auto&) -> PassResult
    {
        const auto itemLength = item.getLengthInBeats();

        if (! item.isRest())
        {
            const auto c = chordAt (*this, item, position);
            const int base = c.root + 12 * c.octaves - 12;
            auto mute = [this] (MidiNote& n) { n.setMute (true, undoManager); };

            if (! allNotes.get())
            {
                for (auto t : c.chord.getSteps (item.inversion.get()))
                    for (auto& slot : slots)
                    {
                        if (slot.start >= itemLength)
                            continue;

                        const auto length = juce::jmin (itemLength - slot.start, slot.length * gateFraction);

                        for (auto pitch : { t + base, t + base + 12 })
                            if (auto* note = placeNote (*this, target, pitch, position + slot.start, length, noteVelocity))
                                mute (*note);
                    }
            }
            else
            {
                juce::Array<int> candidates;
                for (auto s : c.chord.getSteps())
                {
                    candidates.add (s + base);
                    candidates.add (s + base + 12);
                }
                candidates.sort();

                const int lowest = candidates.isEmpty() ? 0 : candidates[0];
                const auto offsets = c.scale.getSteps (1);
                const int keyRoot = getRootNote (position);
                int counted = 0;

                for (int o = 0; o < 3 && counted < 14; ++o)
                    for (int i = 0; i < offsets.size() && counted < 14; ++i)
                    {
                        const int pitch = offsets[i] + keyRoot + 12 * c.octaves - 12 + 12 * o;

                        if (pitch < lowest)
                            continue;

                        ++counted;
                        const int colour = candidates.contains (pitch) ? 0 : 2;

                        placeOnSlots (pitch, position, itemLength, [&] (MidiNote& n)
                        {
                            mute (n);

                            if (n.getColour() != colour)
                                n.state.setProperty (IDs::c, colour, undoManager);
                        });
                    }
            }
        }

        return { itemLength, true };
    });
}

} // namespace quorvalen::engine
