#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "umap/fuzzy_graph.hpp"

namespace umap {

// Connected components, numbered in order of their lowest vertex.
struct Components {
  int count = 0;
  std::vector<int> labels;
};

Components connected_components(const FuzzyGraph& graph);

// The eigenvectors of the symmetric normalised Laplacian I - D^-1/2 W D^-1/2 of a connected graph
// for its 2nd to (dim+1)th smallest eigenvalues, as n x dim row-major values; each vector has unit
// length and the sign that makes its largest entry (the first, among equals) positive. Small graphs
// are solved densely; larger ones with Spectra's Lanczos solver on I + D^-1/2 W D^-1/2, whose
// largest eigenvalues are those. Returns false if the solver does not converge.
bool laplacian_eigenvectors(const FuzzyGraph& graph, int dim, std::vector<double>& out);

// The reference's spectral_layout: a connected graph is laid out by the eigenvectors above; a graph
// of several components gets one point per component (the corners of a cross for up to 2 dim
// components, else a spectral layout of the components' centroids in the input space), and each
// component is laid out around its point within half the distance to the nearest other one.
// Components too small for a spectral layout, and any where the solver fails, are placed by
// uniform draws from `seed`. Returns n x dim row-major values.
std::vector<double> spectral_init(const FuzzyGraph& graph, const std::vector<double>& points,
                                  std::size_t n_features, int dim, std::uint64_t seed);

}  // namespace umap
