// Names for the addresses of a loaded module: the nearest symbol at or below
// an address in the code or data image, from the module's debug records, or
// from its exports when it has none, and from the publics of the linker's map
// file of the module when one is given.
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

  // The nearest symbol at or below an image offset; false when none.
  bool nearest(bool code, uint32_t offset, std::string& name, uint32_t& distance) const;

  // "code:0x0000001B, Crash+0x1" for an address of a loaded module's images
  // (the symbol part only when one is found); "import stub of NAME", "the
  // return address of the call", "on the stack" or "outside the images" for
  // the rest.
  std::string describe(const ModuleRunner& run, uint32_t address) const;
  // "Crash+0x1" when a symbol is found, else what describe() says.
  std::string short_name(const ModuleRunner& run, uint32_t address) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void sort();
  std::vector<Entry> entries_;  // by image, offset; the module's own names first at one offset
  uint32_t code_length_ = 0, data_length_ = 0;
};

}  // namespace doriduz::loader
