/*
 * Turns an alteration matrix into a two-dimensional map of its samples and draws that map as a
 * scatter figure. The matrix is reduced to one feature row per sample, embedded as a flat list of
 * floats, and joined by position with the matrix's cluster row. Centroids and distances are then
 * derived from the resulting table, and its coordinates are copied into the classification table
 * by sample name. add_umap_coords_to_df runs these steps in order; a caller running them singly
 * must keep the reduced table and its embedding together. The figure functions need only a
 * finished coordinates table and the sample lists.
 */
#include "umap_utils.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cohorts.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "figure/figure.hpp"
#include "format_data.hpp"
#include "table/render.hpp"
#include "umap/umap.hpp"

namespace quorvi {

namespace {

// The cluster of a coordinates-table row as a key; a number (a table written with cluster
// numbers) keys by its written form so that it still groups, although no colour matches it.
std::optional<std::string> cluster_key(const LabelledTable& table, std::size_t row,
                                       std::size_t column) {
  // A missing cell leaves the switch and yields no key, which both callers take as a row to skip:
  // it moves no centroid and gets no distance.
  switch (table.kind(row, column)) {
    case CellKind::Text:
      return table.text(row, column);
    case CellKind::Number:
      return format_real(table.number(row, column));
    case CellKind::Missing:
      break;
  }
  return std::nullopt;
}

// The shortest decimal that reads back as the same single-precision value, as a double. The
// embedding yields floats; writing their exact double expansion would double the figure's size
// for digits that carry no information.
double shortest_float_value(double value) {
  // The shortest form of a float takes about 15 characters at most, as in -1.17549435e-38, so
  // to_chars can't run out of room.
  char buffer[32];
  // Narrowing loses nothing for a coordinate that began as a float. The float nearest 0.1 widens
  // to 0.10000000149011612, but is written as "0.1" and read back as the double 0.1.
  const float single = static_cast<float>(value);
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, single);
  // The result of parse_real is dereferenced without a test, so the value must be finite;
  // attach_umap_coords refuses other coordinates before a table gets this far.
  return *parse_real(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

// Whether each row of the coordinates table is one of the samples, looked up once per cohort
// rather than once per cluster.
std::vector<bool> rows_of_samples(const LabelledTable& u, const std::vector<std::string>& samples) {
  // The set holds views into samples, which outlives it, so no name is copied. A sample listed
  // twice counts once.
  const std::unordered_set<std::string_view> members(samples.begin(), samples.end());
  std::vector<bool> member(u.rows());
  for (std::size_t row = 0; row < u.rows(); ++row)
    member[row] = members.contains(u.row_labels()[row]);
  return member;
}

// The cluster argument is a zero-based index into both cluster_labels and cluster_colours, and
// member needs one entry per row of u. A cluster without matching rows still gives a named trace,
// with no points.
figure::ScatterTrace cluster_trace(const LabelledTable& u, const std::vector<bool>& member,
                                   std::size_t cluster, const std::string& name, double opacity) {
  const std::size_t u1 = u.column_position("U1");
  const std::size_t u2 = u.column_position("U2");
  const std::size_t cluster_column = u.column_position("cluster");
  const std::string label = cluster_labels[cluster];

  figure::ScatterTrace trace;
  trace.name = label + " " + name;
  trace.marker.opacity = opacity;
  for (std::size_t row = 0; row < u.rows(); ++row) {
    // The kind is tested before text is read. Rows whose cluster is missing, a number or an
    // unlisted label match no trace and so are absent from the figure.
    if (!member[row] || u.kind(row, cluster_column) != CellKind::Text ||
        u.text(row, cluster_column) != label) {
      continue;
    }
    trace.x.push_back(shortest_float_value(u.number(row, u1)));
    trace.y.push_back(shortest_float_value(u.number(row, u2)));
    // Colour is stored per point, so x, y, color and text must grow together: entry i of each
    // describes the same sample.
    trace.marker.color.emplace_back(cluster_colours[cluster]);
    trace.text.push_back(u.row_labels()[row]);
  }
  return trace;
}

// Holds references for the two larger members, so the lists and tables must outlive it; the legend
// name is owned because it may be built just for the figure.
struct FigureCohort {
  const std::vector<std::string>& samples;
  const LabelledTable& u;
  std::string legend_name;
};

// A null second means one cohort. With two, the traces alternate: index 2 * cluster is the first
// cohort's and 2 * cluster + 1 the second's.
std::string scatter_figure(const FigureCohort& first, const FigureCohort* second) {
  const std::vector<bool> first_rows = rows_of_samples(first.u, first.samples);
  const std::vector<bool> second_rows =
      second != nullptr ? rows_of_samples(second->u, second->samples) : std::vector<bool>{};
  figure::Figure fig;
  for (std::size_t cluster = 0; cluster < cluster_count; ++cluster) {
    fig.data.push_back(cluster_trace(first.u, first_rows, cluster, first.legend_name, 1.0));
    if (second != nullptr) {
      fig.data.push_back(cluster_trace(second->u, second_rows, cluster, second->legend_name, 0.3));
    }
  }
  fig.layout.title_x = 0.5;
  fig.layout.width = 1000;
  fig.layout.height = 800;
  for (figure::ScatterTrace& trace : fig.data) trace.marker.size = 14;
  fig.layout.xaxis_title = "Umap 1";
  fig.layout.yaxis_title = "Umap 2";
  return figure::to_json_text(fig);
}

}  // namespace

// Sample order must survive both steps, since attach_umap_coords pairs row i of the result with
// column i of overall_set.
LabelledTable reduce_joined_matrix(const LabelledTable& overall_set) {
  return construct_reduced_winning_version(joined_matrix(overall_set));
}

// Flattens the table row by row, so with 21 columns the cell at row 1, column 2 lands at index 23.
// The seed and the other options are fixed here, and changing one can move every coordinate.
std::vector<float> embed_reduced_features(const LabelledTable& reduced,
                                          const umap::StepDone& step_done) {
  std::vector<double> points;
  points.reserve(reduced.rows() * reduced.columns());
  for (std::size_t row = 0; row < reduced.rows(); ++row) {
    for (std::size_t column = 0; column < reduced.columns(); ++column) {
      points.push_back(reduced.number(row, column));
    }
  }
  umap::Options options;
  options.n_components = 2;
  options.n_neighbors = 15;
  options.min_dist = 0.1;
  options.random_state = seed;
  return umap::embed(points, reduced.rows(), reduced.columns(), options, step_done);
}

// The embedding must hold two values for each reduced row. If a classified sample isn't found, the
// error comes after classification has gained its U1 and U2 columns and perhaps some of their
// values.
LabelledTable attach_umap_coords(const LabelledTable& overall_set, const LabelledTable& reduced,
                                 const std::vector<float>& embedding, LabelledTable& classification,
                                 std::ostream& out) {
  const std::size_t n = reduced.rows();
  const std::size_t cluster_row = overall_set.row_position(cluster_row_label);

  // The loop below fills these columns by position, while the centroid, distance and figure code
  // finds U1, U2 and cluster by name, so both order and names matter.
  LabelledTable coordinates(reduced.row_labels(), {"U1", "U2", "sample", "cluster"});
  coordinates.set_source("coordinates table");
  for (std::size_t row = 0; row < n; ++row) {
    // Row 3, for example, takes embedding[6] and embedding[7].
    coordinates.set_number(row, 0, embedding[2 * row]);
    coordinates.set_number(row, 1, embedding[2 * row + 1]);
    coordinates.set_text(row, 2, reduced.row_labels()[row]);
    // The reduced rows follow the joined matrix's columns, which are overall_set's columns.
    coordinates.set_cell(row, 3, overall_set.cell(cluster_row, row));
    // The coordinates reach the predictions table and the figure, where a non-finite number has
    // no written form; the embedding should never give one.
    for (std::size_t column = 0; column < 2; ++column) {
      if (!std::isfinite(coordinates.number(row, column))) {
        throw Error(where_what(cell_location(coordinates, row, column), "not a finite number"));
      }
    }
  }
  // The same heading is printed twice: here for the four columns so far, and below once the
  // distance columns are added.
  out << "u:\n";
  render_table(coordinates, out);

  const std::vector<Centroid> centroids = compute_centroids(coordinates);
  // The centroids have to be computed before the table is moved away; they own their cluster
  // names, so they stay valid afterwards.
  coordinates = get_umap_distances(std::move(coordinates), centroids);
  out << "u:\n";
  render_table(coordinates, out);

  // The classification may list samples in another order or only some of them, hence the match by
  // name.
  const auto positions = label_positions(coordinates.row_labels());
  // This column is optional and serves only to name the cohort in the error below.
  const std::optional<std::size_t> set_column = classification.find_column("set");
  const std::size_t u1 = classification.append_column("U1");
  const std::size_t u2 = classification.append_column("U2");
  for (std::size_t row = 0; row < classification.rows(); ++row) {
    const std::string& sample = classification.row_labels()[row];
    const auto found = positions.find(sample);
    if (found == positions.end()) {
      std::string cohort;
      if (set_column && classification.kind(row, *set_column) == CellKind::Text) {
        cohort = " of set '" + excerpt(classification.text(row, *set_column)) + "'";
      }
      throw Error("classified sample '" + excerpt(sample) + "'" + cohort +
                  " is not a sample of its alteration matrix");
    }
    classification.set_number(row, u1, coordinates.number(found->second, 0));
    classification.set_number(row, u2, coordinates.number(found->second, 1));
  }
  classification.set_index_name("sample");
  return coordinates;
}

// The reduced table is printed before the embedding starts, so it is in the output even if a later
// step throws. The coordinates are returned, whereas classification is changed in place.
LabelledTable add_umap_coords_to_df(const LabelledTable& overall_set, LabelledTable& classification,
                                    std::ostream& out) {
  const LabelledTable reduced = reduce_joined_matrix(overall_set);
  out << "reduced_df: ";
  render_table(reduced, out);
  const std::vector<float> embedding = embed_reduced_features(reduced);
  return attach_umap_coords(overall_set, reduced, embedding, classification, out);
}

// Sums the positions first and divides afterwards: points (1, 2) and (3, 6) sum to (4, 8), and the
// count of 2 gives (2, 4). Without any clustered row the result is empty.
std::vector<Centroid> compute_centroids(const LabelledTable& coordinates) {
  const std::size_t u1 = coordinates.column_position("U1");
  const std::size_t u2 = coordinates.column_position("U2");
  const std::size_t cluster = coordinates.column_position("cluster");
  std::vector<Centroid> centroids;
  std::vector<std::size_t> counts;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t row = 0; row < coordinates.rows(); ++row) {
    const std::optional<std::string> key = cluster_key(coordinates, row, cluster);
    if (!key) continue;
    // A new key is given the index that the push_back below will fill; for a known key emplace
    // changes nothing and slot leads to the existing index. centroids and counts must therefore
    // grow together.
    const auto [slot, inserted] = index.emplace(*key, centroids.size());
    if (inserted) {
      centroids.push_back({*key, 0.0, 0.0});
      counts.push_back(0);
    }
    centroids[slot->second].u1 += coordinates.number(row, u1);
    centroids[slot->second].u2 += coordinates.number(row, u2);
    ++counts[slot->second];
  }
  // No count is zero here, because an entry is created only by a row that is then counted.
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    centroids[i].u1 /= static_cast<double>(counts[i]);
    centroids[i].u2 /= static_cast<double>(counts[i]);
  }
  return centroids;
}

// num_std divides the distance itself, not its deviation from the mean. Distances 1 and 3 in one
// cluster have mean 2 and squared deviations summing to 2, so the spread is sqrt(2 / 2) = 1 and
// num_std is 1 and 3.
LabelledTable get_umap_distances(LabelledTable coordinates,
                                 const std::vector<Centroid>& centroids) {
  const std::size_t u1 = coordinates.column_position("U1");
  const std::size_t u2 = coordinates.column_position("U2");
  const std::size_t cluster = coordinates.column_position("cluster");
  const std::size_t distance_column = coordinates.append_column("distance_from_centroid");
  const std::size_t num_std_column = coordinates.append_column("num_std");

  std::unordered_map<std::string, std::size_t> index;
  // If a cluster name occurred twice, emplace would keep the first centroid.
  for (std::size_t i = 0; i < centroids.size(); ++i) index.emplace(centroids[i].cluster, i);

  // Two passes: the distances first, then each cluster's population standard deviation of them
  // (divisor n, as numpy's default), so that num_std says how unusual a sample is in its cluster.
  std::vector<std::optional<std::size_t>> member_of(coordinates.rows());
  // The 0.0 of a row without a cluster is only a placeholder: member_of stays empty for it, and
  // the later loops skip it.
  std::vector<double> distance(coordinates.rows(), 0.0);
  std::vector<double> sum(centroids.size(), 0.0);
  std::vector<std::size_t> count(centroids.size(), 0);
  for (std::size_t row = 0; row < coordinates.rows(); ++row) {
    const std::optional<std::string> key = cluster_key(coordinates, row, cluster);
    if (!key) continue;
    const auto found = index.find(*key);
    if (found == index.end()) {
      throw Error(where_what(cell_location(coordinates, row, cluster),
                             "the cluster " + quoted_excerpt(*key) + " has no centroid"));
    }
    const Centroid& centroid = centroids[found->second];
    const double d1 = coordinates.number(row, u1) - centroid.u1;
    const double d2 = coordinates.number(row, u2) - centroid.u2;
    member_of[row] = found->second;
    distance[row] = std::sqrt(d1 * d1 + d2 * d2);
    sum[found->second] += distance[row];
    ++count[found->second];
  }
  // The mean needs the finished sums, and the spread needs the finished squares, so these loops
  // can't be merged with their neighbours.
  std::vector<double> squares(centroids.size(), 0.0);
  for (std::size_t row = 0; row < coordinates.rows(); ++row) {
    if (!member_of[row]) continue;
    const std::size_t c = *member_of[row];
    const double deviation = distance[row] - sum[c] / static_cast<double>(count[c]);
    squares[c] += deviation * deviation;
  }
  for (std::size_t row = 0; row < coordinates.rows(); ++row) {
    if (!member_of[row]) continue;
    const std::size_t c = *member_of[row];
    // The spread is 0 for a cluster of one sample, whose distance is 0 as well, and for two
    // distinct samples equally far from their midpoint, rounding aside.
    const double spread = std::sqrt(squares[c] / static_cast<double>(count[c]));
    coordinates.set_number(row, distance_column, distance[row]);
    // 0/0 gives NaN and d/0 infinity, as the division would in a numeric library.
    coordinates.set_number(row, num_std_column, distance[row] / spread);
  }
  return coordinates;
}

std::string create_umap_fig(const std::vector<std::string>& samples1, const LabelledTable& u1,
                            const std::string& cohort1) {
  return scatter_figure({samples1, u1, cohort1}, nullptr);
}

std::string create_umap_fig(const std::vector<std::string>& samples1, const LabelledTable& u1,
                            const std::string& cohort1, const std::vector<std::string>& samples2,
                            const LabelledTable& u2, const std::string& cohort2) {
  // A named object is needed because its address is passed on; the first cohort can be a
  // temporary, which lives until the call returns.
  const FigureCohort second{samples2, u2, without_trailing_two(cohort2)};
  return scatter_figure({samples1, u1, cohort1}, &second);
}

}  // namespace quorvi
