// krxrun: loads a module on the CPU emulator as the server's loader would
// (images at two bases, relocations applied, imports bound to logging stubs)
// and calls its start, exit or check procedure or its exported procedures.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/format.h"
#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "loader/call_args.h"
#include "loader/fault_report.h"
#include "loader/import_names.h"
#include "loader/module_runner.h"
#include "loader/module_set.h"
#include "loader/runtime.h"
#include "loader/script.h"
#include "loader/symbols.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;
using loader::ModuleRunner;

const char kUsageText[] =
    "Usage: krxrun [--code-base X] [--data-base Y] [--stub NAME=VALUE]... [--data NAME=VALUE]...\n"
    "              [--limit N] [--map FILE] [--no-runtime] [--path DIR]... [--wide] [--st0]\n"
    "              [--dump WHAT[:N]]... MODULE [CALL...]   (options may also follow MODULE)\n"
    "       krxrun [OPTION...] --script FILE [--junit FILE] MODULE\n"
    "Loads the module on the CPU emulator, relocated, with the imports that the built-in\n"
    "runtime serves bound to it and every other import bound to a stub that logs its\n"
    "calls, and makes each CALL (cdecl) in turn:\n"
    "  start, exit, check       the module's procedures (start when no CALL is given)\n"
    "  NAME[:ARG,ARG...]        an exported procedure with up to 16 arguments, each one of\n"
    "      NUMBER                   a dword\n"
    "      \"TEXT\"                   NUL-terminated text in the argument pages, its address passed\n"
    "                               (escapes \\n \\t \\r \\0 \\\\ \\\" \\xHH)\n"
    "      hex:BYTES                bytes in the argument pages, their address passed\n"
    "      out:N                    N zero bytes, their address passed, printed after the call\n"
    "  --wide                   show each result as EDX:EAX too (a 64-bit result)\n"
    "  --st0                    show ST0 too (a floating-point result)\n"
    "  --dump WHAT[:N]          after the calls, print N bytes (default 16) at a name of the\n"
    "                           module (export, debug record, --map public) or an address\n"
    "  --script FILE            run the calls of a test script, each with what it must give,\n"
    "                           and report them as TAP (see the README for its lines)\n"
    "  --junit FILE             with --script: a JUnit XML report too\n"
    "  --code-base X            code image base (default 0x00100000, a multiple of 4096)\n"
    "  --data-base Y            data image base (default 0x00800000)\n"
    "  --stub NAME=VALUE        the import NAME returns VALUE (default 0)\n"
    "  --data NAME=VALUE        the import NAME is a data cell holding VALUE\n"
    "                           (NAME whole, KRTS@name, or without its prefix when one import has it)\n"
    "  --limit N                instructions per call before it counts as a runaway (default 2000000)\n"
    "  --map FILE               the linker's map file of the module: its publics name fault addresses\n"
    "  --no-runtime             bind every import to a logging stub\n"
    "  --path DIR               a folder to look in for the modules of the dependency list\n"
    "                           (after the module's own folder; repeatable)\n"
    "  --help, --version\n"
    "The built-in runtime serves these imports, plain or as KRTS@name (--stub and --data\n"
    "override it):\n"
    "  printf sprintf snprintf vprintf vsprintf vsnprintf putchar puts\n"
    "  malloc calloc realloc free (a checked heap at 0x01000000-0x01FFFFFF)\n"
    "  memcpy memmove memset memcmp memchr strlen strnlen strcmp strncmp strcpy strncpy\n"
    "  strcat strncat strchr strrchr strstr atoi atol strtol strtoul\n"
    "  abort (a fault) exit _exit _Exit (end the call with the status)\n"
    "A module with a dependency list is loaded with the modules it names (NAME.KRX), each\n"
    "import bound to the export that another module provides; start runs every module's\n"
    "start procedure, dependencies first, and exit every exit procedure in reverse;\n"
    "MODULE:NAME[:ARG...] calls a procedure of one module.\n"
    "Numbers are decimal or hexadecimal after 0x; a leading - negates.\n"
    "Exit status: 0 fine, 1 a call faulted (a script: a line failed), 2 usage error, a script\n"
    "that cannot be read or a module that cannot be loaded.\n";

// Where the calls' output goes: standard output, or the text of the call
// being made when a script checks what it prints.
std::string* g_capture = nullptr;
void emit(const std::string& text) {
  if (g_capture) {
    *g_capture += text;
    return;
  }
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

int usage_error(const std::string& text) {
  fprintf(stderr, "krxrun: %s\n", text.c_str());
  return tools::kUsage;
}


struct Call {
  std::string text;  // as given
  uint32_t offset = 0;
  std::vector<loader::CallArg> args;
  size_t module = 0;  // the runner's index of the module called
};

class Runner {
 public:
  Runner(ModuleRunner& run, const krx::Module& module) : run_(run), m_(module), symbols_(run.image()) {}

  // The symbol nearest below an address in the images: from the debug
  // records, or from the exports when the module has no debug records, and
  // from the map file when one is given.
  std::string where(uint32_t address) const { return symbols_.describe(run_, address); }
  const loader::Symbols& symbols() const { return symbols_; }
  loader::Symbols& symbols() { return symbols_; }

  // An argument shown as a number, and as text when it points at printable
  // NUL-terminated text inside one of the images of any loaded module.
  std::string argument(uint32_t value) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", value);
    for (size_t m = 0; m < run_.module_count(); ++m) {
      const loader::ModuleImage& img = run_.image(m);
      for (auto [base, length] :
           {std::pair{run_.code_base(m), img.code_length}, {run_.data_base(m), img.data_length}}) {
        if (value < base || value - base >= length) continue;
        uint32_t room = length - (value - base);
        std::string text = run_.read_string(value);
        if (text.size() >= room) return b;  // no NUL inside the image
        for (unsigned char c : text)
          if ((c < 0x20 || c >= 0x7F) && c != '\n' && c != '\r' && c != '\t') return b;
        return std::string(b) + " " + krx::quoted(text);
      }
    }
    return b;
  }

  // Binds --data cells, --stub values, then the imports that the runtime
  // (when there is one) serves, and logging stubs for the rest.
  void bind_imports(const std::map<std::string, uint32_t>& values, const std::map<std::string, uint32_t>& cells,
                    loader::Runtime* runtime) {
    for (const auto& [name, value] : cells) run_.bind_data(name, value);
    for (const loader::ModuleImage::Import& imp : all_imports()) {
      if (cells.count(imp.name)) continue;
      if (runtime && !values.count(imp.name) && loader::Runtime::served(imp.name)) {
        runtime->bind(imp.name);
        continue;
      }
      auto v = values.find(imp.name);
      uint32_t result = v == values.end() ? 0 : v->second;
      std::string name = imp.name;
      run_.bind(name, [this, name, result](ModuleRunner& m) {
        std::string args;
        for (int i = 0; i < 4; ++i) {
          uint32_t a = 0;
          try {
            a = m.arg(i);
          } catch (const std::exception&) {
            break;
          }
          args += (i ? ", " : "") + argument(a);
        }
        std::string line = "  ";
        line += name;
        line += "(";
        line += args;
        line += format(") = %u\n", result);
        emit(line);
        return result;
      });
    }
  }

 private:
  // The imports of every module in the runner, each name once.
  std::vector<loader::ModuleImage::Import> all_imports() const {
    std::vector<loader::ModuleImage::Import> imports;
    std::set<std::string> seen;
    for (size_t module = 0; module < run_.module_count(); ++module)
      for (const loader::ModuleImage::Import& imp : run_.image(module).imports)
        if (seen.insert(imp.name).second) imports.push_back(imp);
    return imports;
  }

  ModuleRunner& run_;
  [[maybe_unused]] const krx::Module& m_;
  loader::Symbols symbols_;
};

// What the command line asks for.
struct Options {
  uint64_t code_base = ModuleRunner::kCodeBase, data_base = ModuleRunner::kDataBase;
  uint64_t limit = ModuleRunner::kDefaultInstructionLimit;
  std::map<std::string, uint32_t> stubs, cells;
  bool runtime = true;
  std::string module_path;
  std::string map_path;
  std::vector<std::string> call_texts;
  bool wide = false, st0 = false;
  std::vector<std::string> dumps;
  std::string script_path, junit_path;
  std::vector<std::string> search_path;
};

// Reads the options and the module's name; every other word is a CALL.
// Options stand anywhere, before or after the module and among the CALLs: a
// CALL never begins with '-'. An exit status when the run ends here (help, version, a usage error).
std::optional<int> read_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value_of = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      fputs(kUsageText, stdout);
      return tools::kFine;
    } else if (a == "--version") {
      tools::print_version("krxrun");
      return tools::kFine;
    } else if (a == "--no-runtime") {
      o.runtime = false;
    } else if (a == "--wide" || a == "--st0") {
      (a == "--wide" ? o.wide : o.st0) = true;
    } else if (a == "--dump" || a == "--script" || a == "--junit") {
      const char* v = value_of();
      if (!v || !*v) return usage_error(a + (a == "--dump" ? " needs a name or an address" : " needs a file"));
      if (a == "--dump")
        o.dumps.push_back(v);
      else
        (a == "--script" ? o.script_path : o.junit_path) = v;
    } else if (a == "--code-base" || a == "--data-base" || a == "--limit") {
      const char* v = value_of();
      uint64_t n;
      uint64_t max = a == "--limit" ? 1'000'000'000'000ull : 0xFFFFFFFFull;
      if (!v || !loader::parse_integer(v, max, n) || (a == "--limit" && (n == 0 || *v == '-')))
        return usage_error(a + " needs a number" + (a == "--limit" ? " above 0" : " below 4 GB"));
      (a == "--code-base" ? o.code_base : a == "--data-base" ? o.data_base : o.limit) = n;
    } else if (a == "--path") {
      const char* v = value_of();
      if (!v || !*v) return usage_error("--path needs a folder");
      o.search_path.push_back(v);
    } else if (a == "--map") {
      const char* v = value_of();
      if (!v || !*v) return usage_error("--map needs a file");
      o.map_path = v;
    } else if (a == "--stub" || a == "--data") {
      const char* v = value_of();
      std::string s = v ? v : "";
      size_t eq = s.find('=');
      uint64_t n;
      if (eq == std::string::npos || eq == 0 || !loader::parse_integer(s.substr(eq + 1), 0xFFFFFFFFull, n))
        return usage_error(a + " needs NAME=VALUE");
      std::string name = s.substr(0, eq);
      if (o.stubs.count(name) || o.cells.count(name)) return usage_error(name + " is bound twice");
      (a == "--stub" ? o.stubs : o.cells)[name] = static_cast<uint32_t>(n);
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "krxrun: unknown option %s\n%s", a.c_str(), kUsageText);
      return tools::kUsage;
    } else if (o.module_path.empty()) {
      o.module_path = a;
    } else {
      o.call_texts.push_back(a);
    }
  }
  if (o.module_path.empty()) {
    fprintf(stderr, "krxrun: no module file named\n%s", kUsageText);
    return tools::kUsage;
  }
  if (!o.junit_path.empty() && o.script_path.empty()) return usage_error("--junit goes with --script");
  if (!o.script_path.empty() && !o.call_texts.empty())
    return usage_error("a script takes no calls on the command line");
  if (o.call_texts.empty() && o.script_path.empty()) o.call_texts.push_back("start");
  return std::nullopt;
}

// Every name given to --stub or --data names one import, whole or after its
// prefix (find_import); the names become the whole imported names. A usage
// error for the first that names none or several, or an import bound twice.
std::optional<int> resolve_bindings(Options& o, const loader::ModuleImage& img) {
  std::map<std::string, uint32_t> stubs, cells;
  for (auto [given, resolved] : {std::pair{&o.stubs, &stubs}, {&o.cells, &cells}})
    for (const auto& [name, value] : *given) {
      std::string error;
      std::optional<std::string> import = loader::find_import(img, name, error);
      if (!import) return usage_error(error);
      if (stubs.count(*import) || cells.count(*import)) return usage_error(*import + " is bound twice");
      (*resolved)[*import] = value;
    }
  o.stubs = std::move(stubs);
  o.cells = std::move(cells);
  return std::nullopt;
}

// The procedure a call names: start, exit, check or an exported procedure;
// its offset in the code image, or a usage error.
std::optional<int> find_procedure(const loader::ModuleImage& img, const std::string& name, uint32_t& offset) {
  if (name == "start") {
    offset = img.start;
  } else if (name == "exit") {
    offset = img.exit;
  } else if (name == "check") {
    if (img.check == 0) return usage_error("the module has no check procedure");
    offset = img.check;
  } else {
    auto e = img.exports.find(name);
    if (e == img.exports.end()) return usage_error(name + ": the module exports no such name");
    if (!(e->second & krx::kHighBit)) return usage_error(name + ": an export of the data image, not a procedure");
    offset = e->second & ~krx::kHighBit;
  }
  return std::nullopt;
}

// One CALL understood: the procedure's offset in the code image and its
// arguments; a usage error when the module has no such procedure or an
// argument cannot be read.
std::optional<int> understand_call(const loader::ModuleImage& img, const std::string& text, Call& c) {
  c = Call{text, 0, {}, 0};
  size_t colon = text.find(':');
  if (std::optional<int> status = find_procedure(img, text.substr(0, colon), c.offset)) return status;
  std::string error;
  if (colon != std::string::npos && !loader::parse_call_args(text.substr(colon + 1), c.args, error))
    return usage_error(text + ": " + error);
  return std::nullopt;
}

// Makes one call with its arguments in the argument pages; what it did.
// The text of a fault report goes to `report`.
loader::CallOutcome make_call(ModuleRunner& run, const Runner& runner, loader::ArgumentPages& pages, const Call& c,
                              std::vector<std::string>* report) {
  loader::CallOutcome o;
  try {
    std::vector<uint32_t> words = pages.place(c.args);
    o.eax = run.call_in(c.module, c.offset, words);
    o.edx_eax = run.last_edx_eax();
    o.has_st0 = run.last_st0(o.st0);
  } catch (const loader::CallExit& e) {
    o.state = loader::CallOutcome::kExited;
    o.exit_status = e.status;
  } catch (const loader::RunFault& f) {
    o.state = loader::CallOutcome::kFaulted;
    o.fault = format("fault at 0x%08X (", f.address) + runner.where(f.address) + "): " + f.what();
    if (report)
      for (const std::string& line : loader::fault_report(run, f.detail, runner.symbols())) report->push_back(line);
  } catch (const std::exception& e) {
    o.state = loader::CallOutcome::kFaulted;
    o.fault = std::string("fault: ") + e.what();
  }
  o.outs = pages.outputs();
  pages.clear();
  return o;
}

// One CALL of a module loaded with its dependencies: MODULE:NAME[:ARGS]
// calls a procedure of that module; a NAME that one module exports calls
// it there (one that several export must name the module); `start` runs
// every module's start procedure in load order and `exit` every exit
// procedure in reverse; `check` is the first module's.
std::optional<int> understand_set_call(const loader::ModuleSet& set, const std::string& text, std::vector<Call>& out) {
  size_t colon = text.find(':');
  std::optional<size_t> module;
  std::string rest = text;
  if (colon != std::string::npos && (module = set.find(text.substr(0, colon)))) rest = text.substr(colon + 1);
  std::string name = rest.substr(0, rest.find(':'));
  if (!module && (name == "start" || name == "exit")) {
    for (size_t k = 0; k < set.modules.size(); ++k) {
      size_t i = name == "start" ? k : set.modules.size() - 1 - k;
      Call c;
      if (std::optional<int> status = understand_call(set.modules[i].image, rest, c)) return status;
      c.text = set.modules[i].name + ":" + rest;
      c.module = set.runner_index(i);
      out.push_back(std::move(c));
    }
    return std::nullopt;
  }
  if (!module && name != "check") {
    std::vector<std::string> exporters;
    for (size_t i = 0; i < set.modules.size(); ++i)
      if (set.modules[i].image.exports.count(name)) {
        if (!module) module = i;
        exporters.push_back(set.modules[i].name);
      }
    if (exporters.size() > 1) {
      std::string list;
      for (size_t i = 0; i < exporters.size(); ++i) list += (i ? ", " : "") + exporters[i];
      return usage_error(name + ": exported by " + list + ": name one as MODULE:" + name);
    }
  }
  size_t i = module ? *module : set.main();
  Call c;
  if (std::optional<int> status = understand_call(set.modules[i].image, rest, c)) return status;
  c.text = text;
  c.module = set.runner_index(i);
  out.push_back(std::move(c));
  return std::nullopt;
}

// Binds the imports that the loaded modules provide to their exports. A
// usage error naming every import that neither a loaded module, the
// runtime, nor a --stub or --data of the first module provides.
std::optional<int> bind_set(const loader::ModuleSet& set, ModuleRunner& run, const Options& o) {
  bool refused = false;
  for (const auto& [importer, name] : loader::bind_modules(set, run)) {
    if (loader::Runtime::served(name)) continue;
    if (importer == set.main() && (o.stubs.count(name) || o.cells.count(name))) continue;
    std::string searched;
    for (size_t i = 0; i < set.modules.size(); ++i)
      if (i != importer) searched += (searched.empty() ? "" : ", ") + set.modules[i].name;
    fprintf(stderr, "krxrun: %s imports %s, which no loaded module exports (searched %s) and the built-in runtime does not serve\n",
            set.modules[importer].name.c_str(), name.c_str(), searched.empty() ? "none" : searched.c_str());
    refused = true;
  }
  if (refused) return tools::kUsage;
  return std::nullopt;
}

// Makes the calls in turn, each with its result or its fault; the first
// fault ends the run.
int make_calls(ModuleRunner& run, const Runner& runner, loader::ArgumentPages& pages, const std::vector<Call>& calls,
               const Options& opt) {
  for (const Call& c : calls) {
    printf("%s\n", c.text.c_str());
    fflush(stdout);
    std::vector<std::string> report;
    loader::CallOutcome o = make_call(run, runner, pages, c, &report);
    if (o.state == loader::CallOutcome::kFaulted) {
      printf("%s: %s\n", c.text.c_str(), o.fault.c_str());
      for (const std::string& line : report) printf("%s\n", line.c_str());
      return tools::kProblem;
    }
    if (o.state == loader::CallOutcome::kExited) {
      printf("%s ended by exit(%d)\n", c.text.c_str(), o.exit_status);
    } else {
      printf("%s returned 0x%08X (%d)\n", c.text.c_str(), o.eax, static_cast<int32_t>(o.eax));
      if (opt.wide)
        printf("  edx:eax 0x%016llX (%lld)\n", static_cast<unsigned long long>(o.edx_eax),
               static_cast<long long>(o.edx_eax));
      if (opt.st0) {
        if (o.has_st0)
          printf("  st0 %.17g\n", o.st0);
        else
          printf("  st0 empty\n");
      }
      if (int32_t d = run.last_stack_difference())
        printf("warning: %s left the stack pointer %d bytes %s than a cdecl return does%s\n", c.text.c_str(),
               d < 0 ? -d : d, d < 0 ? "lower" : "higher",
               d > 0 ? " (it removed its own arguments, as a stdcall procedure does)" : "");
    }
    for (size_t i = 0; i < o.outs.size(); ++i)
      printf("  out%zu (%zu bytes): %s\n", i + 1, o.outs[i].size(), loader::quote_bytes(o.outs[i]).c_str());
    fflush(stdout);
  }
  return tools::kFine;
}

// --dump WHAT[:N]: N bytes (default 16, at most 65536) at an exported name,
// a name of the debug records or the map file, or an address; read before
// any call, so that a bad one is a usage error.
struct Dump {
  std::string what;
  uint32_t address = 0, size = 16;
};

std::optional<int> understand_dumps(const ModuleRunner& run, const loader::Symbols& symbols,
                                    const std::vector<std::string>& texts, std::vector<Dump>& dumps) {
  for (const std::string& d : texts) {
    size_t colon = d.rfind(':');
    Dump one{d.substr(0, colon)};
    uint64_t n = 16, address = 0;
    if (colon != std::string::npos && (!loader::parse_integer(d.substr(colon + 1), 0x10000, n) || n == 0))
      return usage_error("--dump " + d + ": a byte count from 1 to 65536 after the colon");
    auto e = run.image().exports.find(one.what);
    auto named = std::find_if(symbols.entries().begin(), symbols.entries().end(),
                              [&](const loader::Symbols::Entry& s) { return s.name == one.what; });
    if (e != run.image().exports.end()) {
      uint32_t offset = e->second & ~krx::kHighBit;
      address = uint64_t{(e->second & krx::kHighBit) ? run.code_base() : run.data_base()} + offset;
    } else if (named != symbols.entries().end()) {
      address = uint64_t{named->code ? run.code_base() : run.data_base()} + named->offset;
    } else if (one.what.empty() || one.what[0] == '-' || !loader::parse_integer(one.what, 0xFFFFFFFFull, address)) {
      return usage_error("--dump " + d + ": neither a name of the module nor an address");
    }
    one.address = static_cast<uint32_t>(address);
    one.size = static_cast<uint32_t>(n);
    dumps.push_back(std::move(one));
  }
  return std::nullopt;
}

// The bytes of each dump as hexadecimal and as text; `prefix` starts each line.
void print_dumps(ModuleRunner& run, const std::vector<Dump>& dumps, const char* prefix) {
  for (const Dump& d : dumps) {
    std::string bytes(d.size, '\0');
    if (!run.read_bytes(d.address, bytes.data(), bytes.size())) {
      printf("%s%s at 0x%08X: not mapped\n", prefix, d.what.c_str(), d.address);
      continue;
    }
    printf("%s%s at 0x%08X (%u bytes): %s\n", prefix, d.what.c_str(), d.address, d.size,
           loader::hex_bytes(bytes).c_str());
    printf("%s  %s\n", prefix, loader::quote_bytes(bytes).c_str());
  }
}

// Runs a script's lines, each checked, whatever the one before did; TAP on
// standard output, JUnit XML in a file when asked for. A line that stands
// for several calls (`start` or `exit` over a module's dependencies) makes
// them in turn until one does not return; the line is checked against that
// one, else the last, with what all of them printed.
int run_script(ModuleRunner& run, const Runner& runner, loader::ArgumentPages& pages,
               const std::vector<loader::ScriptLine>& lines, const std::vector<std::vector<Call>>& calls,
               const Options& o, const std::vector<Dump>& dumps) {
  std::vector<std::vector<loader::Mismatch>> results;
  bool failed = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string printed;
    loader::CallOutcome outcome;
    g_capture = &printed;
    for (const Call& c : calls[i]) {
      outcome = make_call(run, runner, pages, c, nullptr);
      if (outcome.state != loader::CallOutcome::kReturned) break;
    }
    g_capture = nullptr;
    outcome.printed = std::move(printed);
    results.push_back(loader::check_outcome(lines[i], outcome));
    failed = failed || !results.back().empty();
  }
  fputs(loader::tap_report(lines, results).c_str(), stdout);
  print_dumps(run, dumps, "# ");
  fflush(stdout);
  if (!o.junit_path.empty()) {
    FILE* f = fopen(o.junit_path.c_str(), "wb");
    std::string xml = loader::junit_report(o.script_path, lines, results);
    if (!f || fwrite(xml.data(), 1, xml.size(), f) != xml.size() || fclose(f) != 0) {
      fprintf(stderr, "krxrun: %s: cannot write the JUnit report\n", o.junit_path.c_str());
      return tools::kProblem;
    }
  }
  return failed ? tools::kProblem : tools::kFine;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (std::optional<int> status = read_options(argc, argv, o)) return *status;

  std::string bytes, error;
  if (!krx::load_file(o.module_path, bytes, error)) return usage_error(o.module_path + ": " + error);
  krx::Module module = krx::read_module(bytes);
  // A module with a dependency list is loaded with the modules it names.
  std::optional<loader::ModuleSet> set;
  if (!module.tables.dependencies.empty()) {
    try {
      set = loader::gather_modules(o.module_path, o.search_path, static_cast<uint32_t>(o.code_base),
                                   static_cast<uint32_t>(o.data_base));
    } catch (const std::exception& e) {
      return usage_error(o.module_path + ": cannot be loaded: " + e.what());
    }
  }
  try {
    ModuleRunner run(bytes, static_cast<uint32_t>(o.code_base), static_cast<uint32_t>(o.data_base));
    run.set_instruction_limit(o.limit);
    const loader::ModuleImage& img = run.image();
    if (std::optional<int> status = resolve_bindings(o, img)) return *status;
    // Every CALL is understood before the first runs.
    std::vector<Call> calls;
    for (const std::string& text : o.call_texts) {
      Call c;
      if (set) {
        if (std::optional<int> status = understand_set_call(*set, text, calls)) return *status;
        continue;
      }
      if (std::optional<int> status = understand_call(img, text, c)) return *status;
      calls.push_back(std::move(c));
    }
    std::vector<loader::ScriptLine> lines;
    std::vector<std::vector<Call>> script_calls;  // those of each line
    if (!o.script_path.empty()) {
      std::string text;
      std::vector<std::string> errors, names;
      if (!krx::load_file(o.script_path, text, error)) return usage_error(o.script_path + ": " + error);
      if (set)
        for (const loader::SetModule& m : set->modules) names.push_back(m.name);
      if (!loader::parse_script(text, lines, errors, names)) {
        for (const std::string& e : errors) fprintf(stderr, "krxrun: %s: %s\n", o.script_path.c_str(), e.c_str());
        return tools::kUsage;
      }
      for (const loader::ScriptLine& line : lines) {
        std::vector<Call> group;
        Call c{line.call, 0, line.args};
        bool unknown = set ? understand_set_call(*set, line.call, group).has_value()
                           : find_procedure(img, line.name, c.offset).has_value();
        if (unknown) {
          fprintf(stderr, "krxrun: %s: line %d: the call above is not in the module\n", o.script_path.c_str(),
                  line.line);
          return tools::kUsage;
        }
        if (!set) group.push_back(std::move(c));
        script_calls.push_back(std::move(group));
      }
    }
    Runner runner(run, module);
    if (!o.map_path.empty()) {
      std::string map_text;
      if (!krx::load_file(o.map_path, map_text, error)) return usage_error(o.map_path + ": " + error);
      runner.symbols().add_map_file(map_text);
    }
    std::unique_ptr<loader::Runtime> runtime;
    if (o.runtime) runtime = std::make_unique<loader::Runtime>(run, emit);
    loader::ArgumentPages pages(run);
    if (set) {
      if (std::optional<int> status = bind_set(*set, run, o)) return *status;
      for (size_t i = 0; i < set->modules.size(); ++i)
        if (i != set->main())
          runner.symbols().add_module(set->runner_index(i), set->modules[i].name, set->modules[i].image);
    }
    runner.bind_imports(o.stubs, o.cells, runtime.get());
    try {
      run.load();
    } catch (const std::exception& e) {
      return usage_error(o.module_path + ": cannot be loaded: " + e.what());
    }
    std::vector<Dump> dumps;
    if (std::optional<int> status = understand_dumps(run, runner.symbols(), o.dumps, dumps)) return *status;
    if (!o.script_path.empty()) return run_script(run, runner, pages, lines, script_calls, o, dumps);
    if (set) {
      for (size_t i = 0; i < set->modules.size(); ++i) {
        size_t r = set->runner_index(i);
        printf("%s loaded: code image at 0x%08X (%u bytes), data image at 0x%08X (%u bytes)\n",
               set->modules[i].path.c_str(), run.code_base(r), run.image(r).code_length, run.data_base(r),
               run.image(r).data_length);
      }
      for (const std::string& line : loader::duplicate_exports(*set)) printf("%s\n", line.c_str());
    } else {
      printf("%s loaded: code image at 0x%08X (%u bytes), data image at 0x%08X (%u bytes)\n", o.module_path.c_str(),
             run.code_base(), img.code_length, run.data_base(), img.data_length);
    }
    int status = make_calls(run, runner, pages, calls, o);
    if (status != tools::kFine) return status;
    print_dumps(run, dumps, "");
    return tools::kFine;
  } catch (const std::exception& e) {
    return usage_error(o.module_path + ": cannot be loaded: " + e.what());
  }
}
