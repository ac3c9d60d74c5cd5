// The fixed part of a module file's header: where its fields lie, the
// signature and format number it begins with, and the lengths of the blocks
// behind it. The linker writes these fields and the module file reader reads
// them. Every 4-byte field is little-endian.
#pragma once

#include <cstdint>

namespace doriduz::krx {

// Byte offsets of the fixed part of the header.
constexpr uint32_t kSignature = 0x00;  // 23 characters and 0x1A
constexpr uint32_t kFormatVersion = 0x18;
constexpr uint32_t kModuleName = 0x1C;  // length byte, 13 bytes of text
constexpr uint32_t kCodeImageOffset = 0x2A;  // also the header's length
constexpr uint32_t kCodeImageLength = 0x2E;
constexpr uint32_t kDataImageOffset = 0x32;
constexpr uint32_t kDataImageLength = 0x36;
constexpr uint32_t kUninitializedDataLength = 0x3A;
constexpr uint32_t kCustomDataOffset = 0x3E;
constexpr uint32_t kCustomDataLength = 0x42;
constexpr uint32_t kDependencyOffset = 0x46;
constexpr uint32_t kDependencyCount = 0x4A;
constexpr uint32_t kRelocationOffset = 0x4E;
constexpr uint32_t kRelocationCount = 0x52;
constexpr uint32_t kImportOffset = 0x56;
constexpr uint32_t kImportCount = 0x5A;
constexpr uint32_t kExportOffset = 0x5E;
constexpr uint32_t kExportCount = 0x62;
constexpr uint32_t kDebugOffset = 0x66;
constexpr uint32_t kDebugCount = 0x6A;
constexpr uint32_t kStartProcedure = 0x6E;
constexpr uint32_t kExitProcedure = 0x72;
constexpr uint32_t kCheckProcedure = 0x76;
constexpr uint32_t kModuleType = 0x7A;
constexpr uint32_t kModuleFlags = 0x7E;
constexpr uint32_t kDescription = 0x82;  // length byte, text, NUL
constexpr uint32_t kFixedPartLength = 0x83;  // up to the description text

constexpr char kModuleSignature[] = "Korvane Loadable Module\x1A";  // 24 bytes
constexpr uint32_t kModuleFormat = 4;  // the field at kFormatVersion
constexpr uint32_t kExtendedHeaderLength = 124;  // the "MeSsAgEs" block
constexpr uint32_t kStampBlockLength = 28;  // "CuStHeAd", length, offset, size, stamp

}  // namespace doriduz::krx
