// A definition file read in-process: a scratch directory, the console
// captured, a fixed "today", and the outcome (result, or the status of a
// fatal report).
#pragma once

#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "deffile/commands.h"
#include "support/test_support.h"

namespace doriduz::test {

struct DefRun {
  TempDir dir;
  LinkState st;
  std::string console;
  int result = -99;  // of read_definition_file; -99 when a fatal report ended it
  int fatal = -1;    // status of the fatal report, -1 when none

  DefRun() {
    st.run.console_capture = &console;
    st.settings.date_year = 2024;
    st.settings.date_month = 6;
    st.settings.date_day = 15;
  }

  void file(const std::string& name, const std::string& text) const { write_file(dir.file(name), text); }

  // Writes TEST.DEF and reads it as the driver would, by the name TEST.
  DefRun& read(const std::string& text) {
    file("TEST.DEF", text);
    return read_named("TEST");
  }

  DefRun& read_named(const std::string& name) {
    ScopedChdir cd(dir.path());
    try {
      result = read_definition_file(st, name);
    } catch (const FatalStop& stop) {
      fatal = stop.status;
    }
    return *this;
  }

  const LinkSettings& s() const { return st.settings; }

  std::vector<std::string> inputs() const {
    std::vector<std::string> names;
    for (const ObjectModule* m = s().input_modules; m; m = m->next) names.push_back(m->file_name);
    return names;
  }
  std::vector<std::string> imports() const {
    std::vector<std::string> names;
    for (const ImportItem* i = s().imports; i; i = i->next) names.push_back(i->name);
    return names;
  }
  std::vector<std::string> exports() const {
    std::vector<std::string> names;
    for (const ExportItem* e = s().exports; e; e = e->next) names.push_back(e->name);
    return names;
  }
  std::vector<std::string> hidden() const {
    std::vector<std::string> names;
    for (const HiddenSymbol* h = s().hidden_symbols; h; h = h->next) names.push_back(h->name);
    return names;
  }
};

// A reported problem as the console shows it.
inline std::string error_line(const std::string& text) { return "\r\nERROR: " + text + "\r\n"; }
inline std::string warning_line(const std::string& text) { return "\r\nWARNING: " + text + "\r\n"; }
inline std::string fatal_line(const std::string& text) { return "\r\nFATAL: " + text + "\r\n"; }
inline std::string info_line(const std::string& text) { return "\r\nINFORMATION:  " + text + "\r\n"; }

}  // namespace doriduz::test
