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
  std::string source_path = r.path + ".asm";
  write_file(source_path, source);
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
    std::vector<std::string> args = {NASM_EXE, "-f", "obj", "-o", r.path, source_path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.messages.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace doriduz::test
