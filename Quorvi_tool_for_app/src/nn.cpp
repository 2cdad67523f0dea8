/*
 * Evaluates a feed-forward network with two tanh layers and a softmax over the clusters, and fills
 * its weights from a state dictionary. One layout table ties the parts together: it names and
 * shapes the parameters that the network exposes, and a dictionary is checked against it before
 * anything is copied. The input width is the one size taken from the dictionary, while the hidden
 * and cluster counts are fixed at build time. Loading runs from reading, through checking names
 * and shapes, to building a network of that width and copying finite values into it; a mismatch
 * throws an Error.
 */
#include "nn.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/error.hpp"
#include "ensemble_kernel.hpp"

namespace quorvi {
namespace {

constexpr std::int64_t kHiddenWidth = kHiddenUnits;
constexpr std::int64_t kClusters = cluster_count;

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

std::string where_of(const std::string& path) { return "parameter file '" + path + "'"; }

struct ParameterShape {
  const char* name;
  std::vector<std::int64_t> shape;
};

// The state-dictionary layout of Net(hlSize, n, outputSize), the order of named_parameters().
std::vector<ParameterShape> layout_of(std::int64_t hl, std::int64_t n, std::int64_t out) {
  // Weight shapes are outputs by inputs, so each row holds the weights of one output unit.
  // named_parameters() pairs this list with its spans by position, so both must change together.
  return {{"bias", {1}},      {"inputLayer.weight", {hl, n}},    {"hl1.weight", {hl, hl}},
          {"hl1.bias", {hl}}, {"outputLayer.weight", {out, hl}}, {"outputLayer.bias", {out}}};
}

// Position `flat` of a row-major array of the given shape, as "[i, j]".
std::string index_text(std::size_t flat, const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> index(shape.size());
  // Works from the last dimension, which varies fastest: flat 7 in shape [2, 5] gives 7 % 5 = 2,
  // then 7 / 5 = 1, hence "[1, 2]". A dimension of 0 would divide by zero, but an array with an
  // element to locate has none.
  for (std::size_t d = shape.size(); d-- > 0;) {
    index[d] = static_cast<std::int64_t>(flat) % shape[d];
    flat /= static_cast<std::size_t>(shape[d]);
  }
  return shape_text(index);
}

// w[0] x[0] + w[1] x[1] + ..., added from the first product on, as the kernel adds them.
float dot(const float* w, std::span<const float> x) {
  // Starting from 0.0f instead would turn a first product of -0 into +0. An empty x gives 0
  // without reading w, which a network of input width 0 relies on.
  float sum = x.empty() ? 0.0f : w[0] * x[0];
  for (std::size_t j = 1; j < x.size(); ++j) sum += w[j] * x[j];
  return sum;
}

}  // namespace

Net::Net(std::int64_t hlSize, std::int64_t inputSize, std::int64_t outputSize) {
  // forward() uses arrays of fixed size and adds exactly five scores, so other hidden or cluster
  // counts cannot be evaluated. A negative width would become a huge size in the cast below.
  if (hlSize != kHiddenWidth || outputSize != kClusters || inputSize < 0) {
    throw Error("Net(" + std::to_string(hlSize) + ", " + std::to_string(inputSize) + ", " +
                std::to_string(outputSize) + "): the evaluation is built for " +
                std::to_string(kHiddenWidth) + " hidden units, " + std::to_string(kClusters) +
                " clusters and a width of at least 0");
  }
  const auto cells = [](std::int64_t rows, std::int64_t columns) {
    return static_cast<std::size_t>(rows * columns);
  };
  // The empty last member means that the input layer has no bias vector.
  inputLayer = {inputSize, hlSize, std::vector<float>(cells(hlSize, inputSize)), {}};
  hl1 = {hlSize, hlSize, std::vector<float>(cells(hlSize, hlSize)),
         std::vector<float>(cells(hlSize, 1))};
  outputLayer = {hlSize, outputSize, std::vector<float>(cells(outputSize, hlSize)),
                 std::vector<float>(cells(outputSize, 1))};
}

std::vector<NamedParameter> Net::named_parameters() {
  std::vector<NamedParameter> parameters;
  const std::vector<ParameterShape> layout =
      layout_of(hl1.outputs, inputLayer.inputs, outputLayer.outputs);
  // The spans view the network's own storage, so writing through them changes the network, and
  // they must not outlive it.
  const std::span<float> values[] = {
      std::span<float>(&bias, 1), inputLayer.weight, hl1.weight, hl1.bias,
      outputLayer.weight,         outputLayer.bias};
  for (std::size_t i = 0; i < layout.size(); ++i) {
    parameters.push_back({layout[i].name, layout[i].shape, values[i]});
  }
  return parameters;
}

std::array<float, cluster_count> Net::forward(std::span<const float> x) const {
  const auto n = static_cast<std::size_t>(inputLayer.inputs);
  // dot() takes its length from x, so a longer input would read past the end of the weight rows.
  if (x.size() != n) {
    throw Error("Net::forward: " + std::to_string(x.size()) + " inputs for a network of " +
                std::to_string(n));
  }
  float h[kHiddenUnits];
  for (std::size_t i = 0; i < kHiddenUnits; ++i) {
    h[i] = tanh_f32(dot(inputLayer.weight.data() + i * n, x));
  }
  // hl1 adds its bias vector, then the network's scalar bias is added, in that order.
  float g[kHiddenUnits];
  for (std::size_t i = 0; i < kHiddenUnits; ++i) {
    g[i] = tanh_f32((dot(hl1.weight.data() + i * kHiddenUnits, h) + hl1.bias[i]) + bias);
  }
  std::array<float, cluster_count> z;
  for (std::size_t c = 0; c < cluster_count; ++c) {
    z[c] = dot(outputLayer.weight.data() + c * kHiddenUnits, g) + outputLayer.bias[c];
  }
  // Softmax. Subtracting the largest score first keeps exp from overflowing and changes the
  // quotients only by rounding; one reciprocal and five products, as the kernel computes them.
  float top = z[0];
  for (std::size_t c = 1; c < cluster_count; ++c) top = z[c] > top ? z[c] : top;
  for (float& value : z) value = exp_f32(value - top);
  // The largest score has become exp(0) = 1, so with finite scores the sum is at least 1 and the
  // division is well defined. Five equal scores give a sum of 5 and 0.2 for each cluster.
  const float total = 1.0f / ((((z[0] + z[1]) + z[2]) + z[3]) + z[4]);
  for (float& value : z) value *= total;
  return z;
}

std::int64_t input_width(const StateDict& dict, const std::string& path) {
  // The size test comes first, here and in the message, so that dict[1] is not touched in a
  // shorter dictionary.
  if (dict.size() < 2 || dict[1].shape.size() != 2 || dict[1].shape[0] < 2) {
    throw Error(where_of(path) + ": " +
                (dict.size() < 2 ? std::string("it has fewer than two entries")
                                 : "the second entry '" + excerpt(dict[1].name) +
                                       "' has the shape " + shape_text(dict[1].shape)) +
                ", but the input width is read from a second entry that is a matrix of at least "
                "two rows");
  }
  // The entry is chosen by position, not by name. check_entries() then holds inputLayer.weight to
  // this width, so the order of the dictionary matters.
  return dict[1].shape[1];
}

void check_entries(const StateDict& dict, const std::string& path) {
  const std::string where = where_of(path);
  const std::vector<ParameterShape> layout =
      layout_of(kHiddenWidth, input_width(dict, path), kClusters);
  std::unordered_map<std::string, const StoredTensor*> stored;
  for (const StoredTensor& entry : dict) {
    const bool known = std::any_of(layout.begin(), layout.end(),
                                   [&](const ParameterShape& p) { return entry.name == p.name; });
    if (!known) {
      throw Error(where + " has the entry '" + excerpt(entry.name) + "', which Net does not have");
    }
    // The pointers refer into dict, which stays unchanged here. For a repeated name emplace keeps
    // the first entry, the same one that load_state_dict() finds.
    stored.emplace(entry.name, &entry);
  }
  for (const ParameterShape& parameter : layout) {
    auto found = stored.find(parameter.name);
    if (found == stored.end()) {
      throw Error(where + " lacks the entry '" + std::string(parameter.name) + "'");
    }
    if (found->second->shape != parameter.shape) {
      throw Error(where + ": the entry '" + std::string(parameter.name) + "' has the shape " +
                  shape_text(found->second->shape) + ", expected " + shape_text(parameter.shape));
    }
  }
}

void load_state_dict(Net& net, const StateDict& dict, const std::string& path) {
  check_entries(dict, path);
  for (const NamedParameter& parameter : net.named_parameters()) {
    // check_entries() has shown that every name is present, so the search result can be
    // dereferenced.
    const StoredTensor& entry = *std::find_if(
        dict.begin(), dict.end(), [&](const StoredTensor& e) { return e.name == parameter.name; });
    // check_entries() compares the dictionary with its own width, not with that of net: a
    // dictionary of width 21 passes there but is refused here for a network of width 20.
    if (entry.shape != parameter.shape || entry.values.size() != parameter.values.size()) {
      throw Error(where_of(path) + ": the entry '" + parameter.name + "' does not fit the network");
    }
    for (std::size_t i = 0; i < entry.values.size(); ++i) {
      if (!std::isfinite(entry.values[i])) {
        throw Error(where_of(path) + ": the entry '" + parameter.name + "' holds " +
                    (std::isnan(entry.values[i]) ? "NaN" : "an infinite value") + " at " +
                    index_text(i, entry.shape) + "; every parameter must be a finite number");
      }
    }
    // Parameters are copied one at a time, so an error in a later one leaves the earlier ones
    // already overwritten in net.
    std::copy(entry.values.begin(), entry.values.end(), parameter.values.begin());
  }
}

Net load_net(const StateDict& dict, const std::string& path) {
  check_entries(dict, path);
  Net net(kHiddenWidth, input_width(dict, path), kClusters);
  load_state_dict(net, dict, path);
  return net;
}

Net read_net(const std::string& path) {
  // check_entries() looks at names and shapes but not at values, so it can serve as the reader's
  // layout callback; load_net() applies it again to the dictionary returned.
  return load_net(
      read_state_dict(path, [&](const StateDict& layout) { check_entries(layout, path); }), path);
}

}  // namespace quorvi
