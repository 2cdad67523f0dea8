#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "table/labelled_table.hpp"
#include "umap/embed.hpp"

namespace quorvi {

// The seed of every random choice of a generator run; the embedding takes it as its random state.
inline constexpr std::uint64_t seed = 1234;

// Mean position of each cluster that occurs, in order of first appearance.
struct Centroid {
  std::string cluster;
  double u1 = 0.0;
  double u2 = 0.0;
};

// The joined matrix of overall_set (annotation rows removed) reduced to the 21 features, one row
// per sample in column order.
LabelledTable reduce_joined_matrix(const LabelledTable& overall_set);

// Two coordinates per row of a reduced feature table, row-major, from the embedding with the
// fixed parameters of a run. step_done: as umap::embed's.
std::vector<float> embed_reduced_features(const LabelledTable& reduced,
                                          const umap::StepDone& step_done = {});

// The coordinates table (U1, U2, sample, cluster, distance_from_centroid, num_std) from the
// embedding of the reduced rows, with the cluster of each sample taken from overall_set. Prints
// the two renderings "u:" and extends the classification table by U1 and U2 (its row-label column
// becomes "sample"); a classified sample without coordinates is an error.
LabelledTable attach_umap_coords(const LabelledTable& overall_set, const LabelledTable& reduced,
                                 const std::vector<float>& embedding, LabelledTable& classification,
                                 std::ostream& out);

// The whole coordinates step: reduction, embedding and attach_umap_coords, with the rendering of
// the reduced table printed after "reduced_df:".
LabelledTable add_umap_coords_to_df(const LabelledTable& overall_set, LabelledTable& classification,
                                    std::ostream& out);

std::vector<Centroid> compute_centroids(const LabelledTable& coordinates);

// Adds distance_from_centroid and num_std (the distance over the population standard deviation
// of the distances in the same cluster); samples without a cluster keep missing cells.
LabelledTable get_umap_distances(LabelledTable coordinates, const std::vector<Centroid>& centroids);

// The scatter figure of the coordinates as compact JSON text: one trace per cluster C1 to C5 for
// the first cohort, or two per cluster (first, then second at lower opacity) with a second one.
// The samples lists say which coordinate rows belong to a cohort; cohort names are the arguments
// as given, the second one losing a trailing "2" in its legend name.
std::string create_umap_fig(const std::vector<std::string>& samples1, const LabelledTable& u1,
                            const std::string& cohort1);
std::string create_umap_fig(const std::vector<std::string>& samples1, const LabelledTable& u1,
                            const std::string& cohort1, const std::vector<std::string>& samples2,
                            const LabelledTable& u2, const std::string& cohort2);

}  // namespace quorvi
