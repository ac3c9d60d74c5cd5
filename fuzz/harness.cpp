#include "harness.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "driver/driver.h"
#ifdef DORIDUZ_FUZZ_KRXFILE
#include "krxfile/krxfile.h"
#endif

namespace doriduz::fuzz {

namespace fs = std::filesystem;

namespace {

// Larger than any module a fixture link makes, far smaller than the
// segments an object file can declare.
constexpr rlim_t kFileSizeLimit = 8u << 20;

std::string scratch_root;  // this process's own directory
std::string link_dir;      // laid anew for every link, always the same path
std::map<std::string, std::string> fixture_files;
bool show_links = false;  // $DORIDUZ_FUZZ_SHOW: print every link's status and console

std::string read_whole(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    fprintf(stderr, "fuzz harness: cannot write %s\n", path.c_str());
    abort();
  }
}

void remove_scratch() {
  std::error_code ec;
  if (!scratch_root.empty()) fs::remove_all(scratch_root, ec);
}

[[noreturn]] void broken_rule(const char* rule, const Outcome& o, const std::string& detail = "") {
  // A scratch directory removed from outside (the script stopped while the
  // link ran) is no finding.
  std::error_code ec;
  if (!fs::is_directory(scratch_root, ec)) {
    fprintf(stderr, "\nfuzz harness: %s was removed; stopping\n", scratch_root.c_str());
    _exit(0);
  }
  fprintf(stderr, "\n*** broken rule: %s\n*** status %d, module file \"%s\"%s%s\n*** console:\n%s\n", rule,
          o.status, o.module_name.c_str(), detail.empty() ? "" : "\n*** ", detail.c_str(), o.console.c_str());
  abort();
}

// The minutes and seconds of "time used" differ between two runs that
// straddle a second.
std::string blank_time_used(std::string console) {
  static const char kTimeUsed[] = "time used:";
  size_t at = console.find(kTimeUsed);
  while (at != std::string::npos) {
    for (size_t i = at + sizeof kTimeUsed - 1; i < console.size() && console[i] != '\r' && console[i] != '\n'; ++i)
      console[i] = '#';
    at = console.find(kTimeUsed, at + 1);
  }
  return console;
}

Files snapshot(const std::string& dir) {
  Files files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files[fs::relative(it->path(), dir).string()] = read_whole(it->path());
  }
  return files;
}

void lay_out(const Files& files) {
  std::error_code ec;
  fs::remove_all(link_dir, ec);
  fs::create_directories(link_dir + "/SUB", ec);
  if (ec) {
    fprintf(stderr, "fuzz harness: cannot make %s: %s\n", link_dir.c_str(), ec.message().c_str());
    abort();
  }
  for (const auto& [name, bytes] : files) write_whole(link_dir + "/" + name, bytes);
}

Outcome link_once(const Files& files, const LinkOptions& options) {
  lay_out(files);
  Outcome o;
  // Again for every link: the fuzzer's own handler of SIGXFSZ, set after
  // initialize(), would take a write beyond the file size limit for a crash
  // instead of the failed write the link reports.
  signal(SIGXFSZ, SIG_IGN);
  std::string saved = fs::current_path().string();
  if (chdir(link_dir.c_str()) != 0) abort();
  {
    LinkState st;
    st.run.console_capture = &o.console;
    st.run.memory_budget = options.memory_budget;
    o.status = run_link(st, options.def_name);
    o.module_name = st.settings.output_name;
    o.error_reported = st.run.error_count > 0;
  }
  if (chdir(saved.c_str()) != 0) abort();
  // Only report_message writes a line that starts with the prefix.
  o.fatal_reported = o.console.find("\r\nFATAL: ") != std::string::npos;
  o.error_reported = o.error_reported || o.console.find("\r\nERROR: ") != std::string::npos;
  o.console = blank_time_used(std::move(o.console));
  o.files_after = snapshot(link_dir);
  return o;
}

void check_outcome(const Files& before, const Outcome& o) {
  if (o.status < 0 || o.status > 255) broken_rule("exit status outside 0-255", o);
  bool failed = o.error_reported || o.fatal_reported || (o.status != 0 && o.status != 1);
  if ((o.error_reported || o.fatal_reported) && o.status == 0) broken_rule("status 0 after an ERROR or FATAL report", o);
  // Outputs are written as ".NAME.tmp-PID" beside their names; every end of
  // an in-process link renames or removes them.
  for (const auto& [name, bytes] : o.files_after) {
    if (name.find(".tmp-") != std::string::npos && !before.count(name))
      broken_rule("a link left a temporary file", o, "file: " + name);
  }
  if (o.module_name.empty()) {
    if (!failed) broken_rule("a successful link without a module file name", o);
    return;
  }
  auto module = o.files_after.find(o.module_name);
  if (failed) {
    // A file of that name may only be one the link was given and left alone
    // (it failed before it created the module file).
    auto given = before.find(o.module_name);
    if (module != o.files_after.end() && (given == before.end() || given->second != module->second))
      broken_rule("a failed link left a module file", o);
    return;
  }
  if (module == o.files_after.end()) broken_rule("a successful link left no module file", o);
  std::string faults = module_faults(module->second);
  if (!faults.empty()) broken_rule("a successful link left an unsound module file", o, faults);
}

uint32_t le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The day, which the module header takes when DATE is not given: a link
// that straddles midnight may differ from its repetition.
int today() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t.tm_year * 400 + t.tm_yday;
}

}  // namespace

void initialize() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kFileSizeLimit) {
    limit.rlim_cur = kFileSizeLimit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  signal(SIGXFSZ, SIG_IGN);

  std::string base;
  if (const char* env = getenv("DORIDUZ_FUZZ_SCRATCH"); env && *env)
    base = env;
  else
    base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::error_code ec;
  fs::create_directories(base, ec);
  std::string templ = base + "/doriduz-fuzz-XXXXXX";
  if (!mkdtemp(templ.data())) {
    fprintf(stderr, "fuzz harness: cannot make a scratch directory under %s\n", base.c_str());
    abort();
  }
  scratch_root = templ;
  link_dir = scratch_root + "/link";
  atexit(remove_scratch);
  show_links = getenv("DORIDUZ_FUZZ_SHOW") != nullptr;

  const fs::path source = DORIDUZ_FUZZ_FIXTURES;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) fixture_files[fs::relative(it->path(), source).string()] = read_whole(it->path());
  }
  if (fixture_files.empty()) {
    fprintf(stderr, "fuzz harness: no fixture files in %s\n", source.c_str());
    abort();
  }
}

const std::map<std::string, std::string>& fixtures() { return fixture_files; }

std::string fixture(const std::string& name) {
  auto it = fixture_files.find(name);
  if (it == fixture_files.end()) {
    fprintf(stderr, "fuzz harness: no fixture %s\n", name.c_str());
    abort();
  }
  return it->second;
}

Outcome link_and_check(const Files& files, const LinkOptions& options) {
  int day = today();
  Outcome first = link_once(files, options);
  if (show_links) fprintf(stderr, "--- status %d, module file \"%s\"\n%s\n", first.status, first.module_name.c_str(),
                          first.console.c_str());
  check_outcome(files, first);
  Outcome second = link_once(files, options);
  check_outcome(files, second);
  if (today() != day) return first;
  if (second.status != first.status) broken_rule("the same link twice gave two statuses", second);
  if (second.console != first.console)
    broken_rule("the same link twice gave two consoles", second, "first console:\n" + first.console);
  if (second.files_after != first.files_after) {
    std::string names;
    for (const auto& [name, bytes] : first.files_after) {
      auto it = second.files_after.find(name);
      if (it == second.files_after.end() || it->second != bytes) names += " " + name;
    }
    for (const auto& [name, bytes] : second.files_after)
      if (!first.files_after.count(name)) names += " " + name;
    broken_rule("the same link twice left different files", second, "files:" + names);
  }
  return first;
}

std::string module_faults(const std::string& b) {
  static const char kSignature[] = "Korvane Loadable Module\x1A";
  const uint64_t size = b.size();
  if (size < 0x83 || b.compare(0, sizeof kSignature - 1, kSignature) != 0) return "no module signature";
  if (le32(b, 0x18) != 4) return "format version is not 4";
  if (static_cast<uint8_t>(b[0x1C]) > 12) return "module name longer than its field";
  const uint64_t code_offset = le32(b, 0x2A), code_length = le32(b, 0x2E);
  const uint64_t data_offset = le32(b, 0x32), data_length = le32(b, 0x36);
  if (code_offset < 0x83u + static_cast<uint8_t>(b[0x82]) + 2) return "header shorter than its description";
  if (code_offset + code_length > size) return "code image past the end of the file";
  if (data_offset != code_offset + code_length) return "data image does not follow the code image";
  if (data_offset + data_length > size) return "data image past the end of the file";
  // The procedure offsets are left to the module file reader's check below.
  const uint64_t custom_offset = le32(b, 0x3E), custom_length = le32(b, 0x42);
  if (custom_length != 0 && custom_offset + custom_length > size) return "custom data past the end of the file";

  // A place word names 4 bytes inside the image its bit 30 picks.
  auto place_inside = [&](uint32_t word) {
    uint64_t image = (word & (1u << 30)) ? code_length : data_length;
    return uint64_t{word & 0x3FFFFFFFu} + 4 <= image;
  };
  // A name: length byte and characters.
  auto skip_name = [&](uint64_t& at) {
    if (at + 1 > size) return false;
    at += 1 + static_cast<uint8_t>(b[at]);
    return at <= size;
  };

  uint64_t at = le32(b, 0x4E);
  for (uint32_t n = le32(b, 0x52), i = 0; i < n; ++i, at += 4) {
    if (at + 4 > size) return "relocation table past the end of the file";
    if (!place_inside(le32(b, at))) return "relocation place outside its image";
  }
  at = le32(b, 0x56);
  for (uint32_t n = le32(b, 0x5A), i = 0; i < n; ++i) {
    if (!skip_name(at) || at + 4 > size) return "import table past the end of the file";
    uint32_t places = le32(b, at);
    at += 4;
    if (at + uint64_t{places} * 4 > size) return "import places past the end of the file";
    for (uint32_t k = 0; k < places; ++k, at += 4)
      if (!place_inside(le32(b, at))) return "import place outside its image";
  }
  at = le32(b, 0x5E);
  for (uint32_t n = le32(b, 0x62), i = 0; i < n; ++i) {
    if (!skip_name(at) || at + 4 > size) return "export table past the end of the file";
    at += 4;
  }
  at = le32(b, 0x46);
  for (uint32_t n = le32(b, 0x4A), i = 0; i < n; ++i)
    if (!skip_name(at)) return "dependency table past the end of the file";
  at = le32(b, 0x66);
  for (uint32_t n = le32(b, 0x6A), i = 0; i < n; ++i) {
    at += 5;
    if (!skip_name(at)) return "debug records past the end of the file";
  }
#ifdef DORIDUZ_FUZZ_KRXFILE
  // And every rule of the module file reader's check, but those on the
  // tables inside a placed shared library: the link checks only that its
  // header's parts lie inside it and copies them as they are.
  std::string problems;
  for (const krx::Problem& p : krx::check_module(krx::read_module(b)))
    if (p.text.find("shared library's ") == std::string::npos) problems += p.text + "; ";
  if (!problems.empty()) return problems;
#endif
  return "";
}

void broken_rule(const char* rule, const std::string& detail) {
  fprintf(stderr, "\n*** broken rule: %s\n%s\n", rule, detail.c_str());
  abort();
}

uint64_t input_hash(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace doriduz::fuzz
