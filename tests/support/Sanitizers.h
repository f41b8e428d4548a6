#pragma once
// QL_ASAN is defined when the test is built with AddressSanitizer, QL_TSAN
// with ThreadSanitizer, QL_SANITIZER with any sanitizer at all: their
// allocators and shadow memory make out-of-memory and address-space tests
// meaningless.

#if defined(__SANITIZE_ADDRESS__)
#define QL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QL_TSAN 1
#endif
#endif

// Any other sanitizer (memory, hardware-assisted address, undefined
// behaviour alone, or one given in the compiler flags rather than by the
// build's options): the build says so with QL_SANITIZER_BUILD.
#if defined(__SANITIZE_HWADDRESS__)
#define QL_OTHER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define QL_OTHER_SANITIZER 1
#endif
#endif

#if defined(QL_ASAN) || defined(QL_TSAN) || defined(QL_OTHER_SANITIZER) || \
    defined(QL_SANITIZER_BUILD)
#define QL_SANITIZER 1
#endif
