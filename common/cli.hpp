#pragma once

#include <ostream>
#include <string_view>

namespace quorvi {

// What one of our programs tells its caller about itself, and the run it performs.
struct ProgramDescription {
  std::string_view name;       // as installed, e.g. "label_cohort"
  std::string_view arguments;  // the positional arguments, as in the usage line
  std::string_view help;       // what --help prints after the usage lines
  // The whole run, given the positional arguments; throws Error on any failure.
  void (*run)(char* const* arguments, std::ostream& out);
  int argument_count = 5;  // how many positional arguments a run takes
};

// The main() of every program. A lone --help or -h prints the usage, the arguments, the folders
// and the exit statuses on standard output and a lone --version prints the version, both with
// status 0. All positional arguments are otherwise the program's run whatever they say: the host
// always passes all of them, and a cohort may well be named "--help" (a program of one argument
// is given a folder of such a name as ./--help). Anything short of all arguments is a usage error.
// A failure is one line "name: message" on standard error and status 1; so is standard output
// closed by its reader, which ends the run at the write that fails rather than by a signal.
int run_main(int argc, char** argv, const ProgramDescription& program);

}  // namespace quorvi
