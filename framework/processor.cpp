#include "framework/processor.h"

namespace kiv {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool processor_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool processor_has_avx512f() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
}

bool processor_has_avx512bw() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return has;
}
#else
bool processor_has_avx2() { return false; }
bool processor_has_avx512f() { return false; }
bool processor_has_avx512bw() { return false; }
#endif

}  // namespace kiv
