// A loader for module files on the unicorn CPU emulator, placing them as the
// server's loader would: the code image and the data image at two different
// bases, every relocation word applied, every import bound to a stub, then a
// procedure called and its EAX taken. A module that runs here proves its
// fixups, not only its bytes. krxrun and the tests share it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "krxfile/krxfile.h"
#include "loader/fault_detail.h"

namespace doriduz::loader {

// The header fields and tables of a module file, as the loader reads them.
struct ModuleImage {
  uint32_t code_offset = 0, code_length = 0, data_offset = 0, data_length = 0;
  uint32_t start = 0, exit = 0, check = 0;
  std::vector<uint32_t> relocations;
  struct Import {
    std::string name;
    std::vector<uint32_t> places;
  };
  std::vector<Import> imports;
  std::map<std::string, uint32_t> exports;  // name -> value word (bit 31: code)
  std::vector<std::string> dependencies;
  std::vector<krx::DebugRecord> debug_records;
};

// Parses the module file's header and tables; throws std::runtime_error when
// it is not a module file or is shorter than what its header promises.
ModuleImage parse_module(const std::string& bytes);

// False when built without the unicorn emulator: a ModuleRunner then
// throws, and the tests that run modules skip that part.
bool emulator_available();

// A call that did not come back: a memory access the images do not allow, an
// invalid instruction, or more instructions than the limit (a runaway loop).
class RunFault : public std::runtime_error {
 public:
  RunFault(const std::string& what, uint32_t address, bool runaway)
      : std::runtime_error(what), address(address), runaway(runaway) {}
  uint32_t address;  // EIP when the emulation stopped
  bool runaway;
  FaultDetail detail;  // the kind, the registers, the instruction (see fault_report.h)
};

class ModuleRunner {
 public:
  static constexpr uint32_t kCodeBase = 0x00100000;
  static constexpr uint32_t kDataBase = 0x00800000;
  // The runner's own pages: import stubs, and the stack.
  static constexpr uint32_t kStubBase = 0x00F00000;
  static constexpr uint32_t kStubSize = 0x00010000;
  static constexpr uint32_t kStackBase = 0x00E00000;
  static constexpr uint32_t kStackSize = 0x00010000;
  static constexpr uint64_t kDefaultInstructionLimit = 2'000'000;

  // An import stub: called with the runner (to read arguments), returns EAX.
  using Stub = std::function<uint32_t(ModuleRunner&)>;

  // Throws std::runtime_error for a file that parse_module refuses.
  explicit ModuleRunner(const std::string& module_bytes, uint32_t code_base = kCodeBase,
                        uint32_t data_base = kDataBase);
  ~ModuleRunner();
  ModuleRunner(const ModuleRunner&) = delete;
  ModuleRunner& operator=(const ModuleRunner&) = delete;

  // Binds an imported name to a stub (code import). Unbound imports are bound
  // to a stub that records the call and returns 0. Must be called before load().
  void bind(const std::string& import_name, Stub stub);
  // Binds an imported name to a data cell of the runner holding `value`.
  void bind_data(const std::string& import_name, uint32_t value);
  // Another module in the same engine (one that the first depends on), its
  // images at its own bases; its index (the first module is 0). Its imports
  // not bound by address go to the stubs by name, as the first module's do.
  // Must be called before load().
  size_t add_module(const std::string& module_bytes, uint32_t code_base, uint32_t data_base);
  // Binds an import of module `module` to an address: the procedure or the
  // variable that another module exports. Must be called before load().
  void bind_address(size_t module, const std::string& import_name, uint32_t address);
  void set_instruction_limit(uint64_t limit) { instruction_limit_ = limit; }
  // Pages of the runner's owner (a heap, say), mapped at load() beside the
  // images; `what` names them when they overlap. Must be called before load().
  void add_region(uint32_t base, uint32_t size, const std::string& what);
  // Called after each call that returned, before its result is taken; what
  // it throws (a RunFault) is the call's fault.
  void add_call_check(std::function<void(ModuleRunner&)> check);

  // Maps the images, applies relocations and binds imports. Throws
  // std::runtime_error when the images cannot be placed at the bases (they
  // overlap each other or the runner's pages, or pass 4 GB) or a relocation
  // or import place lies outside the images.
  void load();

  static constexpr size_t kMaxArgs = 16;
  // Calls a procedure at a code image offset with cdecl arguments; EAX.
  // Throws RunFault when the call does not come back.
  uint32_t call(uint32_t code_offset, const std::vector<uint32_t>& args = {});
  // The same, at a code image offset of module `module`.
  uint32_t call_in(size_t module, uint32_t code_offset, const std::vector<uint32_t>& args = {});
  // After a call that returned: ESP less where a cdecl return leaves it (just
  // above the return address). 4 * N when the procedure removed N dword
  // arguments itself, as a stdcall procedure does; 0 for a cdecl one.
  int32_t last_stack_difference() const { return stack_difference_; }
  // After a call that returned: EDX:EAX, a 64-bit result; and ST0, a
  // floating-point result, false when the x87 stack is empty.
  uint64_t last_edx_eax();
  bool last_st0(double& value);
  uint32_t call_start() { return call(image_.start); }
  uint32_t call_exit() { return call(image_.exit); }

  // Argument i (0-based) of the stub being called.
  uint32_t arg(int i);
  uint32_t read_u32(uint32_t address);
  // Bytes of emulated memory; false when a byte is not mapped.
  bool read_bytes(uint32_t address, void* out, size_t n);
  bool write_bytes(uint32_t address, const void* data, size_t n);
  // ESP: inside a stub, the address of the caller's return address.
  uint32_t stack_pointer();
  void write_u32(uint32_t address, uint32_t value);
  // The NUL-terminated text at an address (at most 4096 characters).
  std::string read_string(uint32_t address);
  uint32_t data_cell(const std::string& import_name) const;

  const ModuleImage& image() const { return image_; }
  uint32_t code_base() const { return code_base_; }
  uint32_t data_base() const { return data_base_; }
  size_t module_count() const { return 1 + others_.size(); }
  const ModuleImage& image(size_t module) const { return module ? others_.at(module - 1).image : image_; }
  uint32_t code_base(size_t module) const { return module ? others_.at(module - 1).code_base : code_base_; }
  uint32_t data_base(size_t module) const { return module ? others_.at(module - 1).data_base : data_base_; }
  // Names of the stubs called, in call order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string bytes_;
  ModuleImage image_;
  uint32_t code_base_, data_base_;
  uint64_t instruction_limit_ = kDefaultInstructionLimit;
  std::vector<std::string> calls_;
  int32_t stack_difference_ = 0;
  struct Region {
    uint32_t base, size;
    std::string what;
  };
  std::vector<Region> regions_;
  struct Other {
    std::string bytes;
    ModuleImage image;
    uint32_t code_base, data_base;
  };
  std::vector<Other> others_;
  std::map<std::pair<size_t, std::string>, uint32_t> bound_addresses_;  // (module, import) -> address
  std::vector<std::function<void(ModuleRunner&)>> call_checks_;
};

}  // namespace doriduz::loader
