#pragma once

// Printing of the core value types, so that failed checks show the values.

#include "core/EditTime.h"

#include <ostream>

namespace quorvalen::core
{
inline std::ostream& operator<< (std::ostream& o, TimePosition t)   { return o << t.inSeconds() << "s"; }
inline std::ostream& operator<< (std::ostream& o, TimeDuration d)   { return o << "+" << d.inSeconds() << "s"; }
inline std::ostream& operator<< (std::ostream& o, BeatPosition b)   { return o << b.inBeats() << "b"; }
inline std::ostream& operator<< (std::ostream& o, BeatDuration d)   { return o << "+" << d.inBeats() << "b"; }

template <typename P>
std::ostream& operator<< (std::ostream& o, const RangeType<P>& r)   { return o << "[" << r.getStart() << ", " << r.getEnd() << ")"; }
}
