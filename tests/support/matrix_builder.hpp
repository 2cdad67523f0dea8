#pragma once

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format_data.hpp"
#include "table/labelled_table.hpp"

namespace quorvi::testing_support {

// The error for a matrix without any required label, after its source: the first 60 labels are
// named, by the reduced feature that needs them, and the rest counted.
inline const std::string kLacksEveryLabel =
    "the alteration matrix lacks 158 labels: SV.BCL6, BCL6 (for BCL6_ALT); NOTCH2, SPEN, DTX1 "
    "(for NOTCH2_vec); MYD88.OTHER, TNFAIP3, TNIP1, BCL10, NFKBIE (for M88O_vec); UBE2A, TMEM30A, "
    "ZEB2, GNAI2, X5P.AMP, POU2F2, IKZF3, X3Q28.DEL, EBF1, LYN, BCL7A, CXCR4, CCDC27, TUBGCP5, "
    "SMG7, RHOA, BTG2 (for C1_vec4); CD70, FAS, CD58, B2M, FADD, HLA.B (for CD70_vec); TP53, "
    "X17P.DEL (for TP53_biallelic); X21Q.AMP (for X21Q_AMP); X11Q.AMP, X6P.AMP, X11P.AMP, "
    "X6Q.DEL, X7P.AMP, X13Q.AMP, X7Q.AMP, X3Q.AMP, X18P.AMP, X3P.AMP, X19Q.AMP, X9Q.AMP, "
    "X12P.AMP, X12Q.AMP (for Sum_C2_ARM); X1P36.11.DEL, X1P31.1.DEL, X1P13.1.DEL, X2Q22.2.DEL, "
    "X16Q12.1.DEL, X14Q32.31.DEL, X1P36.32.DEL, X15Q15.3.DEL, X4Q21.22.DEL, X9P21.3.DEL (for "
    "Sum_C2_FOCAL) and 98 more";

// A features-by-samples alteration matrix holding every required label (all states 0) and the
// given extra features, with the given states set.
struct MatrixBuilder {
  std::vector<std::string> samples;
  std::map<std::string, std::vector<double>> states;  // feature label -> one state per sample
  std::vector<std::string> extra_features;

  LabelledTable build() const {
    std::vector<std::string> features = required_labels();
    features.insert(features.end(), extra_features.begin(), extra_features.end());
    LabelledTable matrix(features, samples);
    matrix.set_index_name("gene");
    matrix.set_source("'matrix.tsv'");
    for (std::size_t r = 0; r < matrix.rows(); ++r) {
      auto it = states.find(matrix.row_labels()[r]);
      for (std::size_t c = 0; c < matrix.columns(); ++c) {
        matrix.set_number(r, c, it == states.end() ? 0.0 : it->second.at(c));
      }
    }
    return matrix;
  }
};

// A features-by-samples matrix of the given size, samples S0, S1, ..., with states 0 to 2 drawn
// from a fixed seed.
inline LabelledTable random_matrix(std::size_t samples, unsigned seed) {
  MatrixBuilder builder;
  std::mt19937_64 engine(seed);
  for (std::size_t s = 0; s < samples; ++s) builder.samples.push_back("S" + std::to_string(s));
  for (const std::string& label : required_labels()) {
    std::vector<double>& states = builder.states[label];
    for (std::size_t s = 0; s < samples; ++s) states.push_back(static_cast<double>(engine() % 3));
  }
  return builder.build();
}

}  // namespace quorvi::testing_support
