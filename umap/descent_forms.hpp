#pragma once

// The vector forms of the descent, each in a file of its own (descent_avx2.cpp,
// descent_avx512.cpp), compiled where target regions are (see common/cpu_features.hpp). Each
// gives optimize_layout's coordinates to the bit; optimize_layout calls them.

#include <vector>

#include "umap/fuzzy_graph.hpp"
#include "umap/optimize_layout.hpp"

namespace umap::detail {

void descend_avx2(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                  const LayoutParameters& parameters);
void descend_avx512(std::vector<float>& embedding, int dim, const FuzzyGraph& graph,
                    const LayoutParameters& parameters);

}  // namespace umap::detail
