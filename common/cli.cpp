#include "common/cli.hpp"

#include <exception>
#include <iostream>
#include <string>

#include "common/error.hpp"
#include "common/version.hpp"

namespace quorvi {
namespace {

constexpr int argument_count = 5;

std::string usage_line(const ProgramDescription& program) {
  return "usage: " + std::string(program.name) + " " + std::string(program.arguments);
}

void print_help(const ProgramDescription& program, std::ostream& out) {
  const std::string indent(std::string_view("usage: ").size(), ' ');
  out << usage_line(program) << '\n'
      << indent << program.name << " --help | -h\n"
      << indent << program.name << " --version\n"
      << '\n'
      << program.help;
}

// Performs what the arguments ask for; returns normally only after a complete run.
void dispatch(int argc, char** argv, const ProgramDescription& program, std::ostream& out) {
  if (argc > argument_count) {
    program.run(argv + 1, out);
    return;
  }
  const std::string_view only = argc == 2 ? argv[1] : "";
  if (only == "--help" || only == "-h") {
    print_help(program, out);
  } else if (only == "--version") {
    out << program.name << ' ' << version_text() << '\n';
  } else {
    throw Error(usage_line(program));
  }
}

}  // namespace

int run_main(int argc, char** argv, const ProgramDescription& program) {
  try {
    dispatch(argc, argv, program, std::cout);
    std::cout.flush();
    if (!std::cout) throw Error("cannot write to standard output");
  } catch (const std::exception& e) {
    // What the run printed comes before the diagnostic when both streams go to one log.
    std::cout.flush();
    std::cerr << program.name << ": " << one_line(e.what()) << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace quorvi
