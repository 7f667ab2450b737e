#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/*  The segment shapes shared by the automation curve and its playback iterator.
    A segment runs from (t1, y1) to (t2, y2); its shape c (stored on the first
    point) is 0 for a straight line, bends once for |c| up to 0.5 and, beyond that,
    holds flat, bends over a shorter section and steps at one end. */
namespace quorvalen::engine::curve_shapes
{

struct Segment
{
    double t1 = 0, t2 = 0;
    float y1 = 0, y2 = 0, c = 0;
};

struct ControlPoint
{
    double time = 0;
    float value = 0;
};

/** Value at x of the quadratic Bezier from (xa, ya) through (cx, cy) to (xb, yb). */
inline double bezierValueAt (double x, double xa, double ya, double cx, double cy, double xb, double yb) noexcept
{
    if (x <= xa || xa == xb || ya == yb)
        return ya;

    if (x >= xb)
        return yb;

    const auto a = xa - 2.0 * cx + xb;
    const auto b = 2.0 * cx - 2.0 * xa;
    double u;

    if (a != 0.0)
    {
        const auto r = std::sqrt ((xa - x) * -4.0 * a + b * b);
        u = (r - b) / (2.0 * a);

        if (u < 0.0 || u > 1.0)
            u = -(r + b) / (2.0 * a);
    }
    else
    {
        u = (x - xa) / b;
    }

    return (cy * (u + u) + ya * (1.0 - u)) * (1.0 - u) + u * u * yb;
}

/** The control point of a segment's Bezier. */
inline ControlPoint controlPointOf (const Segment& s) noexcept
{
    const double sd = juce::jlimit (-1.0f, 1.0f, s.c + s.c);
    const double y1 = s.y1, y2 = s.y2;
    double cv;

    if (y2 > y1)
    {
        const auto h = (y2 - y1) * 0.5;
        cv = (y1 + h) - h * sd;
    }
    else
    {
        const auto h = (y1 - y2) * 0.5;
        cv = (y2 + h) + h * sd;
    }

    const auto ht = (s.t2 - s.t1) * 0.5;
    return { ht * sd + (s.t1 + ht), static_cast<float> (cv) };
}

/** The ends of the bent section of a steep segment (|c| above 0.5). */
inline void bezierEndsOf (const Segment& s, double& xs, float& ys, double& xe, float& ye) noexcept
{
    const auto k = std::abs ((double) s.c) * 2.0 - 1.0;
    const double y1 = s.y1, y2 = s.y2;
    const auto d = std::abs (y2 - y1);

    if (s.c > 0.0f)
    {
        xs = s.t1 + (s.t2 - s.t1) * k;
        ys = s.y1;
        xe = s.t2;
        ye = static_cast<float> (y2 > y1 ? y2 - d * k : y2 + d * k);
    }
    else
    {
        xs = s.t1;
        ys = static_cast<float> (y2 > y1 ? y1 + d * k : y1 - d * k);
        xe = s.t2 - (s.t2 - s.t1) * k;
        ye = s.y2;
    }
}

/** The segment's value at x, for t1 <= x <= t2. */
inline float valueInSegment (const Segment& s, double x) noexcept
{
    if (s.t1 == s.t2)
        return s.y2;

    if (s.c == 0.0f)
    {
        const auto alpha = static_cast<float> ((x - s.t1) / (s.t2 - s.t1));
        return s.y1 + (s.y2 - s.y1) * alpha;
    }

    const auto cp = controlPointOf (s);

    if (std::abs (s.c) <= 0.5f)
        return static_cast<float> (bezierValueAt (x, s.t1, s.y1, cp.time, cp.value, s.t2, s.y2));

    double xs, xe;
    float ys, ye;
    bezierEndsOf (s, xs, ys, xe, ye);

    if (s.t1 <= x && x <= xs)
        return s.y1;

    if (xe <= x && x <= s.t2)
        return s.y2;

    return static_cast<float> (bezierValueAt (x, xs, ys, cp.time, cp.value, xe, ye));
}

} // namespace quorvalen::engine::curve_shapes
