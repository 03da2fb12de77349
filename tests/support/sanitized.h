#pragma once
// Whether this build runs under a sanitizer. Such a build reserves terabytes of address
// space for its shadow memory, takes several times the memory of the ordinary build, and
// its runtime opens descriptors of its own (its checks of an object's type probe memory
// through a pipe): limits on those are judged in the ordinary build.

namespace morvane::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

} // namespace morvane::test
