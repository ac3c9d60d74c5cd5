// The link run in its fixed order. Early ends happen only here: a failed
// definition file or pass 1 ends the run with the pending status, and a
// FATAL report from anywhere unwinds to run_link as FatalStop.
#include "driver/driver.h"

#include <ctime>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/deffile.h"
#include "fixup/fixup.h"
#include "mapfile/mapfile.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

const char* const kUsage[] = {
    "Usage:\tdoriduz <def file name>",
    "  Valid def file commands:",
    "    AUTOUNLOAD       ",
    "    CHECK            <check procedure name>",
    "    CODESTART        <map file code start offset (decimal or Xhex)>",
    "    COPYRIGHT        [\"Copyright String\"]",
    "    CUSTOM           <custom data file path>",
    "    DATASTART        <map file data start offset (decimal or Xhex)>",
    "    DATE             month day 4-digit-year (Default is today.)",
    "    DEBUG            ",
    "    DESCRIPTION      \"KRX Description String\"",
    "    EXIT             <exit procedure name>",
    "    EXPORT           <symbol list> | @<symbol list file>",
    "    FLAG_OFF         <decimal number>",
    "    FLAG_ON          <decimal number>",
    "    HELP             <help file path>",
    "    HIDESYM          <symbol list> | @<symbol list file>",
    "    IMPORT           <symbol list> | @<symbol list file>",
    "    INPUT            <obj list> | @<obj list file>",
    "    MAP              [map file name]",
    "    MESSAGES         <message file path>",
    "    MODULE           <autoload KRX list>",
    "    MULTIPLE         ",
    "    NAMELEN          <decimal number> Default is 31. Zero is no limit.",
    "    OS_DOMAIN        ",
    "    OUTPUT           <target file name>",
    "    PATH             [search path;...] for following CUSTOM, HELP, INPUT,",
    "                     MESSAGES, SHARELIB, STAMPEDDATA and XDCDATA.",
    "    PSEUDOPREEMPTION ",
    "    REENTRANT        ",
    "    SCREENNAME       \"Initial Screen Name (KRTS)\"",
    "    SHARELIB         <shared library path>",
    "    STACK            <stack size>",
    "    STACKSIZE        <stack size>",
    "    STAMPEDDATA      \"Stamp\" (8 char max) <data file path>",
    "    START            <start procedure name>",
    "    SYNCHRONIZE      ",
    "    THREADNAME       \"Initial Process Name (KRTS)\"",
    "    TYPE             <0 - KRX> | <1 - LAN> | <2 - DSK> | <3 - NAM>",
    "    VERSION          <major version>, <minor version> [, <revision>]",
    "    XDCDATA          <XDC data file path>",
};

void settle_output_extension(LinkState& st) {
  uint32_t type = st.settings.module_type;
  const char* ext = ".KRX";
  bool replace = false;
  switch (type) {
    case 1: ext = ".LAN"; replace = true; break;
    case 2: ext = ".DSK"; replace = true; break;
    case 3: ext = ".NAM"; replace = true; break;
    case 5: ext = ".MSL"; replace = true; break;
    case 8: ext = ".HAM"; replace = true; break;
    case 9: ext = ".CDM"; replace = true; break;
    case 4: case 6: case 7: case 10: case 11: case 12: replace = true; break;
    default: break;
  }
  apply_extension(st.settings.output_name, ext, replace);
}

// The default start and exit procedures, taken when the definition file
// named none and a global symbol of that exact name exists.
void settle_default_procedures(LinkState& st) {
  if (st.settings.start_name.empty()) {
    if (!find_global_exact(st, "_Prelude")) report_message(st, Severity::Fatal, 37, kMsgNoStartProcedure);
    st.settings.start_name = "_Prelude";
  }
  if (st.settings.exit_name.empty()) {
    if (!find_global_exact(st, "_Stop")) report_message(st, Severity::Fatal, 37, kMsgNoExitProcedure);
    st.settings.exit_name = "_Stop";
  }
}

void verbose_line(LinkState& st, const char* text) {
  if (st.settings.verbose) console_puts(st, text);
}

// End of every run that is not ended by a FATAL report.
int end_run(LinkState& st) {
  if (st.settings.verbose) {
    unsigned long long used = static_cast<unsigned long long>(time(nullptr) - st.run.start_time);
    console_printf(st, "\nDORIDUZ time used:  %02llu:%02llu:%02llu\n", used / 3600, (used / 60) % 60, used % 60);
  }
  return st.run.exit_status;
}

// An early end (failed definition file or pass 1). It must never look like
// success: a pending status of 0 after counted errors becomes 100, and the
// module file made before pass 1 is removed.
int end_early(LinkState& st) {
  if (st.run.exit_status == 0 && st.run.error_count > 0) st.run.exit_status = 100;
  remove_unfinished_output(st);
  return end_run(st);
}

// A FATAL report of an exception that reached run_link: its status. When
// even the report cannot be made (no memory left for its text), the module
// file is still deleted and the status is 2.
template <typename... Args>
int report_escaped(LinkState& st, const Message<Args...>& message, std::type_identity_t<Args>... values) {
  try {
    report_message(st, Severity::Fatal, 2, message, values...);
  } catch (const FatalStop& stop) {
    return stop.status;
  } catch (const std::exception&) {
  }
  try {
    remove_unfinished_output(st);
  } catch (const std::exception&) {
  }
  return 2;
}

int link(LinkState& st, std::string def_name) {
  st.run.start_time = static_cast<long long>(time(nullptr));
  size_t skip = 0;
  while (skip < def_name.size() && static_cast<unsigned char>(def_name[skip]) >= 1 &&
         static_cast<unsigned char>(def_name[skip]) <= 32)
    ++skip;
  def_name.erase(0, skip);
  console_message(st, kMsgBanner);
  if (def_name.empty()) {
    print_usage(st);
    return -1;
  }
  upper_case(def_name);
  current_date(st.settings.date_year, st.settings.date_month, st.settings.date_day);
  init_object_reader(st);

  if (read_definition_file(st, def_name) != 0) return end_early(st);  // settings and lists filled
  if (st.settings.name_length_limit == 32767) st.settings.name_length_limit = 31;
  if (st.settings.output_name.empty()) report_message(st, Severity::Fatal, 27, kMsgNoOutputName);
  settle_output_extension(st);
  if (!st.settings.input_modules) report_message(st, Severity::Fatal, 28, kMsgNoInputFiles);
  if (st.settings.description_length == 0) report_message(st, Severity::Fatal, 41, kMsgNoDescription);
  console_message(st, kMsgLinking, st.settings.output_name);

  create_output(st);  // from here a FATAL report deletes the module file
  verbose_line(st, "\r\nBuilding Link Tables\r\n");
  if (link_pass1(st) != 0) return end_early(st);  // link tables filled
  // The closing steps of pass 1: image sizes fixed, then the header laid
  // out (image offsets fixed, version line printed), then the groups
  // checked and every external bound or reported.
  define_end_symbols(st);
  layout_segments(st);
  build_header(st);
  check_groups(st);
  ReferenceFinder references(st);
  resolve_externals(st, [&references](const Symbol& s) { references.report(s); });

  settle_default_procedures(st);
  // Every name is looked up now: the symbol index gives its memory back
  // before pass 2 fills the images.
  look_up_exports(st);
  look_up_procedures(st);
  release_symbol_index(st);
  verbose_line(st, "Linking\r\n");
  run_pass2(st);  // chunks patched, relocation and import lists built
  verbose_line(st, "Writing EXE\r\n");
  write_images(st);
  if (st.run.pause_hook) st.run.pause_hook("module");
  verbose_line(st, "Writing KRX Stuff\r\n");
  write_relocations(st);
  write_imports(st);
  write_exports(st);
  write_dependencies(st);
  write_custom_data(st);
  write_stamped_data(st);
  write_debug_records(st);
  write_message_file(st);
  write_help_file(st);
  write_shared_library(st);
  write_xdc_data(st);
  finish_header(st);
  close_output(st);
  // The module goes under its name only from a link without counted errors.
  // After errors the link has failed: its temporary file goes, and so does
  // the file under its name, before the map is written.
  if (st.run.error_count == 0)
    commit_output(st);
  else
    remove_unfinished_output(st);

  if (st.settings.map_requested) {
    verbose_line(st, "Writing Map File\r\n");
    if (st.settings.map_name.empty()) {
      st.settings.map_name = st.settings.output_name;
      apply_extension(st.settings.map_name, ".MAP", true);
    }
    write_map_file(st);
  }

  if (st.run.error_count != 0 || st.run.warning_count != 0)
    console_message(st, kMsgErrorAndWarningCounts, static_cast<int>(st.run.error_count),
                    static_cast<int>(st.run.warning_count));
  if (st.run.error_count != 0) {
    st.run.exit_status = 100;
    remove_file(st.out.name);  // also a module renamed before the map could not be made
  } else if (st.run.warning_count != 0) {
    st.run.exit_status = 1;
  }
  verbose_line(st, "Done\r\n");
  return end_run(st);
}

}  // namespace

std::string help_text() {
  // The commands the usage text of a bare run does not list, each before
  // the first command it sorts before.
  static const char* const kBeyond[] = {
      "    LIBRARY          <library list> | @<library list file>",
      "    NODEFAULTLIB     ",
      "    RELATIVEADDEND   ",
  };
  std::string text = "Usage:\tdoriduz <def file name>\n\tdoriduz --help | --version\n";
  size_t next = 0;
  for (size_t i = 1; i < std::size(kUsage); ++i) {
    const std::string_view line = kUsage[i];
    const bool command = line.size() > 4 && line.substr(0, 4) == "    " && line[4] != ' ';
    while (command && next < std::size(kBeyond) && std::string_view(kBeyond[next]) < line)
      text.append(kBeyond[next++]).append("\n");
    text.append(line).append("\n");
  }
  for (; next < std::size(kBeyond); ++next) text.append(kBeyond[next]).append("\n");
  text +=
      "  A definition file named like an option is reached through its folder:\n"
      "  doriduz ./--help\n";
  return text;
}

void print_usage(LinkState& st) {
  int line = 0;
  for (const char* text : kUsage) {
    console_puts(st, text);
    console_puts(st, "\r\n");
    if (++line == 22) pause_for_key(st);
  }
}

int run_link(LinkState& st, const std::string& def_name) {
  int status = 2;
  try {
    status = link(st, def_name);
  } catch (const FatalStop& stop) {
    status = stop.status;
  } catch (const std::bad_alloc&) {
    // The system refused memory outside the link allocator's own checks.
    status = report_escaped(st, kMsgOutOfMemory, 0u, "NALLOC1");
  } catch (const std::length_error&) {
    // A block longer than any the system could give.
    status = report_escaped(st, kMsgOutOfMemory, 0u, "NALLOC1");
  } catch (const std::exception& failure) {
    // Whatever else the system refused (a thread, say) where the link could
    // not go on without it.
    status = report_escaped(st, kMsgSystemRefused, failure.what());
  } catch (...) {
    drop_output(st);  // nothing else is expected; still no temporary file outlives the run
    throw;
  }
  // Closing up must not throw either: a failed close that cannot even be
  // reported (no memory left) is not reported.
  try {
    stop_read_ahead(st);  // a FATAL report may have ended a pass with the reader running
    close_object_file(st);
    drop_output(st);
  } catch (const std::exception&) {
  }
  console_flush(st);
  return status;
}

}  // namespace doriduz
