// The time limits of an HTTP request. The defaults are those of a real run;
// tests set them small.
#pragma once

#include <chrono>

namespace korvane {

struct HttpLimits {
  // The connection (TCP and TLS) must be made within this time.
  std::chrono::milliseconds connect{10'000};
  // A request during which no byte moves in either direction for this long
  // ends, so a peer that accepts and then never answers cannot hold the
  // caller (counted in whole seconds, at least one).
  std::chrono::milliseconds stalled{30'000};
  // The whole request, redirects included.
  std::chrono::milliseconds whole_request{600'000};
};

}  // namespace korvane
