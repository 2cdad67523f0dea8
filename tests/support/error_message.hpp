#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace quorvi::testing_support {

// The whole message of the error that the action raises, or "no error": tests compare messages,
// not merely that something was thrown.
inline std::string error_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace quorvi::testing_support
