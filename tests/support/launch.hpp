#pragma once

// Starts a program under test with the faults that a test needs: extra environment (such as the
// preloaded write-failure shim), the rights of an ordinary user when the tests run as root (so
// that permission bits apply), and a kill at a chosen moment. Reports its exit status, both
// streams and its peak resident memory.
#include <fcntl.h>
#include <linux/capability.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.hpp"

namespace quorvi::testing_support {

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string folder;            // working folder; the streams are captured in it
  std::vector<std::string> env;  // "NAME=value", added to the test's own environment
  // As root, without the capabilities that let root ignore permission bits. The user stays root,
  // so the program still reaches a build tree and sources that only root may read.
  bool as_ordinary_user = false;
  // Standard output is a pipe whose reader is already gone, and SIGPIPE has its default action,
  // as when the process that started the program has ended.
  bool output_reader_gone = false;
};

struct Outcome {
  ProgramRun run;
  bool killed = false;
  long peak_memory_kb = 0;
};

// Drops, for the program about to be started, the capabilities that let root override permission
// bits; dropping them from the bounding set keeps execve from granting them again.
inline bool give_up_permission_overrides() {
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  return true;
}

inline pid_t start(const Launch& launch) {
  std::vector<std::string> env_text(launch.env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = launch.folder + "/stdout.txt";
  const std::string err = launch.folder + "/stderr.txt";
  const bool drop = launch.as_ordinary_user && ::geteuid() == 0;

  // A child's peak memory includes what this process holds when it forks; give back what is free.
  ::malloc_trim(0);
  int pipe_ends[2] = {-1, -1};
  if (launch.output_reader_gone) {
    if (::pipe(pipe_ends) != 0) return -1;
    ::close(pipe_ends[0]);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (launch.output_reader_gone) ::signal(SIGPIPE, SIG_DFL);
    int out_fd = launch.output_reader_gone
                     ? pipe_ends[1]
                     : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    if (::chdir(launch.folder.c_str()) != 0) ::_exit(126);
    if (drop && !give_up_permission_overrides()) ::_exit(126);
    ::execve(launch.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  return pid;
}

inline Outcome finish(pid_t pid, const Launch& launch) {
  Outcome outcome;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.peak_memory_kb = usage.ru_maxrss;
  if (!launch.output_reader_gone) outcome.run.out = slurp(launch.folder + "/stdout.txt");
  outcome.run.err = slurp(launch.folder + "/stderr.txt");
  return outcome;
}

inline Outcome launch_and_wait(const Launch& launch) { return finish(start(launch), launch); }

// Kills the program with SIGKILL after the given time, unless it has ended by then.
inline Outcome launch_and_kill(const Launch& launch, std::chrono::microseconds after) {
  pid_t pid = start(launch);
  std::this_thread::sleep_for(after);
  ::kill(pid, SIGKILL);
  return finish(pid, launch);
}

}  // namespace quorvi::testing_support
