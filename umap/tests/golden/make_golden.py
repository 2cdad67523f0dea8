#!/usr/bin/python3
"""Writes the small data sets of the umap tests and what the reference implementation computes for
them. Run with Debian's python3 and umap-learn 0.5.3 from the repository root:

    /usr/bin/python3 umap/tests/golden/make_golden.py

Files (all comma-separated, no header):
  blobs.csv               60 x 5 continuous points (three Gaussian blobs, float32 values)
  blobs_knn_indices.csv   the reference's 15 nearest neighbours (its small-data path:
  blobs_knn_distances.csv   pairwise_distances + fast_knn_indices); no distance ties in this set
  blobs_graph.csv         i,j,weight of the reference's fuzzy_simplicial_set on it
  cohort.csv              300 x 21 small-integer points from five signatures, many duplicates
  cohort_knn_indices.csv  15 nearest neighbours, the point itself first, then by (distance, index);
  cohort_knn_distances.csv  the reference breaks ties arbitrarily, so this order is ours, with the
                            reference's distances
  cohort_graph.csv        i,j,weight of the reference's fuzzy_simplicial_set given those neighbours
  cohort_spectral.csv     component label, then the reference's spectral_layout of that graph
                          after dropping the edges below max / 500, as its
                          simplicial_set_embedding does
  curve_parameters.csv    spread,min_dist,a,b from the reference's find_ab_params
"""
import os

import numpy as np
import scipy.sparse
from sklearn.metrics import pairwise_distances
from umap.spectral import spectral_layout
from umap.umap_ import find_ab_params, fuzzy_simplicial_set
from umap.utils import fast_knn_indices

HERE = os.path.dirname(os.path.abspath(__file__))
K = 15


def write(name, rows, fmt):
    with open(os.path.join(HERE, name), "w") as out:
        for row in rows:
            out.write(",".join(fmt(v) for v in row) + "\n")


def f32(v):
    return repr(float(np.float32(v)))


def write_graph(name, graph):
    graph = graph.tocsr()
    graph.sort_indices()
    coo = graph.tocoo()
    rows = [(str(i), str(j), f32(w)) for i, j, w in zip(coo.row, coo.col, coo.data)]
    write(name, rows, str)


def blobs(rng):
    centres = rng.normal(scale=3.0, size=(3, 5))
    points = np.vstack([c + rng.normal(size=(20, 5)) for c in centres])
    return points.astype(np.float32)


def cohort(rng, n):
    # Five signatures: per cluster, a rate for each of 21 features; values are counts 0..3.
    rates = np.where(rng.random((5, 21)) < 0.3, 0.6 + 0.3 * rng.random((5, 21)), 0.05)
    cluster = rng.integers(0, 5, size=n)
    return rng.binomial(3, rates[cluster]).astype(np.float32)


def ordered_neighbours(points):
    dmat = pairwise_distances(points)
    n = points.shape[0]
    indices = np.empty((n, K), dtype=np.int64)
    for i in range(n):
        d = dmat[i].copy()
        order = np.lexsort((np.arange(n), d))
        order = order[order != i]
        indices[i, 0] = i
        indices[i, 1:] = order[: K - 1]
    distances = dmat[np.arange(n)[:, None], indices].astype(np.float32)
    distances[:, 0] = 0.0
    return indices, distances


def main():
    rng = np.random.default_rng(20240611)
    state = np.random.RandomState(1234)

    x = blobs(rng)
    write("blobs.csv", x, f32)
    dmat = pairwise_distances(x)
    indices = fast_knn_indices(dmat, K)
    distances = dmat[np.arange(x.shape[0])[:, None], indices]
    assert all(indices[i, 0] == i for i in range(x.shape[0]))
    write("blobs_knn_indices.csv", indices, str)
    write("blobs_knn_distances.csv", distances, f32)
    graph, _, _ = fuzzy_simplicial_set(dmat, K, state, "precomputed")
    write_graph("blobs_graph.csv", graph)

    c = cohort(rng, 300)
    write("cohort.csv", c, lambda v: str(int(v)))
    indices, distances = ordered_neighbours(c)
    write("cohort_knn_indices.csv", indices, str)
    write("cohort_knn_distances.csv", distances, f32)
    graph, _, _ = fuzzy_simplicial_set(c, K, state, "euclidean", knn_indices=indices,
                                       knn_dists=distances)
    write_graph("cohort_graph.csv", graph)
    graph = graph.tocoo()
    graph.sum_duplicates()
    graph.data[graph.data < graph.data.max() / 500.0] = 0.0
    graph.eliminate_zeros()
    _, labels = scipy.sparse.csgraph.connected_components(graph)
    layout = spectral_layout(c, graph, 2, state)
    write("cohort_spectral.csv", np.column_stack([labels, layout]),
          lambda v: repr(float(v)))

    rows = []
    for spread, min_dist in [(1.0, 0.1), (1.0, 0.5), (2.0, 0.1), (1.0, 0.0)]:
        a, b = find_ab_params(spread, min_dist)
        rows.append((spread, min_dist, a, b))
    write("curve_parameters.csv", rows, lambda v: repr(float(v)))


if __name__ == "__main__":
    main()
