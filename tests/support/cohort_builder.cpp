/*
 * Builds synthetic cohorts in memory and writes them to disk as the input files of a run. Each
 * table cell is computed from a hash of a seed and the cell's position, so no generator state is
 * kept and the order of calls cannot change a value. The matrix and the classification of a cohort
 * agree because both take the cluster from the sample's position modulo five. make_run_tree has to
 * come first: it creates the folders and the dataset log that the two add functions rely on. Those
 * then build the tables, format them as TSV and write them under one of the two roots.
 */
#include "tests/support/cohort_builder.hpp"

#include <cmath>
#include <filesystem>

#include "common/files.hpp"
#include "format_data.hpp"
#include "json_io/json_io.hpp"
#include "table/tsv.hpp"

namespace quorvi::cohort_builder {

namespace {

// splitmix64: a fixed, portable stream, so the fixtures are the same on every machine.
std::uint64_t mix(std::uint64_t x) {
  // Unsigned 64-bit arithmetic wraps, so overflow here is well defined and part of the mixing.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A uniform draw in [0, 1) for one (seed, sample, feature) cell.
double uniform(std::uint64_t seed, std::size_t sample, std::size_t feature) {
  // Hashing in stages keeps the roles apart: sample 1, feature 2 gives another input than sample
  // 2, feature 1. A larger cohort with the same seed keeps the draws of its earlier samples.
  const std::uint64_t h = mix(mix(mix(seed) ^ sample) ^ (feature * 0x100000001b3ULL));
  // The top 53 bits fit a double exactly, and scaling by 2^-53 puts the largest at 1 - 2^-53, so
  // 1.0 is never returned.
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

bool is_copy_number(const std::string& label) {
  return label.find(".AMP") != std::string::npos || label.find(".DEL") != std::string::npos;
}

// Labels that each cluster's samples carry often.
const std::vector<std::vector<std::string>>& signatures() {
  // The position in the list is the zero-based cluster, and callers index it with s % 5, so the
  // number of lists must stay five. A label that matches no matrix feature has no effect.
  static const std::vector<std::vector<std::string>> lists = {
      {"SV.BCL6", "BCL6", "NOTCH2", "SPEN", "TNFAIP3", "BCL10", "CD70", "FAS", "B2M"},
      {"TP53", "X17P.DEL", "X21Q.AMP", "X11Q.AMP", "X6P.AMP", "X1P36.11.DEL", "X9P21.3.DEL"},
      {"BCL2", "SV.BCL2", "CREBBP", "EZH2", "KMT2D", "GNA13", "TNFRSF14", "PTEN"},
      {"SGK1", "TET2", "NFKBIA", "STAT3", "DUSP2", "ZFP36L1", "HIST1H1E", "BRAF"},
      {"MYD88.L265P", "CD79B", "PIM1", "PRDM1", "ETV6", "BTG1", "X18Q.AMP", "X19Q13.42.AMP"},
  };
  return lists;
}

void make_folders(const std::string& root, const std::vector<std::string>& folders) {
  // The names are simply joined, so each folder must begin with "/".
  for (const std::string& folder : folders) std::filesystem::create_directories(root + folder);
}

std::string viewer_template() {
  return R"({
    "title": "Co-mutation of the test cohorts",
    "samplesToHighlight": [],
    "highlightColor": "#ffff00",
    "panels": [
        {
            "type": "strip",
            "id": "Cluster",
            "dataPrefix": "cluster",
            "row": 0,
            "plots": {
                "center": {
                    "yAxisTitle": "Cluster"
                }
            }
        },
        {
            "type": "heatmap",
            "id": "Alterations",
            "label": "Alterations",
            "dataPrefix": "hmap",
            "row": 1,
            "displayLegend": false
        },
        {
            "type": "bar",
            "id": "QValues",
            "dataPrefix": "all_q"
        }
    ],
    "autoAddPadding": false,
    "sortRowsBy": "all_q"
})";
}

}  // namespace

const std::vector<std::string>& extra_labels() {
  static const std::vector<std::string> labels = {"KLHL14", "X1Q21.3.AMP"};
  return labels;
}

// The offset needs at least 40 required labels. Draws depend on a feature's index, so changing the
// extras or their place also changes the states of the features after them.
std::vector<std::string> matrix_features() {
  std::vector<std::string> features = quorvi::required_labels();
  // The extras stand among the required labels, where a real matrix would have them.
  features.insert(features.begin() + 40, extra_labels().begin(), extra_labels().end());
  return features;
}

std::vector<std::string> identifiers_of(const CohortSpec& cohort) {
  // Given identifiers override the sample count: three identifiers make three samples even when
  // samples is 10.
  if (!cohort.identifiers.empty()) return cohort.identifiers;
  std::vector<std::string> identifiers;
  for (std::size_t i = 0; i < cohort.samples; ++i) {
    identifiers.push_back(cohort.name + "-" + std::to_string(i + 1));
  }
  return identifiers;
}

LabelledTable make_matrix(const CohortSpec& cohort) {
  const std::vector<std::string> features = matrix_features();
  const std::vector<std::string> samples = identifiers_of(cohort);
  LabelledTable matrix(features, samples);
  matrix.set_index_name("feature");
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const std::vector<std::string>& signature = signatures()[s % 5];
    for (std::size_t f = 0; f < features.size(); ++f) {
      bool in_signature = false;
      for (const std::string& label : signature)
        in_signature = in_signature || label == features[f];
      const double draw = uniform(cohort.seed, s, f);
      const double chance = in_signature ? 0.7 : 0.06;
      double state = draw < chance ? 1.0 : 0.0;
      // The same draw decides both states, so a 2 only replaces a 1 and the share of altered cells
      // stays at chance. In a signature, a copy-number draw below 0.175 gives 2, one from there up
      // to 0.7 gives 1, and the rest give 0.
      if (is_copy_number(features[f]) && draw < chance / 4) state = 2.0;
      matrix.set_number(f, s, state);
    }
  }
  return matrix;
}

LabelledTable make_classification(const CohortSpec& cohort) {
  const std::vector<std::string> samples = identifiers_of(cohort);
  LabelledTable table(samples, {"C1", "C2", "C3", "C4", "C5", "Confidence", "PredictedCluster"});
  table.set_index_name("sample");
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const std::size_t cluster = s % 5;
    // Whole ten-thousandths, so that the tables read easily; the winner takes 0.3 to 0.9 and
    // the others share the rest equally.
    const int top_parts = 3000 + 4 * static_cast<int>(uniform(cohort.seed + 7, s, 0) * 1500.0);
    // A draw of 0.5 gives 6000 parts: 0.6 for the winner and 0.1 for each other cluster. Steps of
    // 4 from 3000 keep the remainder divisible by four, so the parts add up to 10000, and even the
    // lowest winner, 0.3, beats the others' 0.175.
    const double top = top_parts / 10000.0;
    const double rest = ((10000 - top_parts) / 4) / 10000.0;
    for (std::size_t c = 0; c < 5; ++c) table.set_number(s, c, c == cluster ? top : rest);
    table.set_number(s, 5, top);
    table.set_text(s, 6, std::string(1, 'C') += std::to_string(cluster + 1));
  }
  return table;
}

RunTree make_run_tree(const std::string& root, const std::vector<std::string>& features) {
  RunTree tree{root + "/user_data", root + "/resources", root + "/user_data/dataset_log.json"};
  make_folders(tree.user_data,
               {"/src/py/Quorvi_tool_for_app/classifications", "/files/gsms",
                "/files/classifications", "/files/data", "/files/config", "/files/plots"});
  make_folders(tree.resources,
               {"/files/gsms", "/files/classifications", "/files/data", "/files/config"});
  write_file_atomically(tree.dataset_log, "{\"uploaded\": {}, \"reference\": [\"REFA\"]}");
  write_file_atomically(tree.resources + "/files/config/config.json", viewer_template());

  LabelledTable q(features, {"p", "q"});
  q.set_index_name("feature");
  for (std::size_t f = 0; f < features.size(); ++f) {
    // This value goes into the q column and its half into the p column, so p never exceeds q. A
    // draw of 0.4567 gives q 0.0456 and p 0.0228.
    const double p = std::floor(uniform(99, f, 0) * 1000.0) / 10000.0;
    q.set_number(f, 0, p / 2.0);
    // One feature without a q-value, as Fisher's test gives none where a feature never occurs.
    if (features[f] != "BCL6") q.set_number(f, 1, p);
  }
  write_file_atomically(tree.resources + "/files/data/fisher_exact.tsv", format_tsv(q));
  return tree;
}

void add_uploaded_cohort(const RunTree& tree, const CohortSpec& cohort) {
  write_file_atomically(tree.user_data + "/files/gsms/" + cohort.name + ".tsv",
                        format_tsv(make_matrix(cohort)));
  write_file_atomically(tree.user_data + "/src/py/Quorvi_tool_for_app/classifications/" +
                            cohort.name + "_classified_samples.tsv",
                        format_tsv(make_classification(cohort)));
  // The log is read, extended and written back, so cohorts added earlier stay listed; adding the
  // same name again replaces its entry.
  Json log = read_json_file(tree.dataset_log);
  log["uploaded"][cohort.name] = Json::object();
  log["uploaded"][cohort.name]["display"] = cohort.name + " uploaded";
  log["uploaded"][cohort.name]["withUploaded"] = true;
  write_json_file(tree.dataset_log, log);
}

void add_reference_cohort(const RunTree& tree, const CohortSpec& cohort) {
  write_file_atomically(tree.resources + "/files/gsms/" + cohort.name + ".tsv",
                        format_tsv(make_matrix(cohort)));
  LabelledTable predictions = make_classification(cohort);
  const std::size_t set = predictions.append_column("set");
  const std::size_t u1 = predictions.append_column("U1");
  const std::size_t u2 = predictions.append_column("U2");
  for (std::size_t row = 0; row < predictions.rows(); ++row) {
    predictions.set_text(row, set,
                         cohort.reference_set.empty() ? cohort.name : cohort.reference_set);
    // U1 differs in every row (1.5, 2.5, 3.5), which ties a value to its sample, while U2 is
    // constant.
    predictions.set_number(row, u1, 1.5 + static_cast<double>(row));
    predictions.set_number(row, u2, -2.25);
  }
  write_file_atomically(
      tree.resources + "/files/classifications/" + cohort.name + "_noset2_predictions.tsv",
      format_tsv(predictions));
}

}  // namespace quorvi::cohort_builder
