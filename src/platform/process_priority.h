#pragma once

namespace kestrel {

// Nice values standing in for the high, normal and idle priority classes.
inline constexpr int kNiceHigh = -10;
inline constexpr int kNiceNormal = 0;
inline constexpr int kNiceIdle = 19;

// `Process_Priority` 1 high, 2 normal, 3 low (idle), for every thread of the
// process, the running worker included. Other values change nothing. Raising
// the priority needs privileges the program usually lacks; such a failure is
// not an error to the user, so it is only reported by the return value.
bool ApplyProcessPriority(int priority);

}  // namespace kestrel
