// The list commands: INPUT (object modules, in the order named), IMPORT and
// EXPORT (symbols, newest first, with prefixes and repeated names dropped),
// MODULE (modules to load first) and HIDESYM (names kept out of the map and
// the debug records). An argument "@name" reads more arguments for the same
// command from an include file.
#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/commands.h"

namespace doriduz {

namespace {

// Module numbers are 16 bits wide and are the scope of local symbols: a
// 65537th module would share its number with the first.
constexpr size_t kMaxInputModules = 65536;

void add_input_module(DefText& t, const std::string& argument) {
  LinkSettings& s = t.st.settings;
  if (s.module_store.size() == kMaxInputModules)
    report_message(t.st, Severity::Fatal, 28, kMsgTooManyInputFiles, t.file_name);
  append_input_module(s, argument, s.search_path);
}

int input_arguments(DefText& t) {
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word[0] == '@')
      process_include_file(t, t.word.substr(1), input_arguments, nullptr);
    else
      add_input_module(t, t.word);
  }
  return 0;
}

// The repeated-name test compares under the NAMELEN limit in force when the
// name is read, so the keys are rebuilt whenever a NAMELEN has changed it.
void refresh_name_keys(LinkSettings& s) {
  int32_t limit = s.name_length_limit;
  if (s.name_key_limit == limit) return;
  s.name_key_limit = limit;
  s.import_name_keys.clear();
  for (const ImportItem* i = s.imports; i; i = i->next) s.import_name_keys.emplace(name_key(i->name, limit));
  s.export_name_keys.clear();
  for (const ExportItem* e = s.exports; e; e = e->next) s.export_name_keys.emplace(name_key(e->name, limit));
}

// One IMPORT or EXPORT argument: "(prefix)" sets the prefix for the names
// that follow; a name gets "prefix@" in front while a prefix is in force.
template <class Item>
void add_symbol(DefText& t, const std::string& argument, std::string& prefix, Item*& head,
                std::deque<Item>& store, NameSet& keys, const Message<Text>& duplicate_message) {
  if (argument.size() >= 2 && argument.front() == '(' && argument.back() == ')') {
    prefix = argument.substr(1, argument.size() - 2);
    return;
  }
  std::string full = prefix.empty() ? argument : prefix + "@" + argument;
  LinkSettings& s = t.st.settings;
  refresh_name_keys(s);
  std::string_view key = name_key(full, s.name_length_limit);
  if (keys.find(key) != keys.end()) {
    report_message(t.st, Severity::Information, 0, duplicate_message, full);
    return;
  }
  keys.emplace(key);
  Item& item = store.emplace_back();
  item.prefix_length = prefix.empty() ? 0 : static_cast<uint8_t>(prefix.size() + 1);
  item.name = std::move(full);
  item.next = head;  // newest first
  head = &item;
}

int import_arguments(DefText& t) {
  LinkSettings& s = t.st.settings;
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word[0] == '@')
      process_include_file(t, t.word.substr(1), import_arguments, &s.import_list_files);
    else
      add_symbol(t, t.word, s.import_prefix, s.imports, s.import_store, s.import_name_keys, kMsgDuplicateImport);
  }
  return 0;
}

int export_arguments(DefText& t) {
  LinkSettings& s = t.st.settings;
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word[0] == '@')
      process_include_file(t, t.word.substr(1), export_arguments, &s.export_list_files);
    else
      add_symbol(t, t.word, s.export_prefix, s.exports, s.export_store, s.export_name_keys, kMsgDuplicateExport);
  }
  return 0;
}

int hidden_arguments(DefText& t) {
  LinkSettings& s = t.st.settings;
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word[0] == '@') {
      process_include_file(t, t.word.substr(1), hidden_arguments, nullptr);
      continue;
    }
    if (is_hidden(t.st, t.word)) continue;  // named before: no message
    HiddenSymbol& hidden = s.hidden_store.emplace_back();
    hidden.name = t.word;
    hidden.next = s.hidden_symbols;
    s.hidden_symbols = &hidden;
    s.hidden_index.insert(t.word);
  }
  return 0;
}

}  // namespace

ObjectModule& append_input_module(LinkSettings& s, std::string name, const std::string& search_path) {
  ObjectModule& module = s.module_store.emplace_back();
  module.file_name = std::move(name);
  apply_extension(module.file_name, ".OBJ", false);
  module.search_path = search_path;
  module.module_number = s.input_module_count++;
  // Appended: the modules are read in the order the file names them.
  if (s.last_input_module)
    s.last_input_module->next = &module;
  else
    s.input_modules = &module;
  s.last_input_module = &module;
  return module;
}

int command_input(DefText& t) { return input_arguments(t); }

namespace {

// LIBRARY arguments: library files, found through PATH as INPUT's objects.
int library_arguments(DefText& t) {
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    if (t.word[0] == '@') {
      process_include_file(t, t.word.substr(1), library_arguments, nullptr);
      continue;
    }
    LinkSettings& s = t.st.settings;
    std::string name = t.word;
    apply_extension(name, ".LIB", false);
    s.libraries.push_back({std::move(name), s.search_path});
  }
  return 0;
}

}  // namespace

int command_library(DefText& t) { return library_arguments(t); }

int command_nodefaultlib(DefText& t) {
  t.st.settings.no_default_libraries = true;
  return 0;
}

int command_relativeaddend(DefText& t) {
  t.st.settings.relative_addend = true;
  return 0;
}

// The prefix holds until the end of the command, across its include files.
int command_import(DefText& t) {
  t.st.settings.import_prefix.clear();
  return import_arguments(t);
}

int command_export(DefText& t) {
  t.st.settings.export_prefix.clear();
  return export_arguments(t);
}

// Module names are kept as written; "@" is part of a name here.
int command_module(DefText& t) {
  LinkSettings& s = t.st.settings;
  while (next_argument(t.st, t.cursor, t.word, t.file_name) == 0) {
    ModuleDependency& dependency = s.dependency_store.emplace_back();
    dependency.name = t.word;
    dependency.next = s.dependencies;
    s.dependencies = &dependency;
  }
  return 0;
}

int command_hidesym(DefText& t) {
  t.st.settings.hidesym_given = true;
  return hidden_arguments(t);
}

int is_hidden(const DefState& st, std::string_view name) {
  return st.settings.hidden_index.find(name) != st.settings.hidden_index.end() ? 1 : 0;
}

}  // namespace doriduz
