#include "common/cpu_features.hpp"

#if QUORVI_TARGET_REGIONS
#include <cpuid.h>
#endif

#include <cstdlib>
#include <string>

#include "common/error.hpp"
#include "common/where.hpp"

namespace quorvi {

std::string_view form_name(VectorForm form) {
  switch (form) {
    case VectorForm::scalar:
      return "scalar";
    case VectorForm::avx2:
      return "avx2";
    case VectorForm::avx512:
      return "avx512";
  }
  return "scalar";
}

const CpuFeatures& cpu_features() {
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
    // Not every compiler's __builtin_cpu_supports knows "sha", so the bits are read directly:
    // leaf 1 ECX holds SSSE3 (bit 9) and SSE4.1 (bit 19), leaf 7 EBX holds SHA (bit 29).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool shuffles =
        __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx >> 9 & 1) && (ecx >> 19 & 1);
    f.sha = shuffles && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx >> 29 & 1);
#endif
    return f;
  }();
  return features;
}

bool runs(VectorForm form, const CpuFeatures& f) {
  switch (form) {
    case VectorForm::scalar:
      return true;
    case VectorForm::avx2:
      return f.avx2;
    case VectorForm::avx512:
      return f.avx2 && f.avx512f && f.avx512bw && f.avx512vnni;
  }
  return false;
}

VectorForm choose_vector_form(const char* setting, const CpuFeatures& f) {
  constexpr std::string_view kPlace = "environment variable QUORVI_VECTOR_FORM";
  if (setting == nullptr || *setting == '\0') {
    VectorForm widest = VectorForm::scalar;
    for (const VectorForm form : kVectorForms)
      if (runs(form, f)) widest = form;
    return widest;
  }
  for (const VectorForm form : kVectorForms) {
    if (form_name(form) != setting) continue;
    if (runs(form, f)) return form;
    std::string can;
    for (const VectorForm other : kVectorForms)
      if (runs(other, f)) can += (can.empty() ? "" : ", ") + std::string(form_name(other));
    throw Error(where_what(
        kPlace, quoted_excerpt(setting) +
                    " is not a form this build runs on this processor (it runs " + can + ")"));
  }
  throw Error(where_what(
      kPlace, quoted_excerpt(setting) + " is not a vector form (scalar, avx2 or avx512)"));
}

VectorForm vector_form() {
  // Read once: every step of a run computes in the same form.
  static const VectorForm form = choose_vector_form(std::getenv("QUORVI_VECTOR_FORM"));
  return form;
}

void require_runs(VectorForm form, std::string_view where) {
  if (!runs(form))
    throw Error(where_what(where, "the " + std::string(form_name(form)) +
                                      " form was asked for, but this build or processor lacks it"));
}

}  // namespace quorvi
