#pragma once

namespace korvane {

// True in a build with AddressSanitizer (and its leak checker): memory that
// the program would otherwise hand back to the system whole at exit, or
// manage in pools of its own, goes through the plain allocator there, so
// that a use of freed memory or a leak is reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace korvane
