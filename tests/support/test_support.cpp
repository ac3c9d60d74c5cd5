/*
 * Gives tests scratch directories, file access and two ways to run the linker: inside the test
 * process, with the console captured through the link state, or as a child whose standard output
 * comes back through a pipe. Both end in a RunResult. For a child, run_program prepares the
 * arguments and environment, forks, applies the options on the child's side, then reads the pipe
 * to its end and turns the wait status into a shell-like number.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/driver.h"

namespace doriduz::test {

TempDir::TempDir() {
  char templ[] = "/tmp/doriduz-test-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Passing an error code keeps remove_all from throwing file system errors out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  saved_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

RunResult link_in_process(const std::string& dir, const std::string& def_name,
                          const std::function<void(LinkState&)>& setup) {
  // The working directory belongs to the whole process, so links on parallel threads would disturb
  // one another. It is restored on return, also when run_link throws.
  ScopedChdir cd(dir);
  RunResult r;
  LinkState st;
  st.run.console_capture = &r.console;
  if (setup) setup(st);
  // Keeps the low eight bits, as a process exit does, so that a return of 256 reads as 0 here too.
  r.status = run_link(st, def_name) & 0xFF;
  return r;
}

RunResult run_executable(const std::string& dir, const std::vector<std::string>& args, const ChildOptions& options) {
  return run_program(DORIDUZ_EXE, dir, args, options);
}

RunResult run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in the child of a threaded process.
  std::string exe = program;
  // argv and envp point into these string copies, so each copy is complete before its pointers are
  // taken and must not change until execve.
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv{exe.data()};
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = options.environment;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (auto [resource, value] :
         {std::pair{RLIMIT_AS, options.address_space}, std::pair{RLIMIT_STACK, options.stack}}) {
      // Lowers or raises the soft limit alone and keeps the hard one. A value above the hard limit
      // makes setrlimit fail, and the child exits with 127.
      rlimit limit{};
      if (value == 0 || getrlimit(resource, &limit) != 0) continue;
      limit.rlim_cur = static_cast<rlim_t>(value);
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    if (options.seconds != 0) alarm(options.seconds);  // kept across the exec
    // Ignored signals and the signal mask survive an exec, so a test runner started under nohup
    // would otherwise pass its ignored SIGHUP on. The reset comes before ignored_signals, which
    // may name the same signals.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit >= 0) {
      rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  RunResult r;
  int wstatus = 0;
  bool reaped = false;
  if (options.on_stop) {
    // Waits for the stop before reading: the child writes far less than a
    // pipe holds before it stops.
    pid_t got = waitpid(pid, &wstatus, WUNTRACED);
    // WUNTRACED also returns when the child ends without stopping. It has then been reaped, and
    // the flag keeps the later waitpid from waiting for it again.
    if (got == pid && WIFSTOPPED(wstatus)) {
      options.on_stop(pid);
      kill(pid, SIGCONT);
    } else {
      reaped = got == pid;
    }
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.console.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (!reaped) waitpid(pid, &wstatus, 0);
  // A child killed by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

std::string source_path(const std::string& relative) { return std::string(DORIDUZ_SOURCE_DIR) + "/" + relative; }

}  // namespace doriduz::test
