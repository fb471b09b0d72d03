#pragma once

// Whether this build runs under AddressSanitizer or ThreadSanitizer. GCC names them by macros,
// clang by features; code that must let a sanitizer see each object's own life, or that does
// less under one, asks here rather than of either compiler.
#if defined(__SANITIZE_ADDRESS__)
#define TAMOR_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TAMOR_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(TAMOR_ADDRESS_SANITIZER)
#define TAMOR_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(TAMOR_THREAD_SANITIZER)
#define TAMOR_THREAD_SANITIZER 1
#endif
#endif

namespace kiv {

#if defined(TAMOR_ADDRESS_SANITIZER)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#if defined(TAMOR_THREAD_SANITIZER)
inline constexpr bool thread_sanitized = true;
#else
inline constexpr bool thread_sanitized = false;
#endif

}  // namespace kiv
