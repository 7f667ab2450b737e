#include "engine/utilities/MouseHoverDetector.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    // A detector whose pointer position is set by the test, so that no display is
    // needed; mouse events are delivered straight to the detector's listener.
    struct TestDetector : public MouseHoverDetector
    {
        using MouseHoverDetector::MouseHoverDetector;

        void hoverStarted (int x, int y) override
        {
            starts.push_back ({ x, y });
            lastStartMs = juce::Time::getMillisecondCounterHiRes();
        }
        void hoverEnded() override                  { ++ends; }

        std::optional<juce::Point<int>> findPointerInside (juce::Component&) const override
        {
            return pointerInside;
        }

        juce::MouseEvent eventAt (juce::Component& c, int x, int y) const
        {
            const auto pos = juce::Point<int> (x, y).toFloat();
            return { juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                     &c, &c, juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 0, false };
        }

        juce::MouseListener& listener()   { return internal; }

        std::vector<juce::Point<int>> starts;
        int ends = 0;
        double lastStartMs = 0;
        std::optional<juce::Point<int>> pointerInside;
    };

    void pumpFor (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    template <typename Condition>
    bool pumpUntil (Condition&& condition, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return condition();
    }
}

TEST_CASE ("MouseHoverDetector: hovering, ending and cancelling")
{
    juce::Component component;
    component.setBounds (0, 0, 200, 100);

    TestDetector detector (200);
    detector.setWatchedComponent (&component);
    detector.pointerInside = juce::Point<int> (40, 30);

    auto move = [&] (int x, int y) { detector.listener().mouseMove (detector.eventAt (component, x, y)); };

    SUBCASE ("resting reports one hover; the next move reports its end once")
    {
        move (40, 30);
        CHECK (pumpUntil ([&] { return ! detector.starts.empty(); }));
        CHECK (detector.isHovering());
        CHECK (detector.starts == std::vector<juce::Point<int>> { { 40, 30 } });

        pumpFor (400);
        CHECK (detector.starts.size() == 1);   // once per rest
        CHECK (detector.ends == 0);

        move (41, 30);
        CHECK (detector.ends == 1);
        CHECK_FALSE (detector.isHovering());

        move (42, 30);
        CHECK (detector.ends == 1);
    }

    SUBCASE ("moving more often than the delay never reports a hover")
    {
        // A long delay against short gaps keeps the test safe on a busy machine.
        TestDetector slow (600);
        slow.setWatchedComponent (&component);
        slow.pointerInside = juce::Point<int> (5, 5);

        for (int i = 0; i < 20; ++i)
        {
            slow.listener().mouseMove (slow.eventAt (component, 10 + i, 10));
            pumpFor (60);
        }

        CHECK (slow.starts.empty());
        CHECK (pumpUntil ([&] { return ! slow.starts.empty(); }));
    }

    SUBCASE ("a move to the same whole pixel does not restart the timer")
    {
        TestDetector slow (400);
        slow.setWatchedComponent (&component);
        slow.pointerInside = juce::Point<int> (5, 5);

        slow.listener().mouseMove (slow.eventAt (component, 40, 30));
        pumpFor (150);
        const auto secondMove = juce::Time::getMillisecondCounterHiRes();
        slow.listener().mouseMove (slow.eventAt (component, 40, 30));

        REQUIRE (pumpUntil ([&] { return ! slow.starts.empty(); }));
        // Had the timer restarted, the hover would come 400 ms after the second move.
        CHECK (slow.lastStartMs - secondMove < 350.0);
        CHECK (slow.starts.size() == 1);
    }

    SUBCASE ("a pointer outside the component when the timer fires reports nothing")
    {
        detector.pointerInside.reset();
        move (40, 30);
        pumpFor (350);
        CHECK (detector.starts.empty());
        CHECK_FALSE (detector.isHovering());
    }

    SUBCASE ("pressing a button, wheeling, entering or leaving cancels a pending hover and ends a hover")
    {
        using Action = std::function<void()>;
        auto e = [&] { return detector.eventAt (component, 40, 30); };

        for (const Action& action : { Action ([&] { detector.listener().mouseDown (e()); }),
                                      Action ([&] { detector.listener().mouseUp (e()); }),
                                      Action ([&] { detector.listener().mouseEnter (e()); }),
                                      Action ([&] { detector.listener().mouseExit (e()); }),
                                      Action ([&] { detector.listener().mouseWheelMove (e(), {}); }) })
        {
            detector.starts.clear();
            detector.ends = 0;

            move (1, 1);
            move (40, 30);
            action();
            pumpFor (300);
            CHECK (detector.starts.empty());

            move (41, 31);
            REQUIRE (pumpUntil ([&] { return ! detector.starts.empty(); }));
            action();
            CHECK (detector.ends == 1);
            CHECK_FALSE (detector.isHovering());
        }
    }

    SUBCASE ("detaching stops the timer without reporting an end")
    {
        move (40, 30);
        REQUIRE (pumpUntil ([&] { return ! detector.starts.empty(); }));
        detector.setWatchedComponent (nullptr);
        CHECK_FALSE (detector.isHovering());
        CHECK (detector.ends == 0);

        move (50, 30);   // no component: no timer
        pumpFor (300);
        CHECK (detector.starts.size() == 1);
        CHECK (detector.ends == 0);
    }
}
