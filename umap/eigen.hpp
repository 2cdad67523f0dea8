#pragma once

// Eigen as the library includes it: doing the same IEEE operations on every processor.
//
// Eigen 3.4's NEON kernels call fused multiply-add intrinsics themselves wherever the processor
// has them, as every aarch64 one does, where -ffp-contract=off cannot reach. The x86-64 baseline
// that the library is built for has no fused form, so there the same kernels multiply and then
// add. On aarch64 the fused intrinsics that Eigen's kernels call are therefore mapped to a
// multiply and an add before Eigen is included; the spectral layout then comes out in the same
// bits on both (before, 58 of the 200,000 single-precision starting coordinates of a
// 100,000-point graph differed, and so did every coordinate after the descent).
//
// Every file that uses Eigen includes it through this header, tests too: Eigen's kernels are
// inline templates, and the linker keeps one copy of each for a whole program, whichever file's
// it meets first.

#if defined(EIGEN_CORE_H)
#error "umap/eigen.hpp must be included before any header of Eigen or Spectra"
#endif

#if defined(__aarch64__)
#include <arm_neon.h>
// PacketMath's pmadd takes vfmaq_f32 and vfmaq_f64 only where this is defined.
#undef __ARM_FEATURE_FMA
// The matrix-product kernel's own multiply-adds.
#define vfmaq_n_f32(c, a, b) vaddq_f32((c), vmulq_n_f32((a), (b)))
#define vfmaq_laneq_f32(c, a, b, lane) vaddq_f32((c), vmulq_laneq_f32((a), (b), (lane)))
#define vfmaq_n_f64(c, a, b) vaddq_f64((c), vmulq_n_f64((a), (b)))
#define vfmaq_laneq_f64(c, a, b, lane) vaddq_f64((c), vmulq_laneq_f64((a), (b), (lane)))
#endif

#include <Eigen/Dense>
