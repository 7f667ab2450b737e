#include "engine/model/clips/Clip.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/PropertyValueEncodings.h"
#include "engine/timestretch/TimeStretcher.h"
#include "engine/utilities/AudioFadeCurve.h"

#include <doctest/doctest.h>

#include <cmath>
#include <limits>

using namespace quorvalen::engine;
using quorvalen::core::AtomicWrapper;
using quorvalen::core::DummyConstrainer;

namespace
{
    /** A cached value of type T bound to property "p" of a fresh node, with the
        property first set to the given stored form (or left missing). */
    template <typename T>
    T readStored (const juce::var& stored, T defaultValue = {})
    {
        juce::ValueTree state ("NODE");
        state.setProperty ("p", stored, nullptr);
        juce::CachedValue<T> value (state, "p", nullptr, defaultValue);
        return value.get();
    }

    template <typename T>
    juce::var writeStored (const T& v)
    {
        juce::ValueTree state ("NODE");
        juce::CachedValue<T> value (state, "p", nullptr);
        value = v;
        return state["p"];
    }
}

TEST_CASE ("Value encodings: launch quantisation names and bar fractions")
{
    const struct { int ordinal; const char* name; double fraction; } table[] =
    {
        { 0, "None", 0.0 }, { 1, "8 Bars", 8.0 }, { 2, "4 Bars", 4.0 }, { 3, "2 Bars", 2.0 }, { 4, "1 Bar", 1.0 },
        { 5, "1/2 T", 1.0 / 3 }, { 6, "1/2", 0.5 }, { 7, "1/2 D", 0.75 },
        { 8, "1/4 T", 1.0 / 6 }, { 9, "1/4", 0.25 }, { 10, "1/4 D", 0.375 },
        { 11, "1/8 T", 1.0 / 12 }, { 12, "1/8", 0.125 }, { 13, "1/8 D", 0.1875 },
        { 14, "1/16 T", 1.0 / 24 }, { 15, "1/16", 0.0625 }, { 16, "1/16 D", 0.09375 },
        { 17, "1/32 T", 1.0 / 48 }, { 18, "1/32", 0.03125 }, { 19, "1/32 D", 0.046875 },
        { 20, "1/64 T", 1.0 / 96 }, { 21, "1/64", 0.015625 }, { 22, "1/64 D", 0.0234375 },
    };

    for (auto& row : table)
    {
        CAPTURE (row.name);
        auto t = static_cast<LaunchQType> (row.ordinal);
        CHECK (getLaunchQTypeName (t) == row.name);
        CHECK (launchQTypeFromName (row.name) == t);
        CHECK (toBarFraction (t) == row.fraction);
        CHECK (fromBarFraction (row.fraction) == t);

        // Round trip through the stored text form, as after saving and loading.
        auto stored = writeStored (t);
        CHECK (readStored<LaunchQType> (stored.toString()) == t);
    }

    CHECK (getLaunchQTypeName (static_cast<LaunchQType> (23)).isEmpty());
    CHECK (getLaunchQTypeName (static_cast<LaunchQType> (-1)).isEmpty());
    CHECK (! launchQTypeFromName ("1/8 d").has_value());
    CHECK (! launchQTypeFromName ("").has_value());
}

TEST_CASE ("Value encodings: launch quantisation reads odd stored values")
{
    const struct { juce::var stored; LaunchQType expected; } cases[] =
    {
        { "0.25", LaunchQType::quarter },
        { "0.3333333333333333", LaunchQType::halfT },
        { "0.3", LaunchQType::bar },
        { "0.1666666666666667", LaunchQType::quarterT },      // 1/6 as a saved edit holds it
        { "0.01041666666666667", LaunchQType::sixtyFourthT }, // 1/96 likewise
        { "0.16667", LaunchQType::bar },
        { "0", LaunchQType::none },
        { "not a number", LaunchQType::none },
        { "-0.25", LaunchQType::bar },
        { std::numeric_limits<double>::infinity(), LaunchQType::bar },
        { std::numeric_limits<double>::quiet_NaN(), LaunchQType::bar },
        { 8, LaunchQType::eightBars },
        { 1e-320, LaunchQType::none },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.stored.toString());
        CHECK (readStored<LaunchQType> (c.stored, LaunchQType::bar) == c.expected);
    }

    // Writing a value outside the enumeration stores a whole bar.
    CHECK ((double) writeStored (static_cast<LaunchQType> (23)) == 1.0);
}

TEST_CASE ("Value encodings: timecode display formats")
{
    const struct { const char* text; TimecodeType type; } known[] =
    {
        { "seconds", TimecodeType::seconds }, { "beats", TimecodeType::beats },
        { "fps24", TimecodeType::fps24 }, { "fps25", TimecodeType::fps25 }, { "fps30", TimecodeType::fps30 },
    };

    for (auto& k : known)
    {
        CAPTURE (k.text);
        CHECK (writeStored (TimecodeDisplayFormat (k.type)).toString() == k.text);
        CHECK (readStored<TimecodeDisplayFormat> (k.text, TimecodeType::fps30).type == k.type);
    }

    for (auto* odd : { "Beats", "fps29", "beats ", "", "1" })
    {
        CAPTURE (odd);
        CHECK (readStored<TimecodeDisplayFormat> (juce::String (odd), TimecodeType::fps30).type == TimecodeType::seconds);
    }

    CHECK (writeStored (TimecodeDisplayFormat (static_cast<TimecodeType> (5))).toString() == "seconds");
    CHECK (writeStored (TimecodeDisplayFormat (static_cast<TimecodeType> (-1))).toString() == "seconds");
}

TEST_CASE ("Value encodings: project item IDs parse and print")
{
    const struct { const char* text; std::uint32_t project; std::uint32_t item; } parsed[] =
    {
        { "1a/2b", 0x1a, 0x2b },
        { "1A_2B", 0x1a, 0x2b },
        { "1a2b/3c", 0x1a2b, 0x3c },
        { "123456789/1", 0x23456789, 1 },
        { "abc", 0xabc, 0 },
        { "/5", 0, 5 },
        { "7/", 7, 0 },
        { "ffffffff/80000000", 0xffffffff, 0x80000000 },
        // Anything but digits and one separator gives the empty ID.
        { "1a/2b/3", 0, 0 }, { "1_2_3", 0, 0 }, { "1/2_3", 0, 0 }, { "1a 2b", 0, 0 }, { " 1/2", 0, 0 },
        { "1-2", 0, 0 }, { "0x1/2", 0, 0 }, { "g/1", 0, 0 }, { "", 0, 0 }, { "1/\xc3\xa9", 0, 0 },
    };

    for (auto& p : parsed)
    {
        CAPTURE (p.text);
        auto id = ProjectItemID::fromString (juce::String::fromUTF8 (p.text));
        CHECK (id.getProjectID() == p.project);
        CHECK (id.getItemID() == p.item);
        CHECK (id.isValid() == (p.project != 0 || p.item != 0));

        // Every ID survives both text forms.
        CHECK (ProjectItemID::fromString (id.toString()) == id);
        CHECK (ProjectItemID::fromString (id.toFilenameString()) == id);
    }

    CHECK (ProjectItemID (0, 5).toString() == "0/5");
    CHECK (ProjectItemID (0, 0x10).toFilenameString() == "0_10");
    CHECK (ProjectItemID (0x1a2b, 0x3c).toString() == "1a2b/3c");
    CHECK (ProjectItemID().toString() == "0/0");

    auto id = ProjectItemID (0x1a, 0x2b);
    CHECK (writeStored (id).toString() == "1a/2b");
    CHECK (readStored<ProjectItemID> ("1A_2B") == id);
    CHECK (readStored<ProjectItemID> ("1a 2b") == ProjectItemID());
}

TEST_CASE ("Value encodings: colours")
{
    const struct { const char* text; juce::uint32 argb; } reads[] =
    {
        { "ff4682b4", 0xff4682b4 },
        { "FF4682B4", 0xff4682b4 },
        { "#4682b4", 0x004682b4 },
        { "0", 0 },
        { "", 0 },
        { "12ff4682b4", 0xff4682b4 },
        { "ff-46 82 zz b4", 0xff4682b4 },
    };

    for (auto& r : reads)
    {
        CAPTURE (r.text);
        CHECK (readStored<juce::Colour> (r.text, juce::Colours::white).getARGB() == r.argb);
    }

    CHECK (writeStored (juce::Colour (0xffff0000)).toString() == "ffff0000");
    CHECK (writeStored (juce::Colour (0x00000000)).toString() == "0");
    CHECK (writeStored (juce::Colour (0x0000abcd)).toString() == "abcd");
    CHECK (readStored<juce::Colour> (writeStored (juce::Colour (0x80123456))).getARGB() == 0x80123456);
}

TEST_CASE ("Value encodings: edit item IDs in every stored form")
{
    const EditItemID id = EditItemID::fromRawID (1001);

    CHECK (readStored<EditItemID> ("1001") == id);
    CHECK (readStored<EditItemID> (juce::int64 (1001)) == id);
    CHECK (readStored<EditItemID> (1001.9) == id);
    CHECK (readStored<EditItemID> ("  1001abc") == id);
    CHECK (readStored<EditItemID> ("abc") == EditItemID());

    auto stored = writeStored (id);
    CHECK (stored.isInt64());
    CHECK ((juce::int64) stored == 1001);
    CHECK (id.toString() == "1001");

    // The whole unsigned range survives the signed 64-bit storage and the text form.
    auto big = EditItemID::fromRawID (0xfedcba9876543210ull);
    CHECK (EditItemID::fromVar (big.toVar()) == big);
    CHECK (EditItemID::fromString (big.toString()) == big);

    juce::ValueTree node ("TRACK");
    CHECK (EditItemID::fromID (node).isInvalid());
    id.writeID (node, nullptr);
    CHECK (EditItemID::fromID (node) == id);
    CHECK (node.getChildWithProperty (IDs::id, id.toVar()) == juce::ValueTree());
    juce::ValueTree parent ("EDIT");
    parent.appendChild (node, nullptr);
    CHECK (parent.getChildWithProperty (IDs::id, id.toVar()) == node);

    juce::ValueTree invalid;
    id.writeID (invalid, nullptr);
    CHECK (! invalid.isValid());
}

TEST_CASE ("Value encodings: plain and atomic cached values")
{
    using ClipPositionValue = AtomicWrapper<quorvalen::core::TimePosition, DummyConstrainer<quorvalen::core::TimePosition>,
                                            std::memory_order_relaxed, std::memory_order_relaxed>;

    CHECK (readStored<AtomicWrapper<float>> ("-6.5").get() == -6.5f);
    CHECK (readStored<AtomicWrapper<bool>> ("1").get());
    CHECK (! readStored<AtomicWrapper<bool>> ("0").get());
    CHECK (readStored<ClipPositionValue> ("2.5").get().inSeconds() == 2.5);
    CHECK (readStored<ClipPositionValue> ("nonsense").get().inSeconds() == 0.0);
    CHECK ((double) writeStored (ClipPositionValue (quorvalen::core::TimePosition::fromSeconds (1.25))) == 1.25);
    CHECK (readStored<double> ("3.75") == 3.75);

    // Removing the property brings the default back.
    juce::ValueTree state ("CLIP");
    state.setProperty (IDs::gain, -3.0, nullptr);
    juce::CachedValue<AtomicWrapper<float>> gain (state, IDs::gain, nullptr, 1.5f);
    CHECK (gain.get().get() == -3.0f);
    state.removeProperty (IDs::gain, nullptr);
    CHECK (gain.get().get() == 1.5f);
}

TEST_CASE ("Value encodings: clip-side enumerations and stretch options")
{
    SUBCASE ("ordinal enumerations take any integer unchecked and write the ordinal")
    {
        struct Case { juce::var stored; int expected; };

        for (auto c : { Case { "3", 3 }, Case { 2, 2 }, Case { "7", 7 }, Case { "x", 0 }, Case { -1, -1 } })
        {
            CAPTURE (c.stored.toString());
            CHECK ((int) readStored<AudioFadeCurve::Type> (c.stored) == c.expected);
            CHECK ((int) readStored<Clip::SyncType> (c.stored) == c.expected);
        }

        CHECK ((int) writeStored (AudioFadeCurve::sCurve) == 4);
        CHECK (writeStored (AudioFadeCurve::sCurve).isInt());
        CHECK ((int) writeStored (Clip::syncNothing) == 2);
    }

    SUBCASE ("follow-action durations match their two names exactly")
    {
        using D = Clip::FollowActionDurationType;
        struct Case { const char* stored; D expected; };

        for (auto c : { Case { "loops", D::loops }, Case { "beats", D::beats }, Case { "Loops", D::beats },
                        Case { "loop", D::beats }, Case { "", D::beats }, Case { "loops ", D::beats } })
        {
            CAPTURE (c.stored);
            CHECK (readStored<D> (juce::String (c.stored), D::loops) == c.expected);
        }

        CHECK (writeStored (D::loops).toString() == "loops");
        CHECK (writeStored (D::beats).toString() == "beats");
        CHECK (writeStored (static_cast<D> (5)).toString().isEmpty());
    }

    SUBCASE ("stretch options are stored as their text and malformed text gives the defaults")
    {
        using Options = TimeStretcher::ElastiqueProOptions;
        Options options;
        options.stereoMidSide = true;
        options.preserveFormants = true;
        options.formantOrder = 32;

        CHECK (writeStored (options).toString() == "1/1/0/1/32");
        CHECK (readStored<Options> ("1/1/0/1/32") == options);

        for (auto* text : { "", "2/1/0/1/32", "1/1/0", "nonsense" })
        {
            CAPTURE (text);
            CHECK (readStored<Options> (juce::String (text)) == Options());
        }
    }
}
