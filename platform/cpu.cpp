/*
 * Detects AVX2 through the compiler's CPU builtins.
 */
#include "platform.h"

bool platCpuRunsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // Initialised once, even when threads race here.
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return runs;
#else
    return false;
#endif
}
