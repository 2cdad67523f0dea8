#pragma once

// Starts a program under test and waits for it, both streams captured in files. A test may add to
// its environment (such as the preloaded write-failure shim), give it the rights of an ordinary
// user when the tests run as root (so that permission bits apply), leave its standard output
// without a reader, or kill it at a chosen moment. Reports its exit status, both streams and its
// peak resident memory.
#include <fcntl.h>
#include <linux/capability.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::testing_support {

struct ProgramRun {
  // 128 + signal when killed, 127 when the program could not be run, -1 when no process started.
  int exit_status = -1;
  std::string out;
  std::string err;
};

struct Launch {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::string folder;                 // where the streams are captured, and the working folder
  std::vector<std::string> env = {};  // "NAME=value", added to the test's own environment
  // As root, without the capabilities that let root ignore permission bits. The user stays root,
  // so the program still reaches a build tree and sources that only root may read.
  bool as_ordinary_user = false;
  // Standard output is a pipe whose reader is already gone, and SIGPIPE has its default action,
  // as when the process that started the program has ended.
  bool output_reader_gone = false;
  // The program's working folder, when it is not `folder`.
  std::string working_folder = {};
};

struct Outcome {
  ProgramRun run;
  bool killed = false;
  long peak_memory_kb = 0;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The full path of an executable on PATH, or "" when there is none.
inline std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

#ifdef QUORVI_PROGRAM_EMULATOR
// In a cross build the tests run under the target's emulator, which hands every execve to the build
// machine's kernel: a program built for the target (of the same machine type as this test) is
// started through the emulator too, its own name kept as its argv[0], so that no binfmt handler
// need be registered. Any other program, a browser or a shell, runs as it is.
inline bool built_for_this_machine(const std::string& path) {
  // The ELF identification, type and machine: the first 20 bytes.
  const auto head = [](const std::string& file) {
    std::string bytes(20, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), 20);
    return in ? bytes : std::string();
  };
  const std::string own = head("/proc/self/exe");
  return own.compare(0, 4, "\177ELF", 4) == 0 && head(path) == own;
}

inline std::vector<std::string> through_emulator(const std::string& executable,
                                                 const std::string& argv0) {
  std::vector<std::string> words;
  std::istringstream emulator(QUORVI_PROGRAM_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.insert(words.begin() + 1, {"-0", argv0});
  words.push_back(executable);
  return words;
}
#endif

// Drops, for the program about to be started, the capabilities that let root override permission
// bits; dropping them from the bounding set keeps execve from granting them again.
inline bool give_up_permission_overrides() {
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  return true;
}

inline pid_t start(const Launch& launch) {
  std::string executable =
      launch.program.find('/') == std::string::npos ? find_on_path(launch.program) : launch.program;
  std::vector<std::string> env_text(launch.env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<std::string> words{launch.program};
#ifdef QUORVI_PROGRAM_EMULATOR
  if (built_for_this_machine(executable)) {
    words = through_emulator(executable, launch.program);
    executable = words[0].find('/') == std::string::npos ? find_on_path(words[0]) : words[0];
  }
#endif
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = launch.folder + "/stdout.txt";
  const std::string err = launch.folder + "/stderr.txt";
  const std::string& working_folder =
      launch.working_folder.empty() ? launch.folder : launch.working_folder;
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
    if (::chdir(working_folder.c_str()) != 0) ::_exit(126);
    if (drop && !give_up_permission_overrides()) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  return pid;
}

inline Outcome finish(pid_t pid, const Launch& launch) {
  Outcome outcome;
  if (pid < 0) return outcome;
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
  if (pid > 0) ::kill(pid, SIGKILL);
  return finish(pid, launch);
}

// Runs a program with the given arguments in the given working folder (the test's own when
// empty), capturing both streams in files under scratch.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& working_folder, const std::string& scratch) {
  Launch launch{program, args, scratch};
  launch.working_folder =
      working_folder.empty() ? std::filesystem::current_path().string() : working_folder;
  return launch_and_wait(launch).run;
}

}  // namespace quorvi::testing_support
