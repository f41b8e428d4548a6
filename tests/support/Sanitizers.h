#pragma once
// QL_ASAN is defined when the test is built with AddressSanitizer, whose
// allocator and shadow memory make out-of-memory tests meaningless.

#if defined(__SANITIZE_ADDRESS__)
#define QL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_ASAN 1
#endif
#endif
