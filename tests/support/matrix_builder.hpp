#pragma once

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format_data.hpp"
#include "table/labelled_table.hpp"

namespace quorvi::testing_support {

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
