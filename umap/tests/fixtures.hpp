/*
 * Supplies the umap tests with inputs and expected values: tables read from committed CSV files,
 * seeded random point sets, and a brute-force neighbour search to compare the fast one with.
 * Tables and point sets both hold row-major doubles, so from_table only renames the dimensions.
 * The random builders draw from a Random made from their seed argument, in a fixed order, and
 * changing that order changes the points the tests see.
 */
#pragma once

// Shared builders of the umap tests: committed golden files and small point sets made in code.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "umap/neighbours.hpp"
#include "umap/random.hpp"

namespace umap::testing {

// at does not check its bounds, so callers compare sizes first.
struct Table {
  std::size_t rows = 0, cols = 0;
  std::vector<double> values;  // row-major
  double at(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

// Files must hold numbers only: std::stod throws on a header line.
inline Table read_golden(const std::string& name) {
  const std::string path = std::string(QUORVI_SOURCE_DIR) + "/umap/tests/golden/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  Table table;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string field;
    std::size_t count = 0;
    while (std::getline(fields, field, ',')) {
      table.values.push_back(std::stod(field));
      ++count;
    }
    // The first row sets the column count and later rows must match it, so rows may be incremented
    // only after both checks.
    if (table.rows == 0) table.cols = count;
    if (count != table.cols) throw std::runtime_error(path + ": ragged row");
    ++table.rows;
  }
  return table;
}

struct Points {
  std::size_t n = 0, features = 0;
  std::vector<double> values;
};

inline Points from_table(const Table& t) { return {t.rows, t.cols, t.values}; }

// Counts 0..3 over 21 features from five cluster signatures, as our cohorts look; many rows repeat.
inline Points cohort(std::size_t n, std::uint64_t seed, std::vector<int>* clusters = nullptr) {
  // The rates of all five clusters are drawn before any row, so for one seed a smaller set is a
  // prefix of a larger one: cohort(2, 1) is the first two rows of cohort(3, 1).
  Random random(seed);
  double rates[5][21];
  for (auto& row : rates)
    for (double& r : row) r = random.uniform() < 0.3 ? 0.6 + 0.3 * random.uniform() : 0.05;
  Points p{n, 21, std::vector<double>(n * 21)};
  for (std::size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(random.below(5));
    if (clusters) clusters->push_back(c);
    for (int f = 0; f < 21; ++f) {
      int count = 0;
      // Three trials at the cluster's rate give a count from 0 to 3; at rate 0.05 most counts are
      // 0.
      for (int t = 0; t < 3; ++t) count += random.uniform() < rates[c][f] ? 1 : 0;
      p.values[i * 21 + f] = count;
    }
  }
  return p;
}

// Gaussian blobs around `centres` points spaced `spacing` apart on the first axis.
inline Points blobs(std::size_t per_blob, int centres, double spacing, std::size_t features,
                    std::uint64_t seed) {
  Random random(seed);
  Points p{per_blob * centres, features, {}};
  // Rows are stored blob by blob, so row i belongs to blob i / per_blob; callers depend on this to
  // recover the cluster.
  for (int c = 0; c < centres; ++c)
    for (std::size_t i = 0; i < per_blob; ++i)
      for (std::size_t f = 0; f < features; ++f)
        p.values.push_back(random.normal() + (f == 0 ? c * spacing : 0.0));
  return p;
}

// The neighbour rule by brute force: the point itself, then all others by (distance, index).
inline NeighbourGraph brute_force_neighbours(const Points& p, int k) {
  NeighbourGraph g{p.n, k, {}, {}};
  for (std::size_t i = 0; i < p.n; ++i) {
    std::vector<std::pair<double, std::int32_t>> all;
    for (std::size_t j = 0; j < p.n; ++j) {
      if (j == i) continue;
      double d2 = 0.0;
      for (std::size_t f = 0; f < p.features; ++f) {
        const double d = p.values[i * p.features + f] - p.values[j * p.features + f];
        d2 += d * d;
      }
      all.emplace_back(d2, static_cast<std::int32_t>(j));
    }
    // Pairs compare by squared distance first and by index second, which is the tie rule itself.
    // Sorting the double values before the square root and the narrowing to float keeps rounding
    // from creating new ties.
    std::sort(all.begin(), all.end());
    g.indices.push_back(static_cast<std::int32_t>(i));
    g.distances.push_back(0.0f);
    // The point itself fills the first of k places, leaving k - 1 to read from n - 1 candidates,
    // so k must not exceed n.
    for (int r = 0; r + 1 < k; ++r) {
      g.indices.push_back(all[r].second);
      g.distances.push_back(static_cast<float>(std::sqrt(all[r].first)));
    }
  }
  return g;
}

}  // namespace umap::testing
