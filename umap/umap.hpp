#pragma once

// Uniform manifold approximation and projection (McInnes, Healy and Melville, 2018), step by step.
#include "umap/embed.hpp"
#include "umap/find_ab.hpp"
#include "umap/fuzzy_graph.hpp"
#include "umap/neighbours.hpp"
#include "umap/optimize_layout.hpp"
#include "umap/options.hpp"
#include "umap/spectral_init.hpp"
