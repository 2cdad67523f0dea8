#include "classify_generic.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/sha256.hpp"
#include "common/where.hpp"
#include "ensemble.hpp"
#include "paths/roots.hpp"

namespace quorvi {
namespace {

// The first largest value: the lowest position on ties.
template <typename T>
std::size_t winner(const std::array<T, 5>& values) {
  std::size_t best = 0;
  for (std::size_t j = 1; j < values.size(); ++j) {
    if (values[j] > values[best]) best = j;
  }
  return best;
}

// The networks' inputs, row by row; every cell of a reduced feature table is a whole number.
std::vector<float> network_inputs(const LabelledTable& data) {
  std::vector<float> inputs;
  inputs.reserve(data.rows() * data.columns());
  for (std::size_t r = 0; r < data.rows(); ++r) {
    for (std::size_t c = 0; c < data.columns(); ++c) {
      if (data.kind(r, c) != CellKind::Number) {
        throw Error(
            where_what(cell_location(data, r, c, "the reduced feature table"), "not a number"));
      }
      inputs.push_back(static_cast<float>(data.number(r, c)));
    }
  }
  return inputs;
}

// The parameter files' names in the byte order in which their outputs are added: 32-bit sums depend
// on the order of their terms, and the listing order on the file system. A missing folder holds
// no networks.
std::vector<std::string> network_file_names(const std::string& folder) {
  std::vector<std::string> names;
  if (!is_missing(folder)) names = list_visible_entries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Read as the network is: never waiting on a special file, never past the size at open.
Sha256Digest network_digest(const std::string& path) {
  return sha256(read_regular_file(path, "parameter file '" + path + "'"));
}

std::string ensemble_digest(const std::string& digests) { return sha256_hex(digests); }

}  // namespace

EnsembleIdentity identify_networks(const std::string& resources_path) {
  const std::string folder = model_folder(resources_path);
  EnsembleIdentity identity;
  std::string digests;
  for (const std::string& name : network_file_names(folder)) {
    const Sha256Digest digest = network_digest(folder + name);
    digests.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    identity.files.push_back({name, to_hex(digest)});
  }
  identity.sha256 = ensemble_digest(digests);
  return identity;
}

std::vector<std::pair<std::string, std::string>> repeated_networks(
    const EnsembleIdentity& ensemble) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::string_view, const std::string*> first_with;
  for (const NetworkFile& file : ensemble.files) {
    auto [found, inserted] = first_with.emplace(file.sha256, &file.name);
    if (!inserted) pairs.emplace_back(*found->second, file.name);
  }
  return pairs;
}

void warn(std::ostream& out, std::vector<std::string>& warnings, std::string text) {
  out << "warning: " << text << '\n';
  warnings.push_back(std::move(text));
}

std::string repeated_networks_text(const std::string& resources_path,
                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text =
      "the model folder '" + model_folder(resources_path) + "' holds the same network twice: ";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    text += (i > 0 ? ", " : "") + quoted_excerpt(pairs[i].first) + " and " +
            quoted_excerpt(pairs[i].second);
  }
  return text + (pairs.size() == 1 ? " have the same SHA-256, so the network is averaged twice"
                                   : " each have the same SHA-256, so those networks are "
                                     "averaged more than once");
}

std::array<double, 5> calibrate_probabilities(const std::array<float, 5>& averaged,
                                              const std::string& sample, std::ostream& out) {
  std::array<double, 5> v;
  for (std::size_t j = 0; j < 5; ++j) v[j] = averaged[j];
  const std::size_t k = winner(v);
  const double pWin = v[k];
  const double newConf = std::min(pWin / pMax, 1.0);
  double others = 0.0;
  for (std::size_t j = 0; j < 5; ++j) {
    if (j != k) others += v[j];
  }
  // A zero sum means a one-hot average (pWin above pMax), for which the quotient would be minus
  // infinity and the factor 0; it is set directly so that no platform traps on the division.
  const double shrinkfactor = others == 0.0 ? 0.0 : std::max((pMax - pWin) / (pMax * others), 0.0);
  std::array<double, 5> c;
  for (std::size_t j = 0; j < 5; ++j) c[j] = j == k ? newConf : v[j] * shrinkfactor;
  // The steps above give a sum of 1 up to rounding for any average of probability vectors; this
  // guard only catches inputs that are not such averages.
  const double total = c[0] + c[1] + c[2] + c[3] + c[4];
  if (total > 1.001 || total < 0.999) {
    std::string line =
        "Sum != 1 (floating point precision), 0.999 < epsilon < 1.001. Renormalizing [";
    for (std::size_t j = 0; j < 5; ++j) {
      if (j > 0) line += ' ';
      append_real(line, c[j]);
    }
    // The last piece is the model label, which the classifier never sets.
    line += "] " + sample + " None\n";
    out << line;
    for (double& value : c) value /= total;
  }
  return c;
}

LabelledTable classify_samples_winning_model(const LabelledTable& data,
                                             const std::string& resources_path, std::ostream& out,
                                             EnsembleUse& used) {
  used = {};
  // Joined as text: a root ending in "/" gives a doubled separator, as the path line shows.
  const std::string folder = model_folder(resources_path);
  out << "Loading neural networks from path: " << folder << "*\n";
  Ensemble ensemble;
  EnsembleIdentity& identity = used.ensemble;
  std::string digests;  // the files' digests, concatenated in averaging order
  // An empty list (no folder, say) is reported below.
  for (const std::string& name : network_file_names(folder)) {
    ensemble.add(folder + name);
    const Sha256Digest digest = network_digest(folder + name);
    digests.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    identity.files.push_back({name, to_hex(digest)});
  }
  if (ensemble.size() == 0) {
    out << "No neural networks loaded. Exiting..." << std::endl;
    throw Error("no neural networks in the model folder '" + folder +
                "' (it is missing, empty or holds only names beginning with a point)");
  }
  identity.sha256 = ensemble_digest(digests);
  out << "loaded neural networks\n";
  out << "loaded " << ensemble.size() << " networks (ensemble sha256 " << identity.sha256 << ")\n";
  const auto copies = repeated_networks(identity);
  if (!copies.empty()) {
    warn(out, used.warnings, repeated_networks_text(resources_path, copies));
  }
  out << "Classifying " << data.rows() << " samples..." << std::endl;

  std::vector<float> averaged;
  if (data.rows() > 0)
    averaged = ensemble.average(network_inputs(data), data.rows(), data.columns());

  // A repeated identifier keeps its first place and takes the values of its last row.
  std::vector<std::string> samples;
  std::vector<std::size_t> source_row;
  std::unordered_map<std::string, std::size_t> place;
  for (std::size_t r = 0; r < data.rows(); ++r) {
    const std::string& sample = data.row_labels()[r];
    auto [found, inserted] = place.emplace(sample, samples.size());
    if (inserted) {
      samples.push_back(sample);
      source_row.push_back(r);
    } else {
      source_row[found->second] = r;
    }
  }

  LabelledTable result(samples,
                       cluster_columns_then({confidence_column, predicted_cluster_column}));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::array<float, 5> mean;
    std::copy_n(averaged.begin() + static_cast<std::ptrdiff_t>(source_row[i] * 5), 5, mean.begin());
    const std::array<double, 5> c = calibrate_probabilities(mean, samples[i], out);
    const std::size_t k = winner(c);
    for (std::size_t j = 0; j < 5; ++j) result.set_number(i, j, c[j]);
    result.set_number(i, 5, c[k]);
    result.set_number(i, 6, static_cast<double>(k + 1));
  }
  out << "Done!" << std::endl;
  return result;
}

}  // namespace quorvi
