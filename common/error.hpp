#pragma once

#include <stdexcept>

namespace quorvi {

// The one exception type of the system. Its message says where the fault is (file, line, column,
// label or JSON path); only main() catches it, prints it as one line and exits non-zero.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvi
