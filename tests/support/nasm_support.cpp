/*
 * Assembles a test's source text by running NASM as a child process, with its output and errors
 * sent through one pipe into the result. The source is written first, the child runs inside the
 * target directory, and the parent drains the pipe to its end before it collects the exit status.
 */
#include "support/nasm_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/test_support.h"

namespace doriduz::test {

bool nasm_available() {
  std::string exe = NASM_EXE;
  return !exe.empty() && access(exe.c_str(), X_OK) == 0;
}

AssembleResult assemble_obj(const std::string& dir, const std::string& object_name, const std::string& source) {
  AssembleResult r;
  r.path = dir + "/" + object_name;
  if (!nasm_available()) {
    r.messages = "nasm was not found when the tests were built";
    return r;
  }
  // The source is named after the object file (MAIN.OBJ: MAIN.asm) and
  // assembled in the directory, so the module name NASM records is short.
  std::string source_name = object_name.substr(0, object_name.find_last_of('.')) + ".asm";
  write_file(dir + "/" + source_name, source);
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    r.messages = "pipe failed";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> args = {NASM_EXE, "-f", "obj", "-o", object_name, source_name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's own write end has to go before the loop below: while it is open, read never sees
  // the end of the output and the test hangs.
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.messages.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that could not enter the directory or start NASM exits with 127 and so counts as a
  // failed assembly.
  r.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace doriduz::test
