#pragma once
// QL_ASAN is defined when the test is built with AddressSanitizer, QL_TSAN
// with ThreadSanitizer, QL_SANITIZER with either: their allocators and
// shadow memory make out-of-memory and address-space tests meaningless.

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

#if defined(QL_ASAN) || defined(QL_TSAN)
#define QL_SANITIZER 1
#endif
