#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/clusters.hpp"
#include "state_dict.hpp"

namespace quorvi {

inline constexpr std::size_t kHiddenUnits = 10;

// A linear map y = W x + b: row i of the row-major weight matrix belongs to output unit i.
struct Linear {
  std::int64_t inputs = 0;
  std::int64_t outputs = 0;
  std::vector<float> weight;  // outputs x inputs
  std::vector<float> bias;    // outputs values, or none for a map without bias
};

// One parameter of a Net under the name that a saved state dictionary gives it.
struct NamedParameter {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<float> values;
};

// One cluster network: reduced features in, five cluster probabilities out. The members carry
// the names of the entries of a parameter file: "bias", then "inputLayer.weight", "hl1.weight",
// "hl1.bias", "outputLayer.weight", "outputLayer.bias". They are the only copy of the parameters:
// the ensemble's kernel (ensemble_kernel.hpp) reads them from here.
class Net {
 public:
  // The evaluation is built for 10 hidden units and 5 clusters; other sizes are an error.
  Net(std::int64_t hlSize, std::int64_t inputSize, std::int64_t outputSize);

  // x: inputSize values. Returns the softmax of outputLayer(tanh(hl1(tanh(inputLayer(x))) +
  // bias)), one sample at a time: the reference of the ensemble's kernel, which does the same
  // operations in the same order on blocks of samples and so gives the same bits.
  std::array<float, cluster_count> forward(std::span<const float> x) const;

  // The parameters in the order of a saved state dictionary: the network's own scalar first,
  // then those of each map in declaration order, weight before bias.
  std::vector<NamedParameter> named_parameters();

  Linear inputLayer;  // no bias
  Linear hl1;
  float bias = 1.0f;  // added to each of hl1's outputs
  Linear outputLayer;
};

// The input width of a parameter file: the number of columns of its second entry
// ("inputLayer.weight" in the stored order), which must be a matrix of at least two rows.
std::int64_t input_width(const StateDict& dict, const std::string& path);

// Checks the names and shapes of a state dictionary (its values are not looked at) against the
// parameters of the network that load_net builds for it: exactly the network's names, no more and
// no fewer, each with its shape. Allocates nothing, so a file's declared sizes can be checked
// before they are read. `path` names the file in messages.
void check_entries(const StateDict& dict, const std::string& path);

// Copies a state dictionary into the network; the names and shapes must be the network's (as
// check_entries says), and a value that is not a finite 32-bit float is an error naming the entry.
void load_state_dict(Net& net, const StateDict& dict, const std::string& path);

// The network of a parameter file: hlSize 10, outputSize 5 and input_width(), with the file's
// values loaded. Nothing compares the width with that of the feature table here; evaluation does.
Net load_net(const StateDict& dict, const std::string& path);

// Reads a parameter file into its network, checking the file's layout before any value is
// copied out of it.
Net read_net(const std::string& path);

}  // namespace quorvi
