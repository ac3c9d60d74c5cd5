// A link state put together by hand, as if the definition file, pass 1,
// pass 2 and the table writers had run: for the writers that come last (the
// map, the debug records, the placed data files), whose tests then spell
// their whole input in a few lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixup/link_state.h"

namespace doriduz::test {

// The relocation items as the table and the map list them, newest first.
std::vector<RelocationItem> newest_first(const RelocationTable& relocations);

class HandBuiltLink {
 public:
  LinkState st;

  // Input modules, in INPUT order.
  ObjectModule& add_module(const std::string& file_name, const std::string& search_path,
                           const std::string& module_name);
  // A SEGDEF of `module`, appended to the layout order and to the module's
  // segment table.
  Segment& add_segment(ObjectModule& module, const std::string& name, const std::string& class_name,
                       uint8_t attributes, uint32_t address, uint32_t length);
  // A group named in `module`, newest first, added to the module's group
  // table; its frame kind is the code flag of its first member.
  Group& add_group(ObjectModule& module, const std::string& name, const std::vector<Segment*>& members);
  // A symbol, newest first. `module` is the defining module (nullptr if none).
  Symbol& add_symbol(const std::string& name, uint8_t state, uint8_t frame_kind, uint32_t value,
                     ObjectModule* module = nullptr, uint16_t scope = 0);
  // An entry of the module's external table.
  void add_external(ObjectModule& module, Symbol& symbol);

  ImportItem& add_import(const std::string& name, uint8_t prefix_length = 0);
  void add_import_place(ImportItem& import, uint32_t place_offset, uint8_t absolute, uint8_t place_kind);
  ExportItem& add_export(const std::string& name, uint8_t prefix_length = 0, Symbol* symbol = nullptr);
  RelocationItem& add_relocation(uint32_t place_offset, uint8_t place_kind, uint8_t target_kind);
  void add_dependency(const std::string& name);
  void hide(const std::string& name);
  StampedDataItem& add_stamped(const std::string& stamp, const std::string& file_name,
                               const std::string& search_path = "");
  void add_list_file(bool import, const std::string& path_and_name);

  // A header field, growing the header image as needed.
  void set_header_word(size_t offset, uint32_t value);
  uint32_t header_word(size_t offset) const;
};

}  // namespace doriduz::test
