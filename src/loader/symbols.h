// Names for the addresses of loaded modules: the nearest symbol at or below
// an address in a code or data image, from the module's debug records, or
// from its exports when it has none, and from the publics of the linker's map
// file of the first module when one is given. The names of the modules loaded
// beside the first (its dependencies) carry their module's name: LIBA:Add.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doriduz::loader {

struct ModuleImage;
class ModuleRunner;

class Symbols {
 public:
  struct Entry {
    bool code = false;
    uint32_t offset = 0;  // in its image
    std::string name;
  };

  Symbols() = default;
  explicit Symbols(const ModuleImage& image);

  // Adds the publics of a map file ("  CODE 00000120 name   (module)"). The
  // map gives addresses at the link's bases: a public that is also a symbol
  // of the module gives each image's distance, 0 without one. Publics that
  // fall outside the images are left out; lines of any other form are
  // skipped. Returns the number of names added.
  size_t add_map_file(const std::string& text);
  // The symbols of another module in the runner, at the runner's index
  // `module`, its names shown as NAME:symbol.
  void add_module(size_t module, const std::string& name, const ModuleImage& image);

  // The nearest symbol at or below an image offset of the first module;
  // false when none.
  bool nearest(bool code, uint32_t offset, std::string& name, uint32_t& distance) const;
  // The nearest symbol at or below an address in any loaded module's images,
  // with its module's name for a module after the first; false when the
  // address is in no image or has no symbol below it. `in_code` tells
  // whether the address is in a code image.
  bool symbol_at(const ModuleRunner& run, uint32_t address, std::string& name, uint32_t& distance,
                 bool* in_code = nullptr) const;

  // "code:0x0000001B, Crash+0x1" for an address of the first module's
  // images, "code:0x00000004 of LIBA, LIBA:Add+0x4" for another module's
  // (the symbol part only when one is found); "import stub of NAME", "the
  // return address of the call", "on the stack" or "outside the images" for
  // the rest.
  std::string describe(const ModuleRunner& run, uint32_t address) const;
  // "Crash+0x1" when a symbol is found, else what describe() says.
  std::string short_name(const ModuleRunner& run, uint32_t address) const;

  // The first module's symbols.
  const std::vector<Entry>& entries() const { return tables_[0].entries; }

 private:
  struct Table {
    size_t module = 0;   // the runner's index
    std::string prefix;  // "" for the first module, else "NAME:"
    std::vector<Entry> entries;  // by image, offset; the module's own names first at one offset
    uint32_t code_length = 0, data_length = 0;
  };
  static void sort(std::vector<Entry>& entries);
  static void fill(Table& table, const ModuleImage& image);
  static bool nearest_in(const Table& table, bool code, uint32_t offset, std::string& name, uint32_t& distance);
  std::vector<Table> tables_ = std::vector<Table>(1);  // the first module's first
};

}  // namespace doriduz::loader
