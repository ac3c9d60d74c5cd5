/*
 * Reads a module file into a ModuleImage and runs its code in the unicorn emulator. The first
 * call() triggers load(), which maps both images, a stack and a stub area, then patches
 * relocations and imports to the chosen bases. An imported function lands on a stub address, where
 * a hook runs the bound C++ function and hands its result back in EAX. In a build without unicorn,
 * parsing still works but constructing a runner throws, so the remaining methods there exist only
 * to satisfy the linker.
 */
#include "support/module_runner.h"

#include <stdexcept>

#ifdef DORIDUZ_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace doriduz::test {

namespace {

// Each byte goes through uint8_t first, since a plain char of 0x80 or more could otherwise extend
// its sign over the higher bytes.
uint32_t le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("module file ends inside a field at " + std::to_string(at));
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A length byte followed by that many characters. `at` moves past both: for 3 and "Api" it
// advances by 4.
std::string counted_name(const std::string& b, size_t& at) {
  if (at >= b.size()) throw std::runtime_error("module file ends inside a name");
  size_t n = static_cast<uint8_t>(b[at]);
  if (at + 1 + n > b.size()) throw std::runtime_error("module file ends inside a name");
  std::string s = b.substr(at + 1, n);
  at += 1 + n;
  return s;
}

}  // namespace

ModuleImage parse_module(const std::string& b) {
  ModuleImage m;
  // The size test comes first, so that the signature and the fixed header fields below, the last
  // of which ends at byte 122, can be read.
  if (b.size() < 130 || b.compare(0, 23, "Korvane Loadable Module") != 0 || b[23] != '\x1A')
    throw std::runtime_error("not a module file");
  m.code_offset = le32(b, 42);
  m.code_length = le32(b, 46);
  m.data_offset = le32(b, 50);
  m.data_length = le32(b, 54);
  m.start = le32(b, 110);
  m.exit = le32(b, 114);
  m.check = le32(b, 118);
  // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFF + 2 would become 1 and pass.
  if (static_cast<uint64_t>(m.data_offset) + m.data_length > b.size() ||
      static_cast<uint64_t>(m.code_offset) + m.code_length > b.size())
    throw std::runtime_error("module file shorter than its images");
  uint32_t reloc_offset = le32(b, 78), reloc_count = le32(b, 82);
  // A count larger than the file can hold ends in the exception from le32, not in a read past the
  // end. The same goes for the tables below.
  for (uint32_t i = 0; i < reloc_count; ++i) m.relocations.push_back(le32(b, reloc_offset + 4 * i));
  size_t at = le32(b, 86);
  uint32_t import_count = le32(b, 90);
  for (uint32_t i = 0; i < import_count; ++i) {
    // An import record is a counted name, a count k, and then k place words.
    ModuleImage::Import imp;
    imp.name = counted_name(b, at);
    uint32_t k = le32(b, at);
    at += 4;
    for (uint32_t j = 0; j < k; ++j, at += 4) imp.places.push_back(le32(b, at));
    m.imports.push_back(imp);
  }
  at = le32(b, 94);
  uint32_t export_count = le32(b, 98);
  for (uint32_t i = 0; i < export_count; ++i) {
    std::string name = counted_name(b, at);
    // If a name is exported twice, the later entry wins.
    m.exports[name] = le32(b, at);
    at += 4;
  }
  at = le32(b, 70);
  uint32_t dep_count = le32(b, 74);
  for (uint32_t i = 0; i < dep_count; ++i) m.dependencies.push_back(counted_name(b, at));
  return m;
}

#ifdef DORIDUZ_HAVE_UNICORN

bool emulator_available() { return true; }

namespace {

// The stack takes 0x00E00000 to 0x00E0FFFF and the stubs 0x00F00000 to 0x00F0FFFF. The code and
// data bases must keep their images clear of both ranges and of each other, or mapping fails in
// load().
constexpr uint32_t kStubBase = 0x00F00000;
constexpr uint32_t kStubSize = 0x00010000;
constexpr uint32_t kStackBase = 0x00E00000;
constexpr uint32_t kStackSize = 0x00010000;
constexpr uint32_t kReturnAddress = kStubBase + kStubSize - 16;  // a hlt

// Rounds up to whole 4 KiB pages, the unit unicorn maps: 0x1001 becomes 0x2000. Callers pass the
// length plus one, so an empty image still gets a page.
uint32_t page_round(uint32_t n) { return (n + 0xFFF) & ~0xFFFu; }

}  // namespace

struct ModuleRunner::Impl {
  uc_engine* uc = nullptr;
  uc_hook hook{};
  std::map<std::string, Stub> stubs;
  std::map<std::string, uint32_t> data_values;
  std::map<uint32_t, std::string> stub_at;  // stub address -> import name
  // Holds both function stubs and data cells, by import name.
  std::map<std::string, uint32_t> address_of;
  bool loaded = false;

  // Runs before the instruction at a stub address, which is a ret. ESP then still points at the
  // return address, so the stub can use arg(), and the ret carries EAX back to the module. An
  // import with no bound stub is recorded in calls_ too and returns 0. Addresses that start no
  // function stub are ignored.
  static void on_code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* runner = static_cast<ModuleRunner*>(user);
    auto it = runner->impl_->stub_at.find(static_cast<uint32_t>(address));
    if (it == runner->impl_->stub_at.end()) return;
    runner->calls_.push_back(it->second);
    uint32_t eax = 0;
    auto s = runner->impl_->stubs.find(it->second);
    if (s != runner->impl_->stubs.end()) eax = s->second(*runner);
    uc_reg_write(runner->impl_->uc, UC_X86_REG_EAX, &eax);
  }
};

// A malformed file throws from parse_module before an engine is opened, so there is nothing to
// close in that case.
ModuleRunner::ModuleRunner(const std::string& module_bytes, uint32_t code_base, uint32_t data_base)
    : impl_(std::make_unique<Impl>()), bytes_(module_bytes), image_(parse_module(module_bytes)),
      code_base_(code_base), data_base_(data_base) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &impl_->uc) != UC_ERR_OK) throw std::runtime_error("uc_open failed");
}

ModuleRunner::~ModuleRunner() {
  if (impl_->uc) uc_close(impl_->uc);
}

void ModuleRunner::bind(const std::string& name, Stub stub) { impl_->stubs[name] = std::move(stub); }
// Must be called before load(), which writes the value into the import's cell and decides there
// whether the import is data or a function. bind() may come later, as stubs are looked up when
// they are hit.
void ModuleRunner::bind_data(const std::string& name, uint32_t value) { impl_->data_values[name] = value; }

// Works once per runner, because mapping the same ranges again is an error; call() checks `loaded`
// for that reason.
void ModuleRunner::load() {
  uc_engine* uc = impl_->uc;
  uint32_t code_size = page_round(image_.code_length + 1);
  uint32_t data_size = page_round(image_.data_length + 1);
  if (uc_mem_map(uc, code_base_, code_size, UC_PROT_ALL) || uc_mem_map(uc, data_base_, data_size, UC_PROT_ALL) ||
      uc_mem_map(uc, kStubBase, kStubSize, UC_PROT_ALL) || uc_mem_map(uc, kStackBase, kStackSize, UC_PROT_ALL))
    throw std::runtime_error("uc_mem_map failed");
  uc_mem_write(uc, code_base_, bytes_.data() + image_.code_offset, image_.code_length);
  uc_mem_write(uc, data_base_, bytes_.data() + image_.data_offset, image_.data_length);
  // Filling the area with ret makes each function stub return at once to its caller. The hlt marks
  // the address where call() stops.
  std::string rets(kStubSize, '\xC3');
  rets[kReturnAddress - kStubBase] = '\xF4';
  uc_mem_write(uc, kStubBase, rets.data(), rets.size());

  // Adds to the value already at the place, so an offset stored there by the linker is kept.
  auto patch_add = [&](uint32_t address, uint32_t add) { write_u32(address, read_u32(address) + add); };
  for (uint32_t word : image_.relocations) {
    // The low 30 bits are the offset, bit 30 picks the image holding the place and bit 31 the
    // image it refers to. For example, 0x40000010 means the place at code_base_ + 0x10, to which
    // data_base_ is added.
    uint32_t place = (word & 0x3FFFFFFF) + ((word & 0x40000000) ? code_base_ : data_base_);
    patch_add(place, (word & 0x80000000) ? code_base_ : data_base_);
  }
  // Each import gets 16 bytes in the stub page: a ret for code, a cell for data.
  uint32_t next_stub = kStubBase;
  for (const ModuleImage::Import& imp : image_.imports) {
    uint32_t address = next_stub;
    // The area has 4096 slots of 16 bytes, and the last one is kReturnAddress, which leaves room
    // for 4095 imports.
    next_stub += 16;
    impl_->address_of[imp.name] = address;
    auto d = impl_->data_values.find(imp.name);
    if (d != impl_->data_values.end())
      write_u32(address, d->second);
    else
      impl_->stub_at[address] = imp.name;
    for (uint32_t word : imp.places) {
      uint32_t place = (word & 0x3FFFFFFF) + ((word & 0x40000000) ? code_base_ : data_base_);
      // For imports bit 31 means an absolute address; otherwise the distance from the place is
      // added. A near call counts from the end of its 4-byte field, so the stored value has to
      // supply the -4: a place at 0x00100003 and a stub at 0x00F00000 give 0x00DFFFFD - 4, which
      // added to 0x00100007 reaches the stub.
      patch_add(place, (word & 0x80000000) ? address : address - place);
    }
  }
  // Limited to the stub area, so the module's own instructions run without a callback.
  uc_hook_add(uc, &impl_->hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_code), this, kStubBase,
              kStubBase + kStubSize - 1);
  impl_->loaded = true;
}

// Arguments are pushed last to first and the return address on top. With two, they lie at
// 0x00E0FFB8 and 0x00E0FFBC, and the return address at 0x00E0FFB4. ESP starts afresh on each call,
// but the images keep what earlier calls wrote.
uint32_t ModuleRunner::call(uint32_t code_offset, const std::vector<uint32_t>& args) {
  if (!impl_->loaded) load();
  uint32_t esp = kStackBase + kStackSize - 64;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    esp -= 4;
    write_u32(esp, *it);
  }
  esp -= 4;
  write_u32(esp, kReturnAddress);
  uc_reg_write(impl_->uc, UC_X86_REG_ESP, &esp);
  uint32_t zero = 0;
  uc_reg_write(impl_->uc, UC_X86_REG_EAX, &zero);
  // Runs until the return address is reached, bounded by two seconds (the timeout is in
  // microseconds) and ten million instructions, so that a looping module cannot hang the test.
  uc_err e = uc_emu_start(impl_->uc, code_base_ + code_offset, kReturnAddress, 2'000'000, 10'000'000);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("emulation failed: ") + uc_strerror(e));
  uint32_t eax = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_EAX, &eax);
  return eax;
}

// Meaningful only inside a stub, while ESP points at the return address: argument 0 is at ESP + 4,
// argument 1 at ESP + 8.
uint32_t ModuleRunner::arg(int i) {
  uint32_t esp = 0;
  uc_reg_read(impl_->uc, UC_X86_REG_ESP, &esp);
  return read_u32(esp + 4 + 4 * static_cast<uint32_t>(i));
}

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

// Ends at a NUL, at the first unreadable byte or after 4097 characters, so a bad pointer gives a
// short or empty string and no exception.
std::string ModuleRunner::read_string(uint32_t address) {
  std::string s;
  for (;;) {
    char c = 0;
    if (uc_mem_read(impl_->uc, address++, &c, 1) != UC_ERR_OK || c == 0 || s.size() > 4096) break;
    s += c;
  }
  return s;
}

// Gives 0 for an unknown import, and for every name until load() has assigned the addresses.
uint32_t ModuleRunner::data_cell(const std::string& name) const {
  auto it = impl_->address_of.find(name);
  return it == impl_->address_of.end() ? 0 : it->second;
}

#else

bool emulator_available() { return false; }

// Empty, but it must be a complete type for the defaulted destructor, which deletes it through
// impl_.
struct ModuleRunner::Impl {};
ModuleRunner::ModuleRunner(const std::string&, uint32_t, uint32_t) {
  throw std::runtime_error("built without the unicorn emulator");
}
ModuleRunner::~ModuleRunner() = default;
void ModuleRunner::bind(const std::string&, Stub) {}
void ModuleRunner::bind_data(const std::string&, uint32_t) {}
void ModuleRunner::load() {}
uint32_t ModuleRunner::call(uint32_t, const std::vector<uint32_t>&) { return 0; }
uint32_t ModuleRunner::arg(int) { return 0; }
uint32_t ModuleRunner::read_u32(uint32_t) { return 0; }
void ModuleRunner::write_u32(uint32_t, uint32_t) {}
std::string ModuleRunner::read_string(uint32_t) { return {}; }
uint32_t ModuleRunner::data_cell(const std::string&) const { return 0; }

#endif

}  // namespace doriduz::test
