// A module loaded with the modules it depends on, as the server loads them:
// each module of the dependency list found beside the module or on a search
// path, loaded before the modules that depend on it, its images at bases of
// its own, and each import bound to the export of the module that provides
// it, the built-in runtime last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/module_runner.h"

namespace doriduz::loader {

struct SetModule {
  std::string name;  // as the dependency list names it; the file's stem for the first module
  std::string path;
  std::string bytes;
  ModuleImage image;
  uint32_t code_base = 0, data_base = 0;
};

struct ModuleSet {
  // In load order: each module after those it depends on, the module that
  // was asked for last.
  std::vector<SetModule> modules;
  size_t main() const { return modules.size() - 1; }
  // The module of that name (case-insensitively), if loaded.
  std::optional<size_t> find(const std::string& name) const;
  // The module's index in the runner: the first module is the runner's 0,
  // the others follow in load order.
  size_t runner_index(size_t i) const { return i == main() ? 0 : i + 1; }
};

// Where the modules after the first are placed: from here upward, each
// module's code image then its data image, past the runtime's heap pages.
constexpr uint32_t kDependencyBase = 0x02000000;

// Reads the module at `main_path` and, depth first, every module of the
// dependency lists: NAME.KRX (case-insensitively) beside the first module,
// else in each folder of `search_path` in turn. The first module takes
// `code_base` and `data_base`. Throws std::runtime_error for a module file
// that is missing or damaged and for a dependency cycle.
ModuleSet gather_modules(const std::string& main_path, const std::vector<std::string>& search_path, uint32_t code_base,
                         uint32_t data_base);

// What provides an import of module `importer`.
struct Provider {
  size_t module = 0;     // the providing module
  std::string name;      // its export that the import binds to
  uint32_t address = 0;  // the procedure or variable, at the module's bases
};

// The export an import binds to: the first loaded module (other than the
// importer) exporting the whole imported name; else, for PREFIX@name, the
// module named PREFIX exporting `name`. nullopt when no module provides it.
std::optional<Provider> find_provider(const ModuleSet& set, size_t importer, const std::string& import_name);

// A warning line for each name that several modules export, naming the one
// whose export is used: the first loaded.
std::vector<std::string> duplicate_exports(const ModuleSet& set);

// Binds every import that a loaded module provides (bind_address) and adds
// the modules after the first to the runner. The imports that no module
// provides, as (importer, import name), for the runtime or a stub to take.
std::vector<std::pair<size_t, std::string>> bind_modules(const ModuleSet& set, ModuleRunner& run);

}  // namespace doriduz::loader
