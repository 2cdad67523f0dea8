#pragma once

// Processor-specific code follows one convention throughout:
// - each vector form is a namespace of its own, compiled inside a `#pragma GCC push_options` /
//   `#pragma GCC target(...)` region, whose arithmetic is written once (a template or an included
//   .inc) so that every form does the same IEEE operations in the same order and the forms differ
//   in speed only;
// - the form that runs is picked here, by widest_form, from the processor's features, which are
//   asked for once.
// Target regions and the processor queries are GCC's on x86-64; elsewhere only the baseline form is
// compiled and picked.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUORVI_TARGET_REGIONS 1
#else
#define QUORVI_TARGET_REGIONS 0
#endif

namespace quorvi {

// The forms, narrowest first: SSE2 (every x86-64 processor), AVX2, AVX-512.
enum class VectorForm { baseline, avx2, avx512 };

struct CpuFeatures {
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vnni = false;
};

inline const CpuFeatures& cpu_features() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if QUORVI_TARGET_REGIONS
    // The queries read a table that the runtime fills in a constructor of its own; a caller in
    // another static initialiser may run before it, so the table is filled here first.
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vnni = __builtin_cpu_supports("avx512vnni");
#endif
    return f;
  }();
  return features;
}

// What a caller's AVX-512 form is compiled with beyond the foundation.
enum class Avx512Needs { foundation, integer_dot_products };

// Whether a processor with features f (this one's by default) runs `form` (an AVX-512 form
// compiled for `needs`).
inline bool runs(VectorForm form, Avx512Needs needs = Avx512Needs::foundation,
                 const CpuFeatures& f = cpu_features()) {
  switch (form) {
    case VectorForm::baseline:
      return true;
    case VectorForm::avx2:
      return f.avx2;
    case VectorForm::avx512:
      return f.avx512f && (needs == Avx512Needs::foundation || (f.avx512bw && f.avx512vnni));
  }
  return false;
}

// The widest form, at most `at_most`, that a processor with features f runs.
inline VectorForm widest_form(VectorForm at_most, Avx512Needs needs = Avx512Needs::foundation,
                              const CpuFeatures& f = cpu_features()) {
  if (at_most == VectorForm::avx512 && runs(VectorForm::avx512, needs, f))
    return VectorForm::avx512;
  if (at_most != VectorForm::baseline && runs(VectorForm::avx2, needs, f)) return VectorForm::avx2;
  return VectorForm::baseline;
}

}  // namespace quorvi
