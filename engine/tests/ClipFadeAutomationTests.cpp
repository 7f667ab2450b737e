#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/ClipFadeAutomation.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"

#include <vector>

using namespace quorvalen::engine;

namespace
{
    std::vector<float> valuesOf (const std::vector<FadeAutomationPoint>& points)
    {
        std::vector<float> values;

        for (auto& p : points)
            values.push_back (p.value);

        return values;
    }
}

TEST_CASE ("Fade automation: curved fades give ten evenly spaced points of the fade's shape")
{
    struct Case { AudioFadeCurve::Type type; std::vector<float> expected; };

    const Case cases[] =
    {
        { AudioFadeCurve::convex,  { 0.0f, 0.174f, 0.342f, 0.5f, 0.643f, 0.766f, 0.866f, 0.940f, 0.985f, 1.0f } },
        { AudioFadeCurve::concave, { 0.0f, 0.015f, 0.060f, 0.134f, 0.234f, 0.357f, 0.5f, 0.658f, 0.826f, 1.0f } },
        { AudioFadeCurve::sCurve,  { 0.0f, 0.033f, 0.123f, 0.256f, 0.416f, 0.584f, 0.744f, 0.877f, 0.967f, 1.0f } },
    };

    const auto length = TimeDuration::fromSeconds (0.9);

    for (auto& c : cases)
    {
        CAPTURE ((int) c.type);

        const auto fadeIn = createFadeAutomationPoints (true, length, c.type, 1.0f);
        const auto fadeOut = createFadeAutomationPoints (false, length, c.type, 1.0f);
        REQUIRE (fadeIn.size() == 10);
        REQUIRE (fadeOut.size() == 10);

        for (size_t k = 0; k < 10; ++k)
        {
            CAPTURE (k);
            CHECK (fadeIn[k].time.inSeconds() == doctest::Approx (0.1 * (double) k).epsilon (1.0e-6));
            CHECK (fadeOut[k].time == fadeIn[k].time);
            CHECK (fadeIn[k].value == doctest::Approx (c.expected[k]).epsilon (0.002));

            // A fade-out is the fade-in read backwards.
            CHECK (fadeOut[k].value == doctest::Approx (c.expected[9 - k]).epsilon (0.002));
        }

        // The last point sits on the end of the fade exactly, not a rounding short of it.
        CHECK (fadeIn.back().time == length);
    }
}

TEST_CASE ("Fade automation: linear and unknown shapes give the two end points, scaled to the level")
{
    const auto length = TimeDuration::fromSeconds (2.0);

    for (auto type : { AudioFadeCurve::linear, static_cast<AudioFadeCurve::Type> (0), static_cast<AudioFadeCurve::Type> (17) })
    {
        CAPTURE ((int) type);

        const auto out = createFadeAutomationPoints (false, length, type, 0.8f);
        REQUIRE (out.size() == 2);
        CHECK (out[0].time == TimeDuration());
        CHECK (out[0].value == doctest::Approx (0.8f));
        CHECK (out[1].time == length);
        CHECK (out[1].value == 0.0f);

        const auto in = createFadeAutomationPoints (true, length, type, 0.8f);
        CHECK (valuesOf (in) == std::vector<float> { 0.0f, 0.8f });
    }

    // Curved shapes scale the same way: a convex fade-in to 0.5 reaches 0.25 where
    // the unit shape reaches 0.5.
    const auto convex = createFadeAutomationPoints (true, length, AudioFadeCurve::convex, 0.5f);
    CHECK (convex[3].value == doctest::Approx (0.25f).epsilon (0.001));
    CHECK (convex.back().value == doctest::Approx (0.5f));
}

//==============================================================================
namespace
{
    /** Records warnings and answers the overwrite question as told. */
    struct AnsweringUIBehaviour : public quorvalen::engine::test::RecordingUIBehaviour
    {
        bool showOkCancelAlertBox (const juce::String& title, const juce::String& message,
                                   const juce::String&, const juce::String&) override
        {
            questions.add (title + "|" + message);
            return answer;
        }

        juce::StringArray questions;
        bool answer = true;
    };

    /** An edit with one audio track holding one clip, and the track's volume plug-ins. */
    struct FadeTransferFixture
    {
        quorvalen::engine::test::ScopedTempFolder temp;
        AnsweringUIBehaviour* ui = new AnsweringUIBehaviour();
        std::unique_ptr<Engine> engine = std::make_unique<Engine> (
            std::make_unique<quorvalen::engine::test::TestPropertyStorage> (temp.folder),
            std::unique_ptr<UIBehaviour> (ui), std::make_unique<quorvalen::engine::test::HeadlessEngineBehaviour>());
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        AudioTrack* track = nullptr;

        FadeTransferFixture()
        {
            REQUIRE (edit != nullptr);
            track = getAudioTracks (*edit).getFirst();
            REQUIRE (track != nullptr);
        }

        AudioClipBase& addClip (double start, double length, std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
        {
            juce::ValueTree v (IDs::AUDIOCLIP);
            v.setProperty (IDs::start, start, nullptr);
            v.setProperty (IDs::length, length, nullptr);

            for (auto& [id, value] : properties)
                v.setProperty (id, value, nullptr);

            track->state.appendChild (v, nullptr);

            for (auto* c : track->getClips())
                if (c->state == v)
                    return *dynamic_cast<AudioClipBase*> (c);

            FAIL ("no clip");
            throw std::runtime_error ("unreachable");
        }

        VolumeAndPanPlugin::Ptr addVolumePlugin (float position)
        {
            auto node = VolumeAndPanPlugin::create();
            node.setProperty (IDs::volume, position, nullptr);
            track->state.appendChild (node, nullptr);
            auto p = VolumeAndPanPlugin::Ptr (dynamic_cast<VolumeAndPanPlugin*> (edit->getPluginCache().getPluginFor (node).get()));
            REQUIRE (p != nullptr);
            return p;
        }

        static std::vector<std::pair<double, float>> pointsOf (AutomatableParameter& param)
        {
            std::vector<std::pair<double, float>> points;
            auto& curve = param.getCurve();

            for (int i = 0; i < curve.getNumPoints(); ++i)
                points.emplace_back (curve.getPointTime (i).inSeconds(), curve.getPointValue (i));

            return points;
        }
    };
}

TEST_CASE ("Fade automation: transferring a clip fade onto the track's volume curve")
{
    FadeTransferFixture f;

    SUBCASE ("a linear fade-out lands on the later volume plug-in and the clip's fade goes")
    {
        auto first = f.addVolumePlugin (VolumeAndPanPlugin::zeroDbPosition);
        auto last = f.addVolumePlugin (0.8f);
        auto& clip = f.addClip (6.0, 4.0, { { IDs::fadeOut, 2.0 }, { IDs::fadeOutType, 1 } });

        clip.copyFadeToAutomation (false, true);

        const std::vector<std::pair<double, float>> expected { { 8.0, 0.8f }, { 10.0, 0.0f } };
        CHECK (FadeTransferFixture::pointsOf (*last->volParam) == expected);
        CHECK (first->volParam->getCurve().getNumPoints() == 0);
        CHECK (clip.getFadeOut() == TimeDuration());
        CHECK (f.track->currentAutoParamPluginID.get() == last->itemID);
        CHECK (f.track->currentAutoParamTag.get() == "volume");
        CHECK (f.ui->messages.isEmpty());
    }

    SUBCASE ("a convex fade-in at the edit's start gives ten points up to the volume")
    {
        auto volume = f.addVolumePlugin (1.0f);
        auto& clip = f.addClip (0.0, 4.0, { { IDs::fadeIn, 0.9 }, { IDs::fadeInType, 2 } });

        clip.copyFadeToAutomation (true, true);

        const float convex[] = { 0.0f, 0.174f, 0.342f, 0.5f, 0.643f, 0.766f, 0.866f, 0.940f, 0.985f, 1.0f };
        const auto points = FadeTransferFixture::pointsOf (*volume->volParam);
        REQUIRE (points.size() == 10);

        for (size_t k = 0; k < points.size(); ++k)
        {
            CAPTURE (k);
            CHECK (points[k].first == doctest::Approx (0.1 * (double) k).epsilon (1e-6));
            CHECK (points[k].second == doctest::Approx (convex[k]).epsilon (2e-3));
        }

        CHECK (clip.getFadeIn() == TimeDuration());
    }

    SUBCASE ("nothing to transfer: no fade, or no volume plug-in, is explained and changes nothing")
    {
        auto& noFade = f.addClip (0.0, 4.0, {});
        noFade.copyFadeToAutomation (true, true);
        CHECK (f.ui->messages == juce::StringArray { "Could not create automation.\n\nNo fade found for this clip" });

        auto& withFade = f.addClip (5.0, 4.0, { { IDs::fadeIn, 1.0 } });
        withFade.copyFadeToAutomation (true, true);
        CHECK (f.ui->messages[1] == "Could not create automation.\n\n"
                                    "No volume plguin was found for this track, please insert one and try again");
        CHECK (withFade.getFadeIn() == TimeDuration::fromSeconds (1.0));
    }

    SUBCASE ("existing automation in the range is replaced only when the user agrees")
    {
        auto volume = f.addVolumePlugin (0.8f);
        auto& clip = f.addClip (6.0, 4.0, { { IDs::fadeOut, 2.0 }, { IDs::fadeOutType, 1 } });
        volume->volParam->getCurve().addPoint (TimePosition::fromSeconds (9.0), 0.3f, 0.0f, &f.edit->getUndoManager());

        f.ui->answer = false;
        clip.copyFadeToAutomation (false, true);

        CHECK (f.ui->questions == juce::StringArray { "Overwrite Existing Automation?|There is already automation in this region, applying the curve will overwrite it" });
        CHECK (FadeTransferFixture::pointsOf (*volume->volParam) == std::vector<std::pair<double, float>> { { 9.0, 0.3f } });
        CHECK (clip.getFadeOut() == TimeDuration::fromSeconds (2.0));
        CHECK_FALSE (f.track->currentAutoParamPluginID.get().isValid());

        f.ui->answer = true;
        clip.copyFadeToAutomation (false, false);

        const auto points = FadeTransferFixture::pointsOf (*volume->volParam);
        CHECK (std::find (points.begin(), points.end(), std::pair<double, float> { 9.0, 0.3f }) == points.end());
        CHECK (points.back() == std::pair<double, float> { 10.0, 0.0f });
        CHECK (clip.getFadeOut() == TimeDuration::fromSeconds (2.0));   // kept when asked to
    }
}
