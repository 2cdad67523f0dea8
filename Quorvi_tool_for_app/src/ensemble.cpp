/*
 * Owns the loaded networks and stands between callers and the evaluation kernel: files are added
 * one at a time, then averaging checks the input's shape and each network's width before the
 * kernel runs.
 */
#include "ensemble.hpp"

#include "common/error.hpp"
#include "ensemble_kernel.hpp"
#include "nn.hpp"
#include "out_of_memory.hpp"

namespace quorvi {

// The two lists run in parallel: paths[k] is the file that nets[k] came from, so errors can name
// it.
struct Ensemble::Networks {
  std::vector<Net> nets;
  std::vector<std::string> paths;
};

Ensemble::Ensemble() : networks_(std::make_unique<Networks>()) {}
// Defaulted here because unique_ptr can delete Networks only where the type is complete.
Ensemble::~Ensemble() = default;
Ensemble::Ensemble(Ensemble&&) noexcept = default;
Ensemble& Ensemble::operator=(Ensemble&&) noexcept = default;

void Ensemble::add(const std::string& path) {
  reporting_lack_of_memory("loading the parameter file '" + path + "'", [&] {
    networks_->nets.push_back(read_net(path));
    networks_->paths.push_back(path);
  });
}

std::size_t Ensemble::size() const { return networks_->nets.size(); }

std::vector<float> Ensemble::average(const std::vector<float>& inputs, std::size_t rows,
                                     std::size_t width) const {
  // The one check of the input: the kernel relies on it.
  if (width == 0 || inputs.size() != rows * width) {
    throw Error("Ensemble::average: " + std::to_string(inputs.size()) + " inputs for " +
                std::to_string(rows) + " rows of " + std::to_string(width));
  }
  // The kernel divides by the number of networks, and without any it would never fill its sums.
  if (networks_->nets.empty()) throw Error("Ensemble::average: no networks to average");
  for (std::size_t k = 0; k < networks_->nets.size(); ++k) {
    // The kernel steps through the first layer's weights by width: with 20 columns, a 21-input
    // network's second row would be read from weight 20, not 21.
    const auto net_width = static_cast<std::size_t>(networks_->nets[k].inputLayer.inputs);
    if (net_width != width) {
      throw Error("the network of parameter file '" + networks_->paths[k] + "' takes " +
                  std::to_string(net_width) + " inputs, but the reduced feature table has " +
                  std::to_string(width) + " columns");
    }
  }
  return reporting_lack_of_memory("evaluating the networks on " + std::to_string(rows) + " samples",
                                  [&] { return average_networks(networks_->nets, inputs, width); });
}

}  // namespace quorvi
