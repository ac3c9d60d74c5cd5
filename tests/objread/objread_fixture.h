// A link state with the object reader started, the console captured and
// input modules written into a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/diagnostics.h"
#include "common/files.h"
#include "objread/objread.h"
#include "support/object_inputs.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz::test {

struct ObjreadFixture {
  TempDir dir;
  LinkState st;
  std::string console;
  int fatal_status = -1;  // status of the FATAL report that ended a call

  ObjreadFixture() {
    st.run.console_capture = &console;
    st.settings.name_length_limit = 31;
    init_object_reader(st);
  }

  // Writes the bytes as the named object file and appends it to the inputs.
  ObjectModule& add(const std::string& name, const std::vector<uint8_t>& bytes) {
    ObjectModule& m = add_input_module(st, name, dir.path() + "/");
    write_file(dir.file(m.file_name), bytes);
    return m;
  }
  ObjectModule& add(const std::string& name, const OmfFile& f) { return add(name, f.bytes()); }

  // Pass 1 as the driver runs it; -2 when a FATAL report ended it.
  int pass1() {
    try {
      return link_pass1(st);
    } catch (const FatalStop& stop) {
      fatal_status = stop.status;
      return -2;
    }
  }

  // Pass 1 and the closing steps, in the driver's order.
  int link_tables() {
    int r = pass1();
    if (r != 0) return r;
    try {
      close_pass1(st);
    } catch (const FatalStop& stop) {
      fatal_status = stop.status;
      return -2;
    }
    return 0;
  }

  Symbol* symbol(const std::string& name, uint32_t scope = 0) { return find_symbol(st, name, scope); }

  // Segment names in layout order, "name/class" each, blank-separated.
  std::string layout() const {
    std::string s;
    for (const Segment* seg = st.tables.first_segment; seg; seg = seg->next) {
      if (!s.empty()) s += ' ';
      s += *seg->name + "/" + *seg->class_name;
    }
    return s;
  }
};

// A small 386 module: THEADR, the names "", _TEXT, CODE, _DATA, DATA
// (indices 1 to 5), a code and a data segment, and MODEND32. `body` adds
// records between the segments and MODEND.
inline OmfFile module_386(const std::string& name, uint32_t code_length = 0x10, uint32_t data_length = 8) {
  OmfFile f;
  f.theadr(name).lnames({"", "_TEXT", "CODE", "_DATA", "DATA"});
  f.segdef({.align = 3, .length = code_length, .name_index = 2, .class_index = 3});
  f.segdef({.align = 5, .length = data_length, .name_index = 4, .class_index = 5});
  return f;
}

}  // namespace doriduz::test
