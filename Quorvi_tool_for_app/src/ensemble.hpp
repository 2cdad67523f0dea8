#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvi {

// The loaded networks of one classification, in the order they were added.
class Ensemble {
 public:
  Ensemble();
  ~Ensemble();
  Ensemble(Ensemble&&) noexcept;
  Ensemble& operator=(Ensemble&&) noexcept;

  // Reads a parameter file and appends its network (see read_net in nn.hpp).
  void add(const std::string& path);
  std::size_t size() const;

  // Evaluates every network on all rows and averages their outputs (average_networks in
  // ensemble_kernel.hpp): inputs holds rows x width float32
  // values row by row; the result holds rows x 5, the networks' probabilities added in the order
  // the networks were added (32-bit sums, not reassociated), then divided by their number. A
  // network whose input width is not `width` is an error naming its file; so are an empty ensemble
  // and inputs that do not form rows of width > 0.
  std::vector<float> average(const std::vector<float>& inputs, std::size_t rows,
                             std::size_t width) const;

 private:
  struct Networks;
  std::unique_ptr<Networks> networks_;
};

}  // namespace quorvi
