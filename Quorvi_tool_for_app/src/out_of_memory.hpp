#pragma once

#include <new>
#include <string>

#include "common/error.hpp"

namespace quorvi {

// Runs one step of a run. Should memory run out in it, the run ends with one line saying what the
// step was doing ("reading the alteration matrix 'x'") rather than a bare std::bad_alloc.
template <typename Step>
auto reporting_lack_of_memory(const std::string& doing, Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw Error("out of memory " + doing);
  }
}

}  // namespace quorvi
