// krxcc: compiles C for modules in one step. Each source goes through the C
// compiler (gcc, or --cc=NAME, or $CC) with the flags a module needs and
// the runtime's headers in place of the hosted C library's, into a
// temporary 32-bit ELF object, and then through elf2omf into an OMF object:
//
//   krxcc [options] -c x.c [y.c ...]    writes X.OBJ, Y.OBJ
//   krxcc [options] -c x.c -o OUT.OBJ   one source, output named
//
// -I, -D, -U, -include, -isystem, -MF, -MT, -MQ (joined or with a separate
// value) and every other option starting with '-' (-O0, -g, -W..., -f...,
// -std=...) go to the compiler after krxcc's own flags, so they can override
// them. With -MD or -MMD the compiler writes a dependency file: unless -MF
// and -MT (or -MQ) name them, it is the object's name with .d in place of
// .OBJ (MAIN.d) and its target is the object, not the temporary ELF file.
// -v prints each command before it runs. Programs are run with argument
// vectors (execvp), never through a shell.
//
// krxcc finds the headers and elf2omf beside itself: in the build tree
// <exe dir>/krxrt/include and <exe dir>/elf2omf, installed
// <exe dir>/../lib/doriduz/include and <exe dir>/elf2omf.
//
// Exit status: 0 every source compiled and converted, 1 the compiler or
// elf2omf refused a source, 2 bad arguments, 3 a program could not be run
// or a file could not be made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: krxcc [--cc=COMPILER] [-v] [-I DIR] [-D NAME[=VALUE]] [compiler options] -c SOURCE.c ... [-o OUT.OBJ]\n";

// The flags of module code (README, "Compiler flags").
const char* const kModuleFlags[] = {"-m32", "-O2", "-ffreestanding", "-fno-pic", "-fno-common",
                                    "-fno-asynchronous-unwind-tables", "-fno-stack-protector"};

bool verbose = false;

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string exe_dir() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

void show(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Runs argv[0] found on PATH with the arguments as given, in `dir` when not
// empty; its standard output goes to `output` when that is not null. The
// exit status, or -1 when it could not be started (errno-like reason in
// `why`), or 128 + the signal that ended it.
int run(const std::vector<std::string>& argv, const std::string& dir, std::string* output, std::string& why) {
  if (verbose) show(argv);
  int pipe_fds[2] = {-1, -1};
  if (output && pipe(pipe_fds) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  int report[2];  // the child's exec failure, close-on-exec
  if (pipe(report) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  // Both ends of the report pipe close on a successful exec.
  for (int fd : report) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    if (output) {
      close(pipe_fds[0]);
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[1]);
    }
    int e = 0;
    if (!dir.empty() && chdir(dir.c_str()) != 0) e = errno;
    if (e == 0) {
      execvp(args[0], args.data());
      e = errno;
    }
    if (write(report[1], &e, sizeof e) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  if (output) {
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output->append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
  }
  int child_errno = 0;
  ssize_t got;
  do got = read(report[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    why = std::strerror(child_errno);
    return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The compiler: --cc, else $CC (split at blanks, so "ccache gcc" works),
// else gcc.
std::vector<std::string> compiler_words(const std::string& named) {
  std::string text = named;
  if (text.empty()) {
    const char* env = std::getenv("CC");
    text = env && *env ? env : "gcc";
  }
  std::vector<std::string> words;
  std::string word;
  for (char c : text + ' ') {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty()) words.push_back("gcc");
  return words;
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// x.c -> X.OBJ, in the current folder.
std::string default_output(const std::string& source) {
  std::string base = base_name(source);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return base + ".OBJ";
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/krxcc.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string cc_named, output;
  std::vector<std::string> sources, passed;
  bool dependencies = false, dependency_file = false, dependency_target = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* option) -> bool {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "krxcc: %s needs a value\n%s", option, kUsage);
        return false;
      }
      passed.push_back(a);
      passed.push_back(argv[++i]);
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("krxcc (doriduz) %s\n", DORIDUZ_VERSION);
      return 0;
    } else if (a.rfind("--cc=", 0) == 0) {
      cc_named = a.substr(5);
    } else if (a == "-v") {
      verbose = true;
    } else if (a == "-c") {
      // Always an object: accepted for the familiar command line.
    } else if (a == "-o") {
      if (i + 1 >= argc || !output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      output = argv[++i];
    } else if (a == "-I" || a == "-D" || a == "-U" || a == "-include" || a == "-isystem" || a == "-MF" ||
               a == "-MT" || a == "-MQ") {
      if (!value(a.c_str())) return 2;
      if (a == "-MF") dependency_file = true;
      if (a == "-MT" || a == "-MQ") dependency_target = true;
    } else if (a.size() > 1 && a[0] == '-') {
      passed.push_back(a);
      if (a == "-MD" || a == "-MMD") dependencies = true;
      if (a.rfind("-MF", 0) == 0) dependency_file = true;
      if (a.rfind("-MT", 0) == 0 || a.rfind("-MQ", 0) == 0) dependency_target = true;
    } else if (!a.empty()) {
      sources.push_back(a);
    }
  }
  if (sources.empty() || (!output.empty() && sources.size() > 1)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const std::string dir = exe_dir();
  std::string headers = dir + "/krxrt/include";
  if (!is_dir(headers)) headers = dir + "/../lib/doriduz/include";
  const std::string elf2omf = dir + "/elf2omf";
  if (!is_dir(headers)) {
    std::fprintf(stderr, "krxcc: error: the module headers are neither in %s/krxrt/include nor in %s\n", dir.c_str(),
                 headers.c_str());
    return 3;
  }
  if (!is_file(elf2omf)) {
    std::fprintf(stderr, "krxcc: error: elf2omf is not in %s\n", dir.c_str());
    return 3;
  }

  const std::vector<std::string> cc = compiler_words(cc_named);
  // The compiler's own freestanding headers (stddef.h, stdint.h, ...).
  std::vector<std::string> ask = cc;
  ask.push_back("-print-file-name=include");
  std::string cc_include, why;
  const bool was_verbose = verbose;
  verbose = false;
  const int asked = run(ask, "", &cc_include, why);
  verbose = was_verbose;
  if (asked != 0) {
    std::fprintf(stderr, "krxcc: error: cannot run %s%s%s\n", cc[0].c_str(), why.empty() ? "" : ": ", why.c_str());
    return 3;
  }
  while (!cc_include.empty() && (cc_include.back() == '\n' || cc_include.back() == '\r')) cc_include.pop_back();

  TempDir temp;
  if (temp.path().empty()) {
    std::fprintf(stderr, "krxcc: error: cannot make a temporary folder: %s\n", std::strerror(errno));
    return 3;
  }
  for (const std::string& source : sources) {
    std::string object_name = base_name(source);
    const size_t dot = object_name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) object_name.resize(dot);
    object_name += ".o";
    const std::string object = temp.file(object_name);

    std::vector<std::string> compile = cc;
    compile.insert(compile.end(), std::begin(kModuleFlags), std::end(kModuleFlags));
    compile.insert(compile.end(), {"-nostdinc", "-isystem", headers, "-isystem", cc_include});
    compile.insert(compile.end(), passed.begin(), passed.end());
    const std::string target = output.empty() ? default_output(source) : output;
    if (dependencies && !dependency_file) {
      // Beside the object, never in the temporary folder.
      std::string name = target;
      const size_t dot = name.find_last_of('.');
      if (dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos) name.resize(dot);
      compile.insert(compile.end(), {"-MF", absolute(name.append(".d"))});
    }
    if (dependencies && !dependency_target) compile.insert(compile.end(), {"-MT", target});
    compile.insert(compile.end(), {"-c", source, "-o", object});
    int status = run(compile, "", nullptr, why);
    if (status < 0) {
      std::fprintf(stderr, "krxcc: error: cannot run %s: %s\n", cc[0].c_str(), why.c_str());
      return 3;
    }
    if (status != 0) return 1;

    // Run in the temporary folder, so that elf2omf names the object by its
    // own name in its messages.
    const std::string out = absolute(target);
    status = run({elf2omf, object_name, "-o", out}, temp.path(), nullptr, why);
    if (status < 0) {
      std::fprintf(stderr, "krxcc: error: cannot run %s: %s\n", elf2omf.c_str(), why.c_str());
      return 3;
    }
    if (status != 0) return status == 3 ? 3 : 1;
  }
  return 0;
}
