#pragma once

#include <string_view>

// Processor-specific code follows one convention throughout:
// - each vector form is a namespace of its own, compiled between QUORVI_TARGET_BEGIN("features")
//   and QUORVI_TARGET_END inside `#if QUORVI_TARGET_REGIONS`, so that any other compiler or
//   processor builds the portable (scalar) form alone; the arithmetic is written once (a template
//   or an included .inc), so that every form does the same IEEE operations in the same order and
//   the forms differ in speed only;
// - the form that runs is chosen here, once, by vector_form: the widest this processor runs, or
//   the one that the environment variable QUORVI_VECTOR_FORM names. A step that has no form as
//   wide as the one chosen runs its widest (widest_up_to).
// Target regions and the processor queries are GCC's and clang's on x86-64; elsewhere only the
// scalar form is compiled, and it is the only one that the processor is said to run.

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVI_TARGET_REGIONS 1
#else
#define QUORVI_TARGET_REGIONS 0
#endif

// A region of code compiled for the named features (as GCC's and clang's target attribute takes
// them): GCC's push_options and target pragmas, or clang's attribute push, which applies the
// target to every function declared in the region.
#define QUORVI_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUORVI_TARGET_BEGIN(features) \
  QUORVI_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define QUORVI_TARGET_END QUORVI_PRAGMA(clang attribute pop)
#else
#define QUORVI_TARGET_BEGIN(features) \
  QUORVI_PRAGMA(GCC push_options) QUORVI_PRAGMA(GCC target(features))
#define QUORVI_TARGET_END QUORVI_PRAGMA(GCC pop_options)
#endif

namespace quorvi {

// The forms, narrowest first. scalar: portable C++, the reference that every machine runs. avx2:
// AVX2 (x86-64 since 2013). avx512: AVX-512 F, BW and VNNI (x86-64 since 2019); every AVX-512 form
// is compiled for these or fewer.
enum class VectorForm { scalar, avx2, avx512 };

inline constexpr VectorForm kVectorForms[] = {VectorForm::scalar, VectorForm::avx2,
                                              VectorForm::avx512};

// "scalar", "avx2" or "avx512", as QUORVI_VECTOR_FORM takes them.
std::string_view form_name(VectorForm form);

struct CpuFeatures {
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vnni = false;
  // The SHA-256 instructions with the SSSE3 and SSE4.1 shuffles that go with them.
  bool sha = false;
};

// This processor's features, asked for once; all false where no target regions are compiled, so
// that a build without vector forms chooses as a processor without them would.
const CpuFeatures& cpu_features();

// Whether a processor with features f (this one's by default) runs `form`.
bool runs(VectorForm form, const CpuFeatures& f = cpu_features());

// The form that `setting` (QUORVI_VECTOR_FORM's value, or null where it is unset or empty) asks
// for on a processor with features f: the widest it runs when unset. A value that is not a form's
// name, or names a form that the processor lacks, is an error.
VectorForm choose_vector_form(const char* setting, const CpuFeatures& f = cpu_features());

// The form that every step runs in this process, chosen once from QUORVI_VECTOR_FORM and this
// processor (see choose_vector_form).
VectorForm vector_form();

// The widest of a step's forms, from scalar up to `widest_compiled`, that is at most `form`.
constexpr VectorForm widest_up_to(VectorForm form, VectorForm widest_compiled) {
  return form < widest_compiled ? form : widest_compiled;
}

// Refuses `form` where it does not run: "<where>: the <form> form was asked for, but this build or
// processor lacks it". For the entry points that take a form from their caller.
void require_runs(VectorForm form, std::string_view where);

}  // namespace quorvi
