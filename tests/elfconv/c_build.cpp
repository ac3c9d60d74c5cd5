/*
 * Runs shell commands in a test's directory and hands back their exit status with their output.
 * Compiling and converting only build a command line and pass it to run_in, so a failed tool shows
 * up in the ShellResult and not as an exception. The record check works on bytes in memory and
 * starts no process.
 */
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
  // A shell killed by signal 9 gives 128 + 9 = 137, so an end by signal cannot pass for status 0.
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

bool read_records(const std::vector<uint8_t>& file, std::vector<OmfRecord>& out, std::string& why) {
  out.clear();
  OmfRecordReader reader(file.data(), file.size());
  OmfRecord r;
  while (reader.next(r)) {
    if (!record_checksum_ok(file.data() + r.offset, r.header.total_length())) {
      why = "bad checksum at " + std::to_string(r.offset);
      return false;
    }
    out.push_back(r);
  }
  // next() gives false both at the end of the file and at a bad record; only fault() tells them
  // apart.
  if (reader.fault() != OmfRecordFault::None) {
    why = "bad record at " + std::to_string(reader.offset());
    return false;
  }
  return true;
}

}  // namespace doriduz::test
