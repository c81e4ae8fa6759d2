// Rounding kernels behind the float and double output conversions, private
// to soundlib (convert.cpp and its tests).
//
// Each kernel writes dst[i] = floor(src[i] * k + 0.5) for i < n, the product
// and the sum taken in double precision (a float source is widened first),
// saturated to the range of dst; NaN gives the lowest value.  Every
// instruction set gives the same bits as the scalar rule.  Both buffers are
// contiguous and may have any alignment; they must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

// Instruction sets a kernel exists for.  IO_ROUND_AVX2 runs only where the
// processor has AVX2 (checked once at run time).
enum io_round_isa { IO_ROUND_SCALAR = 0, IO_ROUND_SSE2 = 1, IO_ROUND_AVX2 = 2 };

// True when kernels for `isa` exist in this build and this processor runs them.
bool io_round_supported(int isa);

// The fastest supported set; what the conversion members use.
int io_round_best();

// An unsupported `isa` falls back to the scalar kernel.
void io_round(int isa, int32_t* dst, const float* src, size_t n, double k);
void io_round(int isa, int32_t* dst, const double* src, size_t n, double k);
void io_round(int isa, int16_t* dst, const float* src, size_t n, double k);
void io_round(int isa, int16_t* dst, const double* src, size_t n, double k);
