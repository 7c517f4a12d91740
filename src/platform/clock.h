#pragma once

#include <chrono>
#include <cstdint>

namespace kestrel {

// Millisecond clock that wraps like the platform's tick count.
inline uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kestrel
