// The built-in runtime: the C library that the server's runtime module
// exports, implemented on the host for modules on the emulated loader. It
// serves the imports a C module commonly makes, under their plain names and
// under the runtime's prefix (KRTS@printf): formatted output, the heap, the
// string and memory functions, and the ways a program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/heap.h"
#include "loader/module_runner.h"

namespace doriduz::loader {

// A call that ended through exit(): its status stands for its result.
class CallExit : public std::runtime_error {
 public:
  explicit CallExit(int32_t status) : std::runtime_error("exit"), status(status) {}
  int32_t status;
};

class Runtime {
 public:
  static constexpr const char* kPrefix = "KRTS@";

  // Every name it serves, in the order of the help text.
  static const std::vector<std::string>& names();
  // The served function an imported name means: `printf` for printf and
  // KRTS@printf; nullopt for any other name (another prefix included).
  static std::optional<std::string> served(const std::string& import_name);

  // Sets up the heap's pages on the runner (before its load()). Output goes
  // to `output`, or to standard output when it is empty.
  explicit Runtime(ModuleRunner& run, std::function<void(const std::string&)> output = nullptr);

  // Binds the import `import_name` (which served() knows) to its function.
  void bind(const std::string& import_name);
  // Binds every import of the module that it serves, except those in
  // `except`; the names bound.
  std::vector<std::string> bind_all(const std::vector<std::string>& except = {});

  Heap& heap() { return heap_; }

 private:
  // The served function `name` called by the module: its EAX.
  uint32_t serve(const std::string& name, ModuleRunner& m);
  void emit(const std::string& text);

  ModuleRunner& run_;
  Heap heap_;
  std::function<void(const std::string&)> output_;
};

}  // namespace doriduz::loader
