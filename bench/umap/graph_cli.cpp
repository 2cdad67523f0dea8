// Experiments on the neighbour graph, for the comparison script (not part of the programs): embeds
// a headerless comma-separated table of numbers as umap::embed does, step by step, but with the
// 15-neighbour lists chosen by RULE, to measure how the choice among points tied at the 15th
// distance shapes the embedding.
//   umap_graph_cli RULE INPUT OUTPUT SEED [LISTS_OUT]
// RULE:
//   index        the library's lists (ties by the lower index); the output equals umap::embed's;
//   permutation  ties by one random order of all points (from SEED), the same for every point;
//   pair         ties by a hash of (SEED, point, candidate): each point its own random order;
//   symmetric    ties by a hash of (SEED, the pair unordered): two points tied in each other's
//                lists rank each other alike;
//   mutual       first the tied candidates whose own 15th distance reaches the point, then pair;
//   centroid     first the tied candidates nearest the mean of the point and its strictly nearer
//                neighbours, then pair;
//   file:PATH    lists read from PATH (15 indices a line, the point itself among them), distances
//                recomputed.
// With LISTS_OUT it writes the lists it used (the point itself first), as umap_embed_cli
// --neighbours does. Prints "seconds <wall time of the steps after the search>" and "ties ..." (how
// many points had a tie at the 15th distance, and how many of them needed the full scan).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "umap/random.hpp"
#include "umap/umap.hpp"

namespace {

constexpr int kNeighbours = 15;
// Candidates searched per point before a full scan: enough to close the tied group of nearly
// every point of our cohorts.
constexpr int kWide = 160;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Table {
  std::vector<double> points;
  std::size_t n = 0, d = 0;
};

Table read_table(const char* path) {
  std::ifstream in(path);
  if (!in) throw quorvi::Error(std::string("cannot open ") + path);
  Table t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string field;
    std::size_t count = 0;
    while (std::getline(fields, field, ',')) {
      t.points.push_back(std::stod(field));
      ++count;
    }
    if (t.n == 0) t.d = count;
    if (count != t.d) throw quorvi::Error(std::string(path) + ": ragged line");
    ++t.n;
  }
  return t;
}

float distance(const Table& t, std::size_t i, std::size_t j) {
  double s2 = 0.0;
  for (std::size_t f = 0; f < t.d; ++f) {
    const double v = t.points[i * t.d + f] - t.points[j * t.d + f];
    s2 += v * v;
  }
  return static_cast<float>(std::sqrt(s2));
}

// The library's lists, with the points tied at the 15th distance chosen by `key(point, candidate)`
// (lower first) in place of the lower index.
template <typename Key>
umap::NeighbourGraph retie(const Table& t, const umap::Options& options, Key key, std::size_t& tied,
                           std::size_t& scanned) {
  const int wide = static_cast<int>(std::min<std::size_t>(kWide, t.n));
  const umap::NeighbourGraph g = umap::find_neighbours(t.points, t.n, t.d, wide, options);
  umap::NeighbourGraph out;
  out.n_points = t.n;
  out.k = kNeighbours;
  out.indices.resize(t.n * kNeighbours);
  out.distances.resize(t.n * kNeighbours);
  std::vector<std::int32_t> group;
  for (std::size_t i = 0; i < t.n; ++i) {
    const std::int32_t* idx = g.indices.data() + i * wide;
    const float* dist = g.distances.data() + i * wide;
    const float edge = dist[kNeighbours - 1];
    int closer = 1;  // the point itself, then those strictly nearer than the 15th distance
    while (closer < kNeighbours && dist[closer] < edge) ++closer;
    group.clear();
    if (dist[wide - 1] > edge || wide == static_cast<int>(t.n)) {
      for (int m = closer; m < wide && dist[m] == edge; ++m)
        if (idx[m] != static_cast<std::int32_t>(i)) group.push_back(idx[m]);
    } else {
      ++scanned;
      for (std::size_t j = 0; j < t.n; ++j)
        if (j != i && distance(t, i, j) == edge) group.push_back(static_cast<std::int32_t>(j));
    }
    if (group.size() > std::size_t(kNeighbours - closer)) ++tied;
    std::sort(group.begin(), group.end(), [&](std::int32_t a, std::int32_t b) {
      const std::uint64_t ka = key(i, a), kb = key(i, b);
      return ka < kb || (ka == kb && a < b);
    });
    for (int m = 0; m < kNeighbours; ++m) {
      out.indices[i * kNeighbours + m] = m < closer ? idx[m] : group[m - closer];
      out.distances[i * kNeighbours + m] = m < closer ? dist[m] : edge;
    }
  }
  return out;
}

umap::NeighbourGraph read_lists(const Table& t, const std::string& path) {
  std::ifstream in(path);
  if (!in) throw quorvi::Error("cannot open " + path);
  umap::NeighbourGraph g;
  g.n_points = t.n;
  g.k = kNeighbours;
  g.indices.reserve(t.n * kNeighbours);
  std::string line;
  for (std::size_t i = 0; i < t.n; ++i) {
    if (!std::getline(in, line)) throw quorvi::Error(path + ": too few lines");
    std::stringstream fields(line);
    std::string field;
    std::vector<std::pair<float, std::int32_t>> row{{0.0f, static_cast<std::int32_t>(i)}};
    while (std::getline(fields, field, ',')) {
      const std::int32_t j = std::stoi(field);
      if (j != static_cast<std::int32_t>(i)) row.push_back({distance(t, i, j), j});
    }
    if (row.size() < kNeighbours) throw quorvi::Error(path + ": short line " + std::to_string(i));
    std::stable_sort(row.begin() + 1, row.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int m = 0; m < kNeighbours; ++m) {
      g.indices.push_back(row[m].second);
      g.distances.push_back(row[m].first);
    }
  }
  return g;
}

// umap::embed after its search (embed.cpp), from the same stage seeds.
std::vector<float> embed_from(const umap::NeighbourGraph& neighbours, const Table& t,
                              const umap::Options& options) {
  const int dim = options.n_components;
  const int n_epochs = umap::choose_num_epochs(options.n_epochs, t.n);
  const umap::FuzzyGraph full = umap::fuzzy_graph(neighbours, options.n_threads);
  const float top = *std::max_element(full.weights.begin(), full.weights.end());
  const float threshold = static_cast<float>(static_cast<double>(top) / n_epochs);
  umap::FuzzyGraph graph;
  graph.n_vertices = full.n_vertices;
  graph.row_start.assign(full.n_vertices + 1, 0);
  for (std::size_t i = 0; i < full.n_vertices; ++i) {
    for (std::size_t e = full.row_start[i]; e < full.row_start[i + 1]; ++e)
      if (!(full.weights[e] < threshold)) {
        graph.columns.push_back(full.columns[e]);
        graph.weights.push_back(full.weights[e]);
      }
    graph.row_start[i + 1] = graph.columns.size();
  }
  const std::vector<double> init = umap::spectral_init(
      graph, t.points, t.d, dim, umap::Random::stage_seed(options.random_state, 2));
  double largest = 0.0;
  for (const double v : init) largest = std::max(largest, std::fabs(v));
  const double expansion = largest > 0.0 ? 10.0 / largest : 1.0;
  std::vector<float> embedding(t.n * dim);
  umap::Random noise(umap::Random::stage_seed(options.random_state, 3));
  for (std::size_t i = 0; i < embedding.size(); ++i)
    embedding[i] =
        static_cast<float>(init[i] * expansion) + static_cast<float>(noise.normal() * 0.0001);
  for (int c = 0; c < dim; ++c) {
    float low = embedding[c], high = embedding[c];
    for (std::size_t i = 0; i < t.n; ++i) {
      low = std::min(low, embedding[i * dim + c]);
      high = std::max(high, embedding[i * dim + c]);
    }
    const float range = high - low;
    for (std::size_t i = 0; i < t.n; ++i) {
      float& v = embedding[i * dim + c];
      v = range > 0.0f ? 10.0f * (v - low) / range : 0.0f;
    }
  }
  const umap::CurveParameters curve = umap::find_ab(options.spread, options.min_dist);
  umap::LayoutParameters layout;
  layout.a = curve.a;
  layout.b = curve.b;
  layout.repulsion_strength = options.repulsion_strength;
  layout.initial_alpha = options.learning_rate;
  layout.negative_sample_rate = options.negative_sample_rate;
  layout.n_epochs = n_epochs;
  layout.seed = umap::Random::stage_seed(options.random_state, 4);
  umap::optimize_layout(embedding, dim, graph, layout);
  return embedding;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::cerr << "usage: umap_graph_cli index|permutation|pair|symmetric|file:PATH INPUT OUTPUT "
                 "SEED "
                 "[LISTS_OUT]\n";
    return 2;
  }
  try {
    const std::string rule = argv[1];
    const Table t = read_table(argv[2]);
    umap::Options options;
    options.random_state = std::strtoull(argv[4], nullptr, 10);
    if (t.n <= kNeighbours) throw quorvi::Error("needs more than 15 points");
    const std::uint64_t salt = mix(options.random_state ^ 0x5eed5eed5eed5eedULL);
    std::size_t tied = 0, scanned = 0;
    umap::NeighbourGraph g;
    if (rule == "index") {
      g = umap::find_neighbours(t.points, t.n, t.d, kNeighbours, options);
    } else if (rule == "permutation") {
      std::vector<std::uint64_t> rank(t.n);
      for (std::size_t j = 0; j < t.n; ++j) rank[j] = mix(salt + j);
      g = retie(
          t, options, [&](std::size_t, std::int32_t j) { return rank[j]; }, tied, scanned);
    } else if (rule == "pair") {
      g = retie(
          t, options,
          [&](std::size_t i, std::int32_t j) { return mix(salt + mix(i * 0x100000001ULL + j)); },
          tied, scanned);
    } else if (rule == "symmetric") {
      g = retie(
          t, options,
          [&](std::size_t i, std::int32_t j) {
            const std::uint64_t a = std::min<std::uint64_t>(i, j),
                                b = std::max<std::uint64_t>(i, j);
            return mix(salt + mix(a * 0x100000001ULL + b));
          },
          tied, scanned);
    } else if (rule == "mutual" || rule == "centroid") {
      // mutual: first the tied candidates whose own 15th distance reaches the point, so that the
      // edge can be chosen from both ends; centroid: first those nearest the mean of the point and
      // its strictly nearer neighbours. Then the pair hash.
      const umap::NeighbourGraph base =
          umap::find_neighbours(t.points, t.n, t.d, kNeighbours, options);
      std::vector<float> edge(t.n);
      std::vector<double> centre(t.n * t.d, 0.0);
      for (std::size_t i = 0; i < t.n; ++i) {
        edge[i] = base.distances[i * kNeighbours + kNeighbours - 1];
        int count = 0;
        for (int m = 0; m < kNeighbours && base.distances[i * kNeighbours + m] < edge[i];
             ++m, ++count)
          for (std::size_t f = 0; f < t.d; ++f)
            centre[i * t.d + f] +=
                t.points[std::size_t(base.indices[i * kNeighbours + m]) * t.d + f];
        for (std::size_t f = 0; f < t.d; ++f) centre[i * t.d + f] /= count;
      }
      const bool mutual = rule == "mutual";
      g = retie(
          t, options,
          [&](std::size_t i, std::int32_t j) {
            const std::uint64_t h = mix(salt + mix(i * 0x100000001ULL + j));
            if (mutual) return (edge[j] >= edge[i] ? 0 : std::uint64_t{1} << 63) | (h >> 1);
            double s2 = 0.0;
            for (std::size_t f = 0; f < t.d; ++f) {
              const double v = t.points[std::size_t(j) * t.d + f] - centre[i * t.d + f];
              s2 += v * v;
            }
            return (static_cast<std::uint64_t>(std::llround(s2 * 1e6)) << 20) | (h & 0xfffff);
          },
          tied, scanned);
    } else if (rule.rfind("file:", 0) == 0) {
      g = read_lists(t, rule.substr(5));
    } else {
      throw quorvi::Error("unknown rule " + rule);
    }
    if (argc > 5) {
      std::ofstream lists(argv[5]);
      for (std::size_t i = 0; i < t.n; ++i)
        for (int m = 0; m < kNeighbours; ++m)
          lists << g.indices[i * kNeighbours + m] << (m + 1 == kNeighbours ? '\n' : ',');
      if (!lists) throw quorvi::Error(std::string("cannot write ") + argv[5]);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> coords = embed_from(g, t, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* out = std::fopen(argv[3], "w");
    if (!out) throw quorvi::Error(std::string("cannot write ") + argv[3]);
    for (std::size_t i = 0; i < t.n; ++i)
      std::fprintf(out, "%.9g,%.9g\n", coords[i * 2], coords[i * 2 + 1]);
    std::fclose(out);
    std::printf("ties %zu scanned %zu\nseconds %g\n", tied, scanned, seconds);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
