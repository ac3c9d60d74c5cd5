/*
 * Runs procedures of a module file in an emulated 32-bit x86 processor. The constructor parses the
 * file, bindings and further modules are collected, and load maps the images, applies relocations
 * and points imports at the stub page. call_in then builds a stack, runs until a fixed return
 * address and turns any other stop into a RunFault. An imported procedure reaches the host through
 * on_code, which runs the bound function and sets EAX before the stub's ret executes. Built
 * without unicorn, the constructor throws.
 */
#include "loader/module_runner.h"

#include <cstdio>
#include <exception>

#ifdef DORIDUZ_HAVE_UNICORN
#include <unicorn/unicorn.h>

#include "loader/fault_capture.h"
#endif

namespace doriduz::loader {

ModuleImage parse_module(const std::string& b) {
  krx::Module m = krx::read_module(b);
  const krx::Header& h = m.header;
  if (!h.signature_ok) throw std::runtime_error("not a module file");
  // Only problems marked unreadable end the parse; a file with lesser ones is still accepted.
  for (const krx::Problem& p : m.problems)
    if (p.unreadable) throw std::runtime_error(p.text);
  ModuleImage image;
  image.code_offset = h.field(krx::kCodeImageOffset);
  image.code_length = h.field(krx::kCodeImageLength);
  image.data_offset = h.field(krx::kDataImageOffset);
  image.data_length = h.field(krx::kDataImageLength);
  image.start = h.field(krx::kStartProcedure);
  image.exit = h.field(krx::kExitProcedure);
  image.check = h.field(krx::kCheckProcedure);
  // The sums are made in 64 bits: an offset of 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in
  // 32 bits and pass. load copies the images relying on this check.
  if (uint64_t{image.code_offset} + image.code_length > b.size() ||
      uint64_t{image.data_offset} + image.data_length > b.size())
    throw std::runtime_error("module file shorter than its images");
  for (const krx::Relocation& r : m.tables.relocations) image.relocations.push_back(r.word);
  for (const krx::Import& i : m.tables.imports) {
    ModuleImage::Import imp{i.name, {}};
    for (const krx::ImportPlace& p : i.places) imp.places.push_back(p.word);
    image.imports.push_back(std::move(imp));
  }
  for (const krx::Export& e : m.tables.exports) image.exports.emplace(e.name, e.word);
  image.dependencies = m.tables.dependencies;
  image.debug_records = m.tables.debug_records;
  return image;
}

#ifdef DORIDUZ_HAVE_UNICORN

bool emulator_available() { return true; }

namespace {

// Written as the return address of a call and also given as the address where emulation ends, so
// arriving here is what counts as a return. Import stubs must stay below it.
constexpr uint32_t kReturnAddress = ModuleRunner::kStubBase + ModuleRunner::kStubSize - 16;  // a hlt

// Rounds up to whole pages: 0x1001 gives 0x2000, and 0x1000 stays.
uint64_t page_round(uint64_t n) { return (n + 0xFFF) & ~uint64_t{0xFFF}; }

// The ranges are half open, so images that merely touch do not overlap. 64 bits leave room for an
// end at exactly 4 GB.
bool overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) { return a < b + b_size && b < a + a_size; }

}  // namespace

struct ModuleRunner::Impl {
  uc_engine* uc = nullptr;
  uc_hook hook{};
  // Looked up by the whole import name each time a stub is reached, so a procedure may still be
  // bound after load.
  std::map<std::string, Stub> stubs;
  // Read while load fills the stub page; a value bound later does not reach its cell.
  std::map<std::string, uint32_t> data_values;
  std::map<uint32_t, std::string> stub_at;  // stub address -> import name
  // Holds procedures and data alike, so that modules importing the same name share one address.
  std::map<std::string, uint32_t> address_of;
  bool loaded = false;
  // An exception thrown by a stub: unicorn's C code cannot carry it, so the
  // emulation stops and the call rethrows it.
  std::exception_ptr pending;
  FaultCapture capture;

  // The state a procedure may assume at its first instruction: the x87 unit
  // as FNINIT leaves it (control word 0x037F: all exceptions masked, 64-bit
  // precision, round to nearest; stack empty), SSE exceptions masked with
  // round to nearest (MXCSR 0x1F80), the direction flag clear, and every
  // general register but ESP zero. Set anew for each call, so that nothing a
  // call leaves behind reaches the next.
  void set_start_state(uint32_t esp) {
    // The flags are the interrupt flag and bit 1, which is set on every x86. The tag word is eight
    // 2-bit tags of 3, meaning empty; the zero status word puts the top of stack at register 0.
    const uint32_t zero = 0, flags = 0x00000202, control = 0x037F, tags = 0xFFFF, mxcsr = 0x1F80;
    for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                  UC_X86_REG_EBP, UC_X86_REG_FPSW})
      uc_reg_write(uc, r, &zero);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    uc_reg_write(uc, UC_X86_REG_FPCW, &control);
    uc_reg_write(uc, UC_X86_REG_FPTAG, &tags);
    uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
  }

  // Called before each instruction in the stub page. The ret that follows removes no arguments, so
  // the calling module has to clean the stack, as cdecl does.
  static void on_code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* runner = static_cast<ModuleRunner*>(user);
    Impl& impl = *runner->impl_;
    auto it = impl.stub_at.find(static_cast<uint32_t>(address));
    // The hlt at the return address is in this range too but is no import.
    if (it == impl.stub_at.end()) return;
    try {
      // Logged before the lookup, so an import without a bound function is recorded as well; it
      // returns 0.
      runner->calls_.push_back(it->second);
      uint32_t eax = 0;
      auto s = impl.stubs.find(it->second);
      if (s != impl.stubs.end()) eax = s->second(*runner);
      uc_reg_write(impl.uc, UC_X86_REG_EAX, &eax);
    } catch (...) {
      impl.pending = std::current_exception();
      uc_emu_stop(impl.uc);
    }
  }
};

// Parsing happens before the engine is opened, so a bad file leaves nothing to close. The bases
// are not checked until load.
ModuleRunner::ModuleRunner(const std::string& module_bytes, uint32_t code_base, uint32_t data_base)
    : impl_(std::make_unique<Impl>()), bytes_(module_bytes), image_(parse_module(module_bytes)),
      code_base_(code_base), data_base_(data_base) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &impl_->uc) != UC_ERR_OK) throw std::runtime_error("uc_open failed");
}

ModuleRunner::~ModuleRunner() {
  if (impl_->uc) uc_close(impl_->uc);
}

// `name` is the import name as the module file spells it, prefix included. If a data value is
// bound to the same name, the import becomes a data cell and the stub is not run.
void ModuleRunner::bind(const std::string& name, Stub stub) { impl_->stubs[name] = std::move(stub); }
void ModuleRunner::bind_data(const std::string& name, uint32_t value) { impl_->data_values[name] = value; }

size_t ModuleRunner::add_module(const std::string& module_bytes, uint32_t code_base, uint32_t data_base) {
  others_.push_back({module_bytes, parse_module(module_bytes), code_base, data_base});
  // The size after the push is the new module's index, because 0 stands for the runner's own
  // module.
  return others_.size();
}

// Applies to one module's import only and comes before the shared stub addresses, which lets an
// import lead straight into another module.
void ModuleRunner::bind_address(size_t module, const std::string& name, uint32_t address) {
  bound_addresses_[{module, name}] = address;
}

void ModuleRunner::load() {
  uc_engine* uc = impl_->uc;
  // Every module's two images: one page more than each, so that an image of
  // length 0 still maps.
  struct Placed {
    const std::string* bytes;
    const ModuleImage* image;
    uint32_t code_base, data_base;
    uint64_t code_size, data_size;
  };
  std::vector<Placed> modules;
  // The main module goes first, so positions in this list equal the indexes given out by
  // add_module.
  modules.push_back({&bytes_, &image_, code_base_, data_base_, 0, 0});
  for (const Other& o : others_) modules.push_back({&o.bytes, &o.image, o.code_base, o.data_base, 0, 0});
  std::vector<std::pair<uint64_t, uint64_t>> images;
  for (Placed& p : modules) {
    // A length of 0 gives one page, 0xFFF also one, and 0x1000 gives two.
    p.code_size = page_round(uint64_t{p.image->code_length} + 1);
    p.data_size = page_round(uint64_t{p.image->data_length} + 1);
    if ((p.code_base & 0xFFF) || (p.data_base & 0xFFF))
      throw std::runtime_error("image bases must be multiples of 4096");
    // An end at exactly 4 GB is allowed.
    if (p.code_base + p.code_size > 0x100000000ull || p.data_base + p.data_size > 0x100000000ull)
      throw std::runtime_error("the images do not fit below 4 GB at these bases");
    images.push_back({p.code_base, p.code_size});
    images.push_back({p.data_base, p.data_size});
  }
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j)
      if (overlap(images[i].first, images[i].second, images[j].first, images[j].second))
        throw std::runtime_error("the images overlap");
  // Checked before anything is mapped, so a clash gets a message that says what collided rather
  // than a bare refusal by the emulator.
  const std::pair<uint64_t, uint64_t> own[] = {{kStubBase, kStubSize}, {kStackBase, kStackSize}};
  for (auto [base, size] : own)
    for (auto [image_base, image_size] : images)
      if (overlap(image_base, image_size, base, size))
        throw std::runtime_error("the images overlap the loader's stub and stack pages at 0x00E00000-0x00F0FFFF");
  // Regions are compared with the images and the loader's own pages here; two regions that overlap
  // each other are refused by uc_mem_map.
  for (const Region& r : regions_) {
    bool clash = false;
    for (auto [image_base, image_size] : images) clash = clash || overlap(image_base, image_size, r.base, r.size);
    for (auto [base, size] : own) clash = clash || overlap(base, size, r.base, r.size);
    if (clash) {
      char b[64];
      snprintf(b, sizeof b, " at 0x%08X-0x%08X", r.base, r.base + r.size - 1);
      throw std::runtime_error("the images overlap the " + r.what + b);
    }
    // Regions are not executable, so a jump into one stops as a forbidden fetch.
    if (uc_mem_map(uc, r.base, r.size, UC_PROT_READ | UC_PROT_WRITE))
      throw std::runtime_error("the emulator refused to map the " + r.what);
  }
  for (auto [image_base, image_size] : images)
    if (uc_mem_map(uc, image_base, static_cast<size_t>(image_size), UC_PROT_ALL))
      throw std::runtime_error("the emulator refused to map the images");
  if (uc_mem_map(uc, kStubBase, kStubSize, UC_PROT_ALL) || uc_mem_map(uc, kStackBase, kStackSize, UC_PROT_ALL))
    throw std::runtime_error("the emulator refused to map the images");
  // 0xC3 is ret and 0xF4 is hlt.
  std::string rets(kStubSize, '\xC3');
  rets[kReturnAddress - kStubBase] = '\xF4';
  uc_mem_write(uc, kStubBase, rets.data(), rets.size());

  // Each import name gets 16 bytes in the stub page, shared by the modules
  // that import it: a ret for code, a cell for data.
  uint32_t next_stub = kStubBase;
  for (size_t index = 0; index < modules.size(); ++index) {
    const Placed& p = modules[index];
    const ModuleImage& image = *p.image;
    // The raw images must be in place before any patching, since a patch adds to the word already
    // stored there.
    uc_mem_write(uc, p.code_base, p.bytes->data() + image.code_offset, image.code_length);
    uc_mem_write(uc, p.data_base, p.bytes->data() + image.data_offset, image.data_length);
    // A place word: bits 0-29 the offset, bit 30 the code image. The 4 bytes
    // must lie inside the image.
    auto place_of = [&](uint32_t word, const char* what) {
      bool code = (word & krx::kCodePlaceBit) != 0;
      uint32_t offset = word & krx::kOffsetMask;
      // Widened so that a large offset cannot wrap past the test. The length is the true one, not
      // the page-rounded size.
      if (uint64_t{offset} + 4 > (code ? image.code_length : image.data_length))
        throw std::runtime_error(std::string(what) + " place outside its image");
      return offset + (code ? p.code_base : p.data_base);
    };
    // Adding keeps an offset that the file stored in the word: 0x20 with a base of 0x00500000
    // becomes 0x00500020.
    auto patch_add = [&](uint32_t address, uint32_t add) { write_u32(address, read_u32(address) + add); };
    // Two choices are packed in a word: place_of uses the code bit to find the image that holds
    // the place, and the high bit here says which image the stored value points into.
    for (uint32_t word : image.relocations)
      patch_add(place_of(word, "a relocation"), (word & krx::kHighBit) ? p.code_base : p.data_base);
    for (const ModuleImage::Import& imp : image.imports) {
      uint32_t address = 0;
      // The order of the search matters: an address bound for this module, then one already given
      // to the name, then a new slot in the stub page.
      auto bound = bound_addresses_.find({index, imp.name});
      auto known = impl_->address_of.find(imp.name);
      if (bound != bound_addresses_.end()) {
        address = bound->second;
      } else if (known != impl_->address_of.end()) {
        address = known->second;
      } else {
        // The last slot may end right at the hlt but not cover it.
        if (next_stub + 16 > kReturnAddress) throw std::runtime_error("more imports than the stub page holds");
        address = next_stub;
        next_stub += 16;
        impl_->address_of[imp.name] = address;
        // A data import gets its value in the slot and stays out of stub_at, so on_code ignores
        // it.
        auto d = impl_->data_values.find(imp.name);
        if (d != impl_->data_values.end())
          write_u32(address, d->second);
        else
          impl_->stub_at[address] = imp.name;
      }
      for (uint32_t word : imp.places) {
        uint32_t place = place_of(word, "an import");
        // With the high bit the place receives the absolute address, otherwise the distance from
        // the place. A rel32 call counts from the end of its field, so such a place holds -4: stub
        // 0x00E00010 and place 0x00400101 give 0x009FFF0B, and 0x00400105 plus that is the stub.
        patch_add(place, (word & krx::kHighBit) ? address : address - place);
      }
    }
  }
  // Limited to the stub page, so that module code runs without a callback for each instruction.
  // The hook keeps `this`, so a loaded runner must stay where it is.
  uc_hook_add(uc, &impl_->hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_code), this, kStubBase,
              kStubBase + kStubSize - 1);
  impl_->capture.install(uc);
  impl_->loaded = true;
}

uint32_t ModuleRunner::call(uint32_t code_offset, const std::vector<uint32_t>& args) {
  return call_in(0, code_offset, args);
}

uint32_t ModuleRunner::call_in(size_t module, uint32_t code_offset, const std::vector<uint32_t>& args) {
  // The first call loads when the caller has not. Regions, modules and data values therefore have
  // to be set before it.
  if (!impl_->loaded) load();
  if (args.size() > kMaxArgs) throw std::runtime_error("at most 16 arguments");
  stack_difference_ = 0;
  // The arguments start at a multiple of 16 (the stack is aligned at the
  // call instruction), the return address below them.
  uint32_t esp = (kStackBase + kStackSize - 64 - 4 * static_cast<uint32_t>(args.size())) & ~15u;
  for (size_t i = 0; i < args.size(); ++i) write_u32(esp + 4 * static_cast<uint32_t>(i), args[i]);
  esp -= 4;
  write_u32(esp, kReturnAddress);
  impl_->set_start_state(esp);
  uc_err e = impl_->capture.run(impl_->uc, uint64_t{code_base(module)} + code_offset, kReturnAddress, instruction_limit_,
                                [this] { return impl_->pending != nullptr; });
  // Comes before the test for a fault: a stop asked for by a stub reports no error and would
  // otherwise look like a runaway. The pointer is cleared first, so that the next call does not
  // throw it again.
  if (impl_->pending) {
    std::exception_ptr p = impl_->pending;
    impl_->pending = nullptr;
    std::rethrow_exception(p);
  }
  uint32_t eip = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_EIP, &eip);
  // The emulation also stops without an error when the instruction limit or
  // the time runs out: only a return to the return address is a return.
  if (e != UC_ERR_OK || eip != kReturnAddress) {
    // Read now, while the registers still hold the state of the stop. A stop without an error
    // marks the fault as a runaway.
    FaultDetail detail = impl_->capture.detail(impl_->uc, e, instruction_limit_);
    RunFault fault(fault_kind_text(detail), detail.registers.eip, e == UC_ERR_OK);
    fault.detail = std::move(detail);
    throw fault;
  }
  // A cdecl procedure returns with ESP just above the return address; one
  // that removed its own arguments (stdcall) leaves it higher.
  uint32_t esp_after = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_ESP, &esp_after);
  // 0 for cdecl; a stdcall procedure with two arguments gives 8. Computed as a signed value, so a
  // stack left too low shows as negative.
  stack_difference_ = static_cast<int32_t>(esp_after - (esp + 4));
  uint32_t eax = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_EAX, &eax);
  // Runs after a proper return only. A check may throw, and then the result is not delivered; EAX
  // was read before, so a check cannot change it.
  for (const auto& check : call_checks_) check(*this);
  return eax;
}

// The register pair for a 64-bit result: EDX 1 and EAX 2 give 0x100000002. Meaningful until the
// next call resets the registers.
uint64_t ModuleRunner::last_edx_eax() {
  uint32_t eax = 0, edx = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_EAX, &eax);
  uc_reg_read(impl_->uc, UC_X86_REG_EDX, &edx);
  return uint64_t{edx} << 32 | eax;
}

bool ModuleRunner::last_st0(double& value) {
  // The emulator's FP0-FP7 are the physical registers: ST0 is the one at the
  // top of stack field of the status word; its tag says whether it holds one.
  uint16_t status = 0, tags = 0xFFFF;
  uc_reg_read(impl_->uc, UC_X86_REG_FPSW, &status);
  uc_reg_read(impl_->uc, UC_X86_REG_FPTAG, &tags);
  // After one push onto an empty stack the top is 7, so the tag is in bits 14 and 15. A tag of 3
  // means empty: the procedure left no floating-point result.
  int top = (status >> 11) & 7;
  if (((tags >> (2 * top)) & 3) == 3) return false;
  uint8_t raw[16] = {};
  if (uc_reg_read(impl_->uc, UC_X86_REG_FP0 + top, raw) != UC_ERR_OK) return false;
  // The 80-bit extended format: 64-bit significand with its integer bit,
  // 15-bit exponent biased by 16383, the sign above it.
  uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = significand << 8 | raw[i];
  int exponent = (raw[8] | (raw[9] & 0x7F) << 8);
  bool negative = (raw[9] & 0x80) != 0;
  double v;
  // The top exponent means infinity or NaN; the shift drops the integer bit, so any bit left marks
  // a NaN. Otherwise 63 is subtracted because the significand is taken as an integer: 1.0 is 2^63
  // with exponent 16383, scaled by 2^-63. Converting to double rounds to 53 bits.
  if (exponent == 0x7FFF)
    v = (significand << 1) ? __builtin_nan("") : __builtin_inf();
  else
    v = __builtin_ldexp(static_cast<double>(significand), exponent - 16383 - 63);
  value = negative ? -v : v;
  return true;
}

// For use inside a stub, where ESP points at the return address and argument 0 lies 4 bytes above
// it.
uint32_t ModuleRunner::arg(int i) {
  uint32_t esp = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_ESP, &esp);
  return read_u32(esp + 4 + 4 * static_cast<uint32_t>(i));
}

// Only records the region; load maps it, so a region added after that has no effect.
void ModuleRunner::add_region(uint32_t base, uint32_t size, const std::string& what) {
  if ((base & 0xFFF) || (size & 0xFFF) || size == 0 || uint64_t{base} + size > 0x100000000ull)
    throw std::runtime_error("a region of whole pages below 4 GB");
  regions_.push_back({base, size, what});
}

void ModuleRunner::add_call_check(std::function<void(ModuleRunner&)> check) { call_checks_.push_back(std::move(check)); }

bool ModuleRunner::read_bytes(uint32_t address, void* out, size_t n) {
  if (n == 0) return true;
  // Refuses a range that would run past 4 GB. These two report failure by their result, while
  // read_u32 and write_u32 throw.
  if (uint64_t{address} + n > 0x100000000ull) return false;
  return uc_mem_read(impl_->uc, address, out, n) == UC_ERR_OK;
}

bool ModuleRunner::write_bytes(uint32_t address, const void* data, size_t n) {
  if (n == 0) return true;
  if (uint64_t{address} + n > 0x100000000ull) return false;
  return uc_mem_write(impl_->uc, address, data, n) == UC_ERR_OK;
}

uint32_t ModuleRunner::stack_pointer() {
  uint32_t esp = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_ESP, &esp);
  return esp;
}

// Put together byte by byte in little-endian order, so the host's own byte order does not matter.
// The backtrace code relies on the exception to end its walk.
uint32_t ModuleRunner::read_u32(uint32_t address) {
  uint8_t b[4] = {};
  if (uc_mem_read(impl_->uc, address, b, 4) != UC_ERR_OK) throw std::runtime_error("read outside the mapped images");
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

void ModuleRunner::write_u32(uint32_t address, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)};
  if (uc_mem_write(impl_->uc, address, b, 4) != UC_ERR_OK) throw std::runtime_error("write outside the mapped images");
}

// Ends at a zero byte, at the first unreadable byte, or after 4097 characters, and the caller
// cannot tell which.
std::string ModuleRunner::read_string(uint32_t address) {
  std::string s;
  for (;;) {
    char c = 0;
    if (uc_mem_read(impl_->uc, address++, &c, 1) != UC_ERR_OK || c == 0 || s.size() > 4096) break;
    s += c;
  }
  return s;
}

// 0 before load and for a name without a slot, including one that every importer had bound with
// bind_address.
uint32_t ModuleRunner::data_cell(const std::string& name) const {
  auto it = impl_->address_of.find(name);
  return it == impl_->address_of.end() ? 0 : it->second;
}

#else

bool emulator_available() { return false; }

// Empty but complete, since the defaulted destructor has to be able to delete it.
struct ModuleRunner::Impl {};
// No object can come into being in this build, so the bodies below serve to let callers link;
// emulator_available tells them beforehand.
ModuleRunner::ModuleRunner(const std::string&, uint32_t, uint32_t) {
  throw std::runtime_error("built without the unicorn emulator");
}
ModuleRunner::~ModuleRunner() = default;
void ModuleRunner::bind(const std::string&, Stub) {}
void ModuleRunner::bind_data(const std::string&, uint32_t) {}
void ModuleRunner::load() {}
size_t ModuleRunner::add_module(const std::string&, uint32_t, uint32_t) { return 0; }
void ModuleRunner::bind_address(size_t, const std::string&, uint32_t) {}
uint32_t ModuleRunner::call_in(size_t, uint32_t, const std::vector<uint32_t>&) { return 0; }
uint32_t ModuleRunner::call(uint32_t, const std::vector<uint32_t>&) { return 0; }
uint32_t ModuleRunner::arg(int) { return 0; }
uint64_t ModuleRunner::last_edx_eax() { return 0; }
bool ModuleRunner::last_st0(double&) { return false; }
uint32_t ModuleRunner::read_u32(uint32_t) { return 0; }
void ModuleRunner::add_region(uint32_t, uint32_t, const std::string&) {}
void ModuleRunner::add_call_check(std::function<void(ModuleRunner&)>) {}
bool ModuleRunner::read_bytes(uint32_t, void*, size_t) { return false; }
bool ModuleRunner::write_bytes(uint32_t, const void*, size_t) { return false; }
uint32_t ModuleRunner::stack_pointer() { return 0; }
void ModuleRunner::write_u32(uint32_t, uint32_t) {}
std::string ModuleRunner::read_string(uint32_t) { return {}; }
uint32_t ModuleRunner::data_cell(const std::string&) const { return 0; }

#endif

}  // namespace doriduz::loader
