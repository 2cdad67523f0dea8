#pragma once

#include <torch/nn/module.h>
#include <torch/nn/modules/linear.h>

#include <cstdint>
#include <memory>
#include <string>

#include "state_dict.hpp"

namespace quorvi {

// One cluster network: reduced features in, five cluster probabilities out. The members are
// registered in declaration order, so the module's parameter names are exactly the entry names of
// a saved state dictionary: "bias" (the module's own parameter comes first), then
// "inputLayer.weight", "hl1.weight", "hl1.bias", "outputLayer.weight", "outputLayer.bias".
class Net : public torch::nn::Module {
 public:
  Net(std::int64_t hlSize, std::int64_t inputSize, std::int64_t outputSize);

  // x: rows x inputSize in float32. Returns rows x outputSize probabilities, a softmax per row of
  // outputLayer(tanh(hl1(tanh(inputLayer(x))) + bias)).
  torch::Tensor forward(const torch::Tensor& x);

  torch::nn::Linear inputLayer{nullptr};  // no bias
  torch::nn::Linear hl1{nullptr};
  torch::Tensor bias;  // one value, added to each of hl1's outputs
  torch::nn::Linear outputLayer{nullptr};
};

// Copies a state dictionary into the network. It must hold exactly the network's parameter names,
// no more and no fewer, each with the shape of that parameter; `path` names the file in messages.
void load_state_dict(Net& net, const StateDict& dict, const std::string& path);

// The network of a parameter file: hlSize 10, outputSize 5 and the input width that the file's
// second entry ("inputLayer.weight" in the stored order) gives as its number of columns, with the
// file's values loaded and switched to inference mode. Nothing compares the width with that of
// the feature table here; evaluation does.
std::shared_ptr<Net> load_net(const StateDict& dict, const std::string& path);

}  // namespace quorvi
