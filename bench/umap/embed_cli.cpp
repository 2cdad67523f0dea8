// Embeds a headerless comma-separated table of numbers and writes the coordinates the same way, for
// the comparison script. Usage: umap_embed_cli INPUT OUTPUT [N_THREADS [SEED]]
// Prints "seconds <wall time of embed()>" on standard output.
// With --neighbours as the first argument it writes the 15-neighbour lists instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "umap/umap.hpp"

// Parses the table into one row-major vector, finding its row and column counts on the way, then
// passes it either to the neighbour search or to the full embedding. Both modes share the parser
// and the options, so thread count and seed are read alike. The exit status is 2 for a wrong
// number of arguments, 1 for a caught exception, whose message goes to standard error, and 0
// otherwise.
int main(int argc, char** argv) {
  const bool neighbours_only = argc > 1 && std::string(argv[1]) == "--neighbours";
  // Dropping the flag puts INPUT at argv[1] in both modes, so the count check and later indices
  // need no second form.
  if (neighbours_only) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: umap_embed_cli INPUT OUTPUT [N_THREADS [SEED]]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw quorvi::Error(std::string("cannot open ") + argv[1]);
    std::vector<double> points;
    std::size_t n_points = 0, n_features = 0;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::stringstream fields(line);
      std::string field;
      std::size_t count = 0;
      while (std::getline(fields, field, ',')) {
        points.push_back(std::stod(field));
        ++count;
      }
      // The first row sets the width; later rows must match it, or row i would no longer start at
      // i * n_features.
      if (n_points == 0) n_features = count;
      if (count != n_features)
        throw quorvi::Error(std::string(argv[1]) + ":" + std::to_string(n_points + 1) + ": " +
                            std::to_string(count) + " fields, expected " +
                            std::to_string(n_features));
      ++n_points;
    }
    umap::Options options;
    if (argc > 3) options.n_threads = std::atoi(argv[3]);
    if (argc > 4) options.random_state = std::strtoull(argv[4], nullptr, 10);
    if (neighbours_only) {
      const umap::NeighbourGraph g =
          umap::find_neighbours(points, n_points, n_features, 15, options);
      std::ofstream out(argv[2]);
      for (std::size_t i = 0; i < n_points; ++i)
        for (int j = 0; j < 15; ++j) out << g.indices[i * 15 + j] << (j == 14 ? '\n' : ',');
      // Closing flushes the buffer, so the check after it also catches a late write failure, as
      // well as a file that never opened.
      out.close();
      if (!out) throw quorvi::Error(std::string("cannot write ") + argv[2]);
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> coords = umap::embed(points, n_points, n_features, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream out(argv[2]);
    if (!out) throw quorvi::Error(std::string("cannot open ") + argv[2] + " for writing");
    char buffer[64];
    for (std::size_t i = 0; i < n_points; ++i) {
      for (int c = 0; c < options.n_components; ++c) {
        // Nine significant digits are enough to read back the same float.
        std::snprintf(buffer, sizeof buffer, "%.9g", coords[i * options.n_components + c]);
        out << (c ? "," : "") << buffer;
      }
      out << '\n';
    }
    out.close();
    if (!out) throw quorvi::Error(std::string("cannot write ") + argv[2]);
    std::cout << "seconds " << seconds << "\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
