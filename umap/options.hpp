#pragma once

#include <cstdint>

namespace umap {

// Settings of one embedding. Defaults are those of the published method's reference implementation,
// so that a caller who names only n_components, n_neighbors, min_dist and random_state gets what
// the reference would give for the same call.
struct Options {
  // Dimensions of the output space.
  int n_components = 2;
  // Size of each point's neighbourhood, the point itself included. Larger values keep more of the
  // global structure and blur local detail; each point's fuzzy set is calibrated to have log2 of
  // this many members. With fewer points than this, n_points - 1 is used.
  int n_neighbors = 15;
  // Smallest distance at which embedded points stop attracting each other fully. Larger values
  // spread clusters out; must not exceed spread. Together with spread it fixes a and b.
  double min_dist = 0.1;
  // Scale of the embedded distances: larger values give a more spread-out layout.
  double spread = 1.0;
  // Seed of every random draw (initialisation noise, fallbacks, negative sampling). The same seed
  // gives bit-identical output.
  std::uint64_t random_state = 1234;
  // Passes of stochastic gradient descent. 0: the reference's choice, 500 up to 10,000 points and
  // 200 above. Larger values converge further and take proportionally longer; the weakest edges
  // (weight below the largest weight / n_epochs) are dropped, so larger values also keep more
  // edges.
  int n_epochs = 0;
  // Worker threads for the neighbour search and the smoothing. Results are bit-identical whatever
  // this is: work is split over independent rows and the descent itself runs in a fixed serial
  // order.
  int n_threads = 1;

  // Step size of the first epoch; it decays linearly to 0 over the epochs. Larger values move
  // points further per update and can overshoot.
  double learning_rate = 1.0;
  // Negative samples drawn per positive (edge) sample. Larger values push unrelated points further
  // apart and cost proportionally more time in the descent.
  int negative_sample_rate = 5;
  // Weight of the repulsive force relative to the attractive one. Larger values separate clusters
  // more.
  double repulsion_strength = 1.0;
};

}  // namespace umap
