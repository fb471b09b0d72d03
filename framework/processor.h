#pragma once

namespace kiv {

// Whether the processor offers these vector instructions beyond the build's baseline: code with
// a wider road picks it when the program runs, so one build runs on every x86-64 processor.
// Asked of the processor once; false elsewhere.
bool processor_has_avx2();
bool processor_has_avx512f();
// The foundation with byte and word lanes (AVX-512F and AVX-512BW).
bool processor_has_avx512bw();

}  // namespace kiv
