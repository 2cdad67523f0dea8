#include "common/cli.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "common/error.hpp"
#include "common/version.hpp"

namespace quorvi {
namespace {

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
  const std::string_view only = argc == 2 ? argv[1] : "";
  if (only == "--help" || only == "-h") {
    print_help(program, out);
  } else if (only == "--version") {
    out << program.name << ' ' << version_text() << '\n';
  } else if (argc > program.argument_count) {
    program.run(argv + 1, out);
  } else {
    throw Error(usage_line(program));
  }
}

}  // namespace

int run_main(int argc, char** argv, const ProgramDescription& program) {
  // A reader of standard output that goes away ends the run like any other failure, at the write
  // that fails and with its line on standard error, rather than by a signal that leaves no word.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout.exceptions(std::ios::badbit);
  try {
    dispatch(argc, argv, program, std::cout);
    std::cout.flush();
  } catch (const std::ios_base::failure&) {
    const int reason = errno;
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << program.name << ": cannot write to standard output"
              << (reason != 0 ? std::string(": ") + std::strerror(reason) : "") << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cout.exceptions(std::ios::goodbit);
    // What the run printed comes before the diagnostic when both streams go to one log.
    std::cout.flush();
    std::cerr << program.name << ": " << one_line(e.what()) << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace quorvi
