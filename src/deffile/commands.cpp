// The definition file's commands that set one value each: the module's type,
// flags, texts, version, date and stack, its procedures, the output, map and
// data file names, and the search path. Each reads its own arguments from
// the text and returns 0 to go on, non-zero to stop the reading.
#include <cstring>

#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/commands.h"

namespace doriduz {

namespace {

LinkSettings& settings(DefText& t) { return t.st.settings; }

// One argument of the command into the word buffer, or ERROR 31 naming what
// the buffer holds (the keyword, or the argument read before).
int one_argument(DefText& t) {
  if (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) return 0;
  report_message(t.st, Severity::Error, 31, kMsgMissingInput, t.word, t.file_name);
  return -1;
}

// Every backslash followed by n becomes CR LF: two characters for two.
void expand_line_breaks(std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'n') {
      text[i] = '\r';
      text[i + 1] = '\n';
      ++i;
    }
  }
}

// SCREENNAME and THREADNAME: a quoted string cut to `limit` characters.
int quoted_text(DefText& t, std::string& target, size_t limit, const Message<Text>& too_long_message) {
  if (read_quoted_string(t.st, t.cursor, t.word, t.file_name) != 0) return -1;
  if (t.word.size() > limit) {
    report_message(t.st, Severity::Warning, 33, too_long_message, t.file_name);
    t.word.resize(limit);
  }
  target = t.word;
  return 0;
}

// A data file named by its command, with the search path then in force.
int data_file(DefText& t, std::string& file, std::string& search_path) {
  if (one_argument(t) != 0) return -1;
  file = t.word;
  upper_case(file);
  search_path = settings(t).search_path;
  return 0;
}

// START, EXIT, CHECK: the module header holds procedure names of up to 38
// characters.
int procedure_name(DefText& t, std::string& target) {
  if (one_argument(t) != 0) return -1;
  if (t.word.size() >= 39) {
    report_message(t.st, Severity::Error, 32, kMsgProcedureNameTooLong, t.word, t.file_name);
    return -1;
  }
  target = t.word;
  return 0;
}

int number_argument(DefText& t, uint32_t& target) {
  if (one_argument(t) != 0) return -1;
  target = static_cast<uint32_t>(parse_number(t.word));
  return 0;
}

int set_flag(DefText& t, uint32_t bit) {
  settings(t).module_flags |= bit;
  return 0;
}

int map_command(DefText& t) {
  if (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    settings(t).map_name = t.word;
    apply_extension(settings(t).map_name, ".MAP", false);
  }
  settings(t).map_requested = true;
  return 0;
}

}  // namespace

// TYPE takes plain decimal only, 0 to 2147483647; the digits may be
// followed by anything. Counted wide, so that no overflow slips through.
int command_type(DefText& t) {
  if (one_argument(t) != 0) return -1;
  const std::string& a = t.word;
  size_t i = 0;
  while (i < a.size() && (a[i] == ' ' || a[i] == '\t')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  bool good = true;
  for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(a[i] - '0');
    if (value > 2147483647u) {
      good = false;
      break;
    }
  }
  if (!good || digits == 0) {
    report_message(t.st, Severity::Error, 30, kMsgUnexpectedInput, a, t.file_name);
    return -1;
  }
  settings(t).module_type = static_cast<uint32_t>(value);
  return 0;
}

// The header holds a length byte and up to 127 characters; "\n" written in
// the string becomes a line break.
int command_description(DefText& t) {
  if (read_quoted_string(t.st, t.cursor, t.word, t.file_name) != 0) return -1;
  std::string text = t.word;
  if (text.size() > 127) report_message(t.st, Severity::Warning, 33, kMsgDescriptionTooLong, t.file_name);
  expand_line_breaks(text);
  if (text.size() > 127) text.resize(127);
  settings(t).description_length = static_cast<uint8_t>(text.size());
  settings(t).description = text;
  return 0;
}

int command_screenname(DefText& t) { return quoted_text(t, settings(t).screen_name, 71, kMsgScreenNameTooLong); }
int command_threadname(DefText& t) { return quoted_text(t, settings(t).thread_name, 17, kMsgThreadNameTooLong); }

int command_output(DefText& t) {
  if (!settings(t).output_name.empty()) {
    report_message(t.st, Severity::Error, 32, kMsgTwoOutputFiles, t.file_name);
    return -1;
  }
  if (one_argument(t) != 0) return -1;
  settings(t).output_name = t.word;
  upper_case(settings(t).output_name);  // its extension follows the module type
  return 0;
}

int command_custom(DefText& t) {
  if (!settings(t).custom_file.empty()) {
    report_message(t.st, Severity::Error, 39, kMsgTwoCustomFiles, t.file_name);
    return -1;
  }
  return data_file(t, settings(t).custom_file, settings(t).custom_search_path);
}

// A second MESSAGES, HELP, SHARELIB or XDCDATA replaces the first.
int command_messages(DefText& t) { return data_file(t, settings(t).message_file, settings(t).message_search_path); }
int command_help(DefText& t) { return data_file(t, settings(t).help_file, settings(t).help_search_path); }
int command_sharelib(DefText& t) { return data_file(t, settings(t).sharelib_file, settings(t).sharelib_search_path); }
int command_xdcdata(DefText& t) { return data_file(t, settings(t).xdc_file, settings(t).xdc_search_path); }

// Without a name the map file takes the output file's name.
int command_map(DefText& t) { return map_command(t); }

int command_fullmap(DefText& t) {
  settings(t).full_map = true;
  return map_command(t);
}

int command_debug(DefText& t) {
  settings(t).debug_records = true;
  return 0;
}

int command_verbose(DefText& t) {
  settings(t).verbose = true;
  return 0;
}

int command_start(DefText& t) { return procedure_name(t, settings(t).start_name); }
int command_exit(DefText& t) { return procedure_name(t, settings(t).exit_name); }
int command_check(DefText& t) { return procedure_name(t, settings(t).check_name); }

int command_flag_on(DefText& t) {
  if (one_argument(t) != 0) return -1;
  settings(t).module_flags |= static_cast<uint32_t>(parse_number(t.word));
  return 0;
}

int command_flag_off(DefText& t) {
  if (one_argument(t) != 0) return -1;
  settings(t).module_flags &= ~static_cast<uint32_t>(parse_number(t.word));
  return 0;
}

int command_reentrant(DefText& t) { return set_flag(t, 0x1); }
int command_multiple(DefText& t) { return set_flag(t, 0x2); }
int command_synchronize(DefText& t) { return set_flag(t, 0x4); }
int command_pseudopreemption(DefText& t) { return set_flag(t, 0x8); }
int command_os_domain(DefText& t) { return set_flag(t, 0x10); }
int command_autounload(DefText& t) { return set_flag(t, 0x40); }

// 32767 marks "not given": a value NAMELEN itself never stores.
int command_namelen(DefText& t) {
  if (settings(t).name_length_limit != 32767) report_message(t.st, Severity::Warning, 51, kMsgDuplicateKeyword, "NAMELEN");
  if (one_argument(t) != 0) return -1;
  int32_t limit = parse_number(t.word);
  if (limit > 127 || limit < 0) limit = 127;
  settings(t).name_length_limit = limit;
  return 0;
}

// Major and minor are needed, the revision (1 to 26, shown as A to Z) is
// optional; values read before a missing one stay.
int command_version(DefText& t) {
  LinkSettings& s = settings(t);
  uint32_t* fields[] = {&s.version_major, &s.version_minor, &s.version_revision};
  for (int i = 0; i < 3; ++i) {
    if (next_argument(t.st, t.cursor, t.word, t.file_name) != 0) {
      if (i == 2) break;
      report_message(t.st, Severity::Error, 31, kMsgMissingInput, "VERSION", t.file_name);
      return -1;
    }
    *fields[i] = static_cast<uint32_t>(parse_number(t.word));
  }
  if (s.version_minor >= 100) s.version_minor = 0;
  if (s.version_revision > 26) s.version_revision = 0;
  return 0;
}

// Month, day and year, stored only when all three are in range. A value out
// of range is reported, so that a failed DATE never passes for success.
int command_date(DefText& t) {
  std::string written[3];
  uint32_t value[3];
  for (int i = 0; i < 3; ++i) {
    if (next_argument(t.st, t.cursor, t.word, t.file_name) != 0) {
      report_message(t.st, Severity::Error, 31, kMsgMissingInput, "DATE <month, day, year>", t.file_name);
      return -1;
    }
    written[i] = t.word;
    value[i] = static_cast<uint32_t>(parse_number(t.word));
  }
  const uint32_t low[] = {1, 1, 1900}, high[] = {12, 31, 3000};
  for (int i = 0; i < 3; ++i) {
    if (value[i] < low[i] || value[i] > high[i]) {
      report_message(t.st, Severity::Error, 30, kMsgUnexpectedInput, written[i], t.file_name);
      return -1;
    }
  }
  settings(t).date_month = value[0];
  settings(t).date_day = value[1];
  settings(t).date_year = value[2];
  return 0;
}

// COPYRIGHT reads its own string: line breaks inside are kept, "\n" becomes
// CR LF, there is no escape for a quote and no trace. Without a string the
// default text takes the year as DATE has set it so far.
int command_copyright(DefText& t) {
  const char* p = skip_to_quoted_string(t.cursor.pos);
  if (*p != '"') {
    settings(t).copyright =
        format_text("(C) Copyright %u Halvex. All Rights Reserved.", settings(t).date_year);
    return 0;  // the cursor stays where it was
  }
  ++p;
  std::string text;
  for (;;) {
    if (*p == '"') {
      ++p;
      break;
    }
    if (*p == '\0') {
      t.cursor.pos = p;
      report_message(t.st, Severity::Error, 32, kMsgBadQuotedString, t.word, t.file_name);
      return -1;
    }
    if (text.size() >= 252) {
      while (*p != '\0' && *p != '"') ++p;
      if (*p == '"') ++p;
      report_message(t.st, Severity::Warning, 33, kMsgDescriptionTooLong, t.file_name);
      break;
    }
    if (p[0] == '\\' && p[1] == 'n') {
      text += "\r\n";
      p += 2;
    } else {
      text += *p++;
    }
  }
  t.cursor.pos = p;
  settings(t).copyright = text;
  return 0;
}

int command_stack(DefText& t) { return number_argument(t, settings(t).stack_size); }
int command_codestart(DefText& t) { return number_argument(t, settings(t).code_start_offset); }
int command_datastart(DefText& t) { return number_argument(t, settings(t).data_start_offset); }

// The path holds for the files named by the commands that follow it; those
// named before keep the path they were named under.
int command_path(DefText& t) {
  LinkSettings& s = settings(t);
  if (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    s.search_path = t.word;
    upper_case(s.search_path);
  } else {
    s.search_path.clear();  // empty: no path
  }
  return 0;
}

// A quoted stamp of 1 to 8 characters, then the data file. A stamp that
// could not be read leaves the stamp blank and the command goes on.
int command_stampeddata(DefText& t) {
  std::string stamp;
  if (read_quoted_string(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word.empty() || t.word.size() > 8) {
      report_message(t.st, Severity::Error, 32, kMsgBadStamp, t.word, t.file_name);
      return -1;
    }
    stamp = t.word;
  }
  if (one_argument(t) != 0) return -1;
  LinkSettings& s = settings(t);
  StampedDataItem& item = s.stamped_store.emplace_back();
  item.block_length = 16;
  std::memset(item.stamp, ' ', sizeof item.stamp);
  std::memcpy(item.stamp, stamp.data(), stamp.size());
  item.file_name = t.word;
  upper_case(item.file_name);
  item.search_path = s.search_path;
  item.next = s.stamped_data;  // newest first
  s.stamped_data = &item;
  return 0;
}

}  // namespace doriduz
