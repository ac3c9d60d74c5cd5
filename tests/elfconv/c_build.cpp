#include "c_build.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace doriduz::test {

ShellResult run_in(const std::string& dir, const std::string& command) {
  ShellResult r;
  std::string line = "cd '" + dir + "' && { " + command + " ; } 2>&1 </dev/null";
  FILE* p = popen(line.c_str(), "r");
  if (!p) {
    r.status = -1;
    return r;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + (WIFSIGNALED(w) ? WTERMSIG(w) : 0);
  return r;
}

bool compiler_available(const std::string& compiler) {
  return run_in("/tmp", "command -v " + compiler + " >/dev/null").status == 0;
}

ShellResult compile_c(const std::string& dir, const std::string& compiler, const std::string& name,
                      const std::string& source, const std::string& flags) {
  std::ofstream(dir + "/" + name, std::ios::binary) << source;
  std::string object = name.substr(0, name.find_last_of('.')) + ".o";
  return run_in(dir, compiler + " " + flags + " -c -o " + object + " " + name);
}

ShellResult run_elf2omf(const std::string& dir, const std::string& args) {
  return run_in(dir, std::string(ELF2OMF_EXE) + " " + args);
}

bool split_records(const std::vector<uint8_t>& file, std::vector<OmfRecord>& out, std::string& why) {
  out.clear();
  size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < 3) {
      why = "record header cut at " + std::to_string(at);
      return false;
    }
    size_t length = file[at + 1] | file[at + 2] << 8;
    if (length == 0 || file.size() - at - 3 < length) {
      why = "record length past the end at " + std::to_string(at);
      return false;
    }
    uint8_t sum = 0;
    for (size_t i = at; i < at + 3 + length; ++i) sum = static_cast<uint8_t>(sum + file[i]);
    if (sum != 0) {
      why = "bad checksum at " + std::to_string(at);
      return false;
    }
    OmfRecord r;
    r.type = file[at];
    r.body.assign(file.begin() + static_cast<long>(at) + 3, file.begin() + static_cast<long>(at + 2 + length));
    r.checksum = file[at + 2 + length];
    r.offset = at;
    out.push_back(std::move(r));
    at += 3 + length;
  }
  return true;
}

}  // namespace doriduz::test
