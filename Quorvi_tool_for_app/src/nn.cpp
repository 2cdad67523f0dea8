#include "nn.hpp"

#include <torch/utils.h>

#include <algorithm>
#include <unordered_map>

#include "common/error.hpp"
#include "ensemble.hpp"
#include "ensemble_kernel.hpp"

namespace quorvi {
namespace {

constexpr std::int64_t kHiddenWidth = 10;
constexpr std::int64_t kClusters = 5;

std::string shape_text(c10::IntArrayRef shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// Copies `count` values of a parameter, row-major, into `to`.
void copy_values(const torch::Tensor& parameter, float* to, std::size_t count) {
  const torch::Tensor values = parameter.detach().contiguous();
  if (static_cast<std::size_t>(values.numel()) != count) {
    throw Error("copy_values: a parameter of " + std::to_string(values.numel()) + " values where " +
                std::to_string(count) + " were expected");
  }
  std::copy_n(values.data_ptr<float>(), count, to);
}

// The loaded network's parameters as the evaluation reads them. They are taken from the module,
// not from the file, so that what is evaluated is what load_state_dict checked and copied.
NetworkWeights weights_of(const Net& net) {
  NetworkWeights weights;
  weights.inputs = static_cast<std::size_t>(net.inputLayer->weight.size(1));
  weights.inputLayer.resize(kHiddenUnits * weights.inputs);
  copy_values(net.inputLayer->weight, weights.inputLayer.data(), weights.inputLayer.size());
  copy_values(net.hl1->weight, weights.hl1.data(), weights.hl1.size());
  copy_values(net.hl1->bias, weights.hl1Bias.data(), weights.hl1Bias.size());
  copy_values(net.bias, &weights.bias, 1);
  copy_values(net.outputLayer->weight, weights.outputLayer.data(), weights.outputLayer.size());
  copy_values(net.outputLayer->bias, weights.outputBias.data(), weights.outputBias.size());
  return weights;
}

}  // namespace

Net::Net(std::int64_t hlSize, std::int64_t inputSize, std::int64_t outputSize) {
  inputLayer = register_module(
      "inputLayer", torch::nn::Linear(torch::nn::LinearOptions(inputSize, hlSize).bias(false)));
  hl1 = register_module("hl1", torch::nn::Linear(hlSize, hlSize));
  bias = register_parameter("bias", torch::ones({1}));
  outputLayer = register_module("outputLayer", torch::nn::Linear(hlSize, outputSize));
}

torch::Tensor Net::forward(const torch::Tensor& x) {
  torch::Tensor h = torch::tanh(inputLayer->forward(x));
  torch::Tensor g = torch::tanh(hl1->forward(h) + bias);
  // The softmax over each row's five scores, taken on the transposed scores: the library's kernel
  // for the last dimension handles a dimension of five with scalar code and was measured 2.5 to 4
  // times slower than its kernel for a leading dimension, which runs along the samples.
  return torch::softmax(outputLayer->forward(g).t().contiguous(), 0).t().contiguous();
}

void load_state_dict(Net& net, const StateDict& dict, const std::string& path) {
  const std::string where = "parameter file '" + path + "'";
  auto parameters = net.named_parameters(/*recurse=*/true);
  std::unordered_map<std::string, const StoredTensor*> stored;
  for (const StoredTensor& entry : dict) {
    if (parameters.find(entry.name) == nullptr) {
      throw Error(where + " has the entry '" + entry.name + "', which Net does not have");
    }
    stored.emplace(entry.name, &entry);
  }
  torch::NoGradGuard no_grad;
  for (auto& parameter : parameters) {
    auto found = stored.find(parameter.key());
    if (found == stored.end()) throw Error(where + " lacks the entry '" + parameter.key() + "'");
    const StoredTensor& entry = *found->second;
    if (c10::IntArrayRef(entry.shape) != parameter.value().sizes()) {
      throw Error(where + ": the entry '" + entry.name + "' has the shape " +
                  shape_text(entry.shape) + ", expected " + shape_text(parameter.value().sizes()));
    }
    // The shape matched, so the values fill the parameter exactly.
    parameter.value().copy_(
        torch::from_blob(const_cast<float*>(entry.values.data()), entry.shape, torch::kFloat32));
  }
}

std::shared_ptr<Net> load_net(const StateDict& dict, const std::string& path) {
  if (dict.size() < 2 || dict[1].shape.size() != 2 || dict[1].shape[0] < 2) {
    throw Error("parameter file '" + path + "': " +
                (dict.size() < 2 ? std::string("it has fewer than two entries")
                                 : "the second entry '" + dict[1].name + "' has the shape " +
                                       shape_text(dict[1].shape)) +
                ", but the input width is read from a second entry that is a matrix of at least "
                "two rows");
  }
  auto net = std::make_shared<Net>(kHiddenWidth, dict[1].shape[1], kClusters);
  load_state_dict(*net, dict, path);
  net->eval();
  return net;
}

// The modules are kept as the loaded and checked form of each network; the evaluation runs on
// their copies in plain arrays (ensemble_kernel.hpp).
struct Ensemble::Networks {
  std::vector<std::shared_ptr<Net>> nets;
  std::vector<NetworkWeights> weights;
  std::vector<std::string> paths;
};

Ensemble::Ensemble() : networks_(std::make_unique<Networks>()) {}
Ensemble::~Ensemble() = default;
Ensemble::Ensemble(Ensemble&&) noexcept = default;
Ensemble& Ensemble::operator=(Ensemble&&) noexcept = default;

void Ensemble::add(const std::string& path) {
  std::shared_ptr<Net> net = load_net(read_state_dict(path), path);
  networks_->weights.push_back(weights_of(*net));
  networks_->nets.push_back(std::move(net));
  networks_->paths.push_back(path);
}

std::size_t Ensemble::size() const { return networks_->nets.size(); }

std::vector<float> Ensemble::average(const std::vector<float>& inputs, std::size_t rows,
                                     std::size_t width) const {
  if (inputs.size() != rows * width) {
    throw Error("Ensemble::average: " + std::to_string(inputs.size()) + " inputs for " +
                std::to_string(rows) + " rows of " + std::to_string(width));
  }
  if (networks_->nets.empty()) throw Error("Ensemble::average: no networks to average");
  for (std::size_t k = 0; k < networks_->weights.size(); ++k) {
    const std::size_t net_width = networks_->weights[k].inputs;
    if (net_width != width) {
      throw Error("the network of parameter file '" + networks_->paths[k] + "' takes " +
                  std::to_string(net_width) + " inputs, but the reduced feature table has " +
                  std::to_string(width) + " columns");
    }
  }
  return average_networks(networks_->weights, inputs, width);
}

}  // namespace quorvi
