#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "umap/options.hpp"

namespace umap {

// Embeds points (row-major n_points x n_features values) and returns row-major
// n_points x n_components single-precision coordinates, in the order of the input rows.
// The steps, each in its own header: find_neighbours, fuzzy_graph, spectral_init, find_ab,
// optimize_layout. Throws quorvi::Error on malformed input or options.
// step_done, if given, is called as each step ends with the step's name ("neighbours", "fuzzy
// graph", "initialisation", "descent"), so that a benchmark can time the steps of one call.
using StepDone = std::function<void(const char* step)>;
std::vector<float> embed(const std::vector<double>& points, std::size_t n_points,
                         std::size_t n_features, const Options& options = {},
                         const StepDone& step_done = {});

// The number of epochs that n_epochs = 0 stands for, as the reference chooses it.
int choose_num_epochs(int n_epochs, std::size_t n_points);

}  // namespace umap
