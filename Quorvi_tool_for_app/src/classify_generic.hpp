#pragma once

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "table/labelled_table.hpp"

namespace quorvi {

// The reference maximum of the calibration: an averaged winning probability at or above it
// becomes full confidence.
constexpr double pMax = 0.93856484;

// One network of the ensemble as a file: its name in the model folder and the SHA-256 of its bytes.
struct NetworkFile {
  std::string name;
  std::string sha256;
};

// Which networks a classification used, in the order their outputs were added.
struct EnsembleIdentity {
  std::vector<NetworkFile> files;
  // SHA-256 over the files' 32-byte digests concatenated in that order: one value that changes
  // whenever a network is added, removed, altered or renamed into another place of the order.
  std::string sha256;
};

// The parameter files of the resources root's model folder, in averaging order, each with its
// SHA-256, without loading any network.
EnsembleIdentity identify_networks(const std::string& resources_path);

// Files whose bytes are those of an earlier file in averaging order: a copy, which would be
// averaged twice. Each pair is (the first file with those bytes, the copy).
std::vector<std::pair<std::string, std::string>> repeated_networks(
    const EnsembleIdentity& ensemble);

// "the model folder '{folder}' holds the same network twice: 'a' and 'b' have the same SHA-256",
// with one "'x' and 'y'" for each pair.
std::string repeated_networks_text(const std::string& resources_path,
                                   const std::vector<std::pair<std::string, std::string>>& pairs);

// Prints a warning as the line "warning: {text}" and keeps its text for the provenance record.
void warn(std::ostream& out, std::vector<std::string>& warnings, std::string text);

// What a classification says of the networks it used, beside its table, for the provenance record.
struct EnsembleUse {
  EnsembleIdentity ensemble;
  std::vector<std::string> warnings;  // as printed after "warning: "
};

// Classifies every sample of the reduced feature table (samples by the 21 reduced features, in
// the networks' input order) with the network ensemble of the resources root: every parameter
// file of the model folder, in the byte order of the file names (so that the 32-bit sums, which
// depend on the order, are the same on every file system), evaluated on all samples, the outputs
// averaged in 32-bit floats and calibrated. Returns one row per sample identifier, at the
// place of its first appearance with the values of its last, and the columns C1 to C5, Confidence
// and PredictedCluster (1.0 to 5.0). Progress goes to `out`; after the networks are loaded it
// prints "loaded N networks (ensemble sha256 ...)", then a warning should two files hold the same
// network. `used` receives which networks were used and that warning. An empty model folder is an
// error after its message; a network whose input width is not the table's fails at evaluation,
// which a table without rows never reaches.
LabelledTable classify_samples_winning_model(const LabelledTable& data,
                                             const std::string& resources_path, std::ostream& out,
                                             EnsembleUse& used);

// Rescales one averaged vector in 64-bit floats: the winner (the first largest value) becomes
// min(pWin / pMax, 1), and the four others are multiplied by one factor so that the five add up
// to 1. Should the sum still stray from 1 by more than 0.001, a line naming `sample` is printed
// and the vector divided by its sum.
std::array<double, 5> calibrate_probabilities(const std::array<float, 5>& averaged,
                                              const std::string& sample, std::ostream& out);

}  // namespace quorvi
