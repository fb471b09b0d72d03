// The x86 vector intrinsics, for code that picks a wider road when the processor offers it
// (framework/processor.h). TAMOR_X86_VECTORS is defined where they are available.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 takes the 512-bit intrinsics' deliberately undefined start values for uninitialised ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define TAMOR_X86_VECTORS 1
#endif
