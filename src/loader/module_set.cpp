/*
 * Gathers a module with its dependencies, gives each its bases and resolves the imports between
 * them. gather_modules runs a Gatherer depth first, so the set ends up in load order with the
 * requested module last; the placing loop, find_provider and bind_modules all lean on that order.
 * find_provider turns an export word into an address, which needs the bases already set.
 * bind_modules then hands images and addresses to a runner that was built from the last module and
 * has not been loaded yet.
 */
#include "loader/module_set.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "krxfile/krxfile.h"
#include "loader/import_names.h"

namespace doriduz::loader {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale. Both file names and
// module names are compared through it.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Rounds up to 4 KB pages: 0x1001 becomes 0x2000, 0x1000 stays. The sum is 64-bit so that a length
// near 4 GB does not wrap to a small size.
uint64_t page_round(uint64_t n) { return (n + 0xFFF) & ~uint64_t{0xFFF}; }

// The file in `dir` named `file_name`, compared case-insensitively.
std::optional<std::string> find_in(const std::string& dir, const std::string& file_name) {
  // With the error code, a folder that is missing or unreadable counts as holding no match instead
  // of throwing, and the search goes on to the next folder.
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  std::string wanted = upper(file_name);
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (upper(entry) == wanted) return dir.empty() ? entry : it->path().string();
  }
  return std::nullopt;
}

// Joins names for a message: three names with "or" give "a, b or c", two give "a or b", one stands
// alone.
std::string list_text(const std::vector<std::string>& names, const char* last_word) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? std::string(" ") + last_word + " " : ", ";
    text += names[i];
  }
  return text;
}

class Gatherer {
 public:
  Gatherer(const std::string& main_path, const std::vector<std::string>& search_path) {
    // The parent path is empty when main_path has no folder part; find_in then looks in the
    // current directory.
    folders_.push_back(std::filesystem::path(main_path).parent_path().string());
    for (const std::string& p : search_path) folders_.push_back(p);
  }

  // Loads `name` from `path` after the modules it depends on.
  void visit(const std::string& name, const std::string& path, const std::string& needed_by) {
    std::string key = upper(name);
    // Tested before the cycle check: a module shared by two dependents is finished by the second
    // visit and is loaded once.
    if (done_.count(key)) return;
    // A key still on path_ is a module whose own dependencies are being visited, so meeting it
    // again closes a cycle. If A needs B and B needs A, the text reads "A -> B -> A", without
    // whatever led to A.
    auto on_path = std::find(path_.begin(), path_.end(), key);
    if (on_path != path_.end()) {
      std::vector<std::string> cycle(on_path, path_.end());
      cycle.push_back(key);
      std::string text;
      for (size_t i = 0; i < cycle.size(); ++i) text += (i ? " -> " : "") + cycle[i];
      throw std::runtime_error("a dependency cycle: " + text);
    }
    SetModule m;
    m.name = name;
    m.path = path;
    std::string error;
    if (!krx::load_file(path, m.bytes, error)) throw std::runtime_error(path + ": " + error);
    try {
      m.image = parse_module(m.bytes);
    } catch (const std::exception& e) {
      throw std::runtime_error(path + (needed_by.empty() ? "" : " (" + name + ", needed by " + needed_by + ")") +
                               ": " + e.what());
    }
    // The key stays on path_ exactly while the dependencies are visited. A throw skips the pop,
    // which does no harm as gather_modules drops the Gatherer with it.
    path_.push_back(key);
    for (const std::string& dependency : m.image.dependencies) visit(dependency, locate(dependency, name), name);
    path_.pop_back();
    done_[key] = true;
    // Appended after the recursion, which is what puts each module behind those it depends on.
    set_.modules.push_back(std::move(m));
  }

  ModuleSet take() { return std::move(set_); }

 private:
  // NAME.KRX beside the first module, else in each search folder.
  std::string locate(const std::string& name, const std::string& needed_by) {
    std::vector<std::string> files{name + ".KRX"};
    // A name with a dot may already be a file name, so it is tried as written first. NAME.KRX
    // remains the last entry, the one the error message quotes.
    if (name.find('.') != std::string::npos) files.insert(files.begin(), name);
    // Folders form the outer loop: either spelling in an earlier folder wins over both in a later
    // one.
    for (const std::string& folder : folders_)
      for (const std::string& file : files)
        if (std::optional<std::string> found = find_in(folder, file)) return *found;
    std::vector<std::string> shown;
    for (const std::string& folder : folders_) shown.push_back(folder.empty() ? std::string(".") : folder);
    throw std::runtime_error(name + ", which " + needed_by + " depends on, is not found: no " + files.back() +
                             " in " + list_text(shown, "or"));
  }

  std::vector<std::string> folders_;
  std::vector<std::string> path_;  // the modules being visited, outermost first
  std::map<std::string, bool> done_;
  ModuleSet set_;
};

// Bit 31 selects the image and the other bits are the offset in it: word 0x80000010 with code base
// 0x02000000 gives 0x02000010. The module's bases must be assigned before this is called.
uint32_t export_address(const SetModule& m, uint32_t word) {
  return (word & krx::kHighBit) ? m.code_base + (word & ~krx::kHighBit) : m.data_base + (word & ~krx::kHighBit);
}

}  // namespace

std::optional<size_t> ModuleSet::find(const std::string& name) const {
  for (size_t i = 0; i < modules.size(); ++i)
    if (upper(modules[i].name) == upper(name)) return i;
  return std::nullopt;
}

ModuleSet gather_modules(const std::string& main_path, const std::vector<std::string>& search_path, uint32_t code_base,
                         uint32_t data_base) {
  Gatherer g(main_path, search_path);
  g.visit(std::filesystem::path(main_path).stem().string(), main_path, "");
  ModuleSet set = g.take();
  // The requested module is last in the set and takes the caller's bases; the loop below stops
  // short of it.
  set.modules.back().code_base = code_base;
  set.modules.back().data_base = data_base;
  uint64_t next = kDependencyBase;
  for (size_t i = 0; i + 1 < set.modules.size(); ++i) {
    SetModule& m = set.modules[i];
    // The extra byte gives even an empty image a page of its own, so no two images here share a
    // base. A length of 0x1000 takes 0x2000.
    uint64_t code_size = page_round(uint64_t{m.image.code_length} + 1);
    uint64_t data_size = page_round(uint64_t{m.image.data_length} + 1);
    // Checked in 64 bits before the casts below narrow the bases. An end at exactly 4 GB still
    // fits.
    if (next + code_size + data_size > 0x100000000ull)
      throw std::runtime_error(m.path + ": the modules' images do not fit below 4 GB");
    m.code_base = static_cast<uint32_t>(next);
    m.data_base = static_cast<uint32_t>(next + code_size);
    next += code_size + data_size;
  }
  return set;
}

std::optional<Provider> find_provider(const ModuleSet& set, size_t importer, const std::string& import_name) {
  // Whole names are tried in every module before any prefix is split off, so an export literally
  // named PREFIX@name wins over export name of module PREFIX.
  for (size_t i = 0; i < set.modules.size(); ++i) {
    if (i == importer) continue;
    auto e = set.modules[i].image.exports.find(import_name);
    if (e != set.modules[i].image.exports.end())
      return Provider{i, e->first, export_address(set.modules[i], e->second)};
  }
  size_t at = import_name.find('@');
  // An import starting with '@' has an empty prefix and names no module.
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::optional<size_t> named = set.find(import_name.substr(0, at));
  if (!named || *named == importer) return std::nullopt;
  const SetModule& m = set.modules[*named];
  auto e = m.image.exports.find(unprefixed(import_name));
  if (e == m.image.exports.end()) return std::nullopt;
  return Provider{*named, e->first, export_address(m, e->second)};
}

std::vector<std::string> duplicate_exports(const ModuleSet& set) {
  std::map<std::string, std::vector<std::string>> exporters;
  std::vector<std::string> order;
  for (const SetModule& m : set.modules)
    for (const auto& [name, word] : m.image.exports) {
      std::vector<std::string>& by = exporters[name];
      // Size 1 here means a second exporter has just turned up, so a name enters the list once
      // however many modules export it, in the order duplicates are met.
      if (by.size() == 1) order.push_back(name);
      by.push_back(m.name);
    }
  std::vector<std::string> lines;
  for (const std::string& name : order) {
    const std::vector<std::string>& by = exporters[name];
    lines.push_back("warning: " + name + " is exported by " + list_text(by, "and") + ": " + by[0] +
                    "'s is used (loaded first)");
  }
  return lines;
}

std::vector<std::pair<size_t, std::string>> bind_modules(const ModuleSet& set, ModuleRunner& run) {
  // The last module is left out because it is the runner's module 0. Adding the rest in set order
  // gives them runner indexes 1, 2 and so on, which is what runner_index computes for
  // bind_address.
  for (size_t i = 0; i + 1 < set.modules.size(); ++i) {
    const SetModule& m = set.modules[i];
    run.add_module(m.bytes, m.code_base, m.data_base);
  }
  std::vector<std::pair<size_t, std::string>> unbound;
  for (size_t i = 0; i < set.modules.size(); ++i)
    for (const ModuleImage::Import& imp : set.modules[i].image.imports) {
      if (std::optional<Provider> p = find_provider(set, i, imp.name))
        run.bind_address(set.runner_index(i), imp.name, p->address);
      else
        unbound.emplace_back(i, imp.name);
    }
  return unbound;
}

}  // namespace doriduz::loader
