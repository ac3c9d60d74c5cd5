// The list of known record types and the walk over records in memory.
#include "objread/omf_record.h"

#include <algorithm>
#include <iterator>

namespace doriduz {

// Finds record types by binary search in a constant table and walks records held in memory,
// yielding bodies that point into the caller's buffer, which must outlive them. A new type has to
// go in at its place by type byte, or the search can miss entries.
const OmfRecordType kOmfRecordTypes[] = {
    {omf::RHEADR, "RHEADR", false},   {omf::THEADR, "THEADR", false},   {omf::LHEADR, "LHEADR", false},
    {omf::COMENT, "COMENT", false},   {omf::MODEND, "MODEND", false},   {omf::MODEND32, "MODEND", false},
    {omf::EXTDEF, "EXTDEF", false},   {omf::TYPDEF, "TYPDEF", false},   {omf::PUBDEF, "PUBDEF", false},
    {omf::PUBDEF32, "PUBDEF", true},  {omf::LINNUM, "LINNUM", false},   {omf::LINNUM32, "LINNUM", false},
    {omf::LNAMES, "LNAMES", false},   {omf::SEGDEF, "SEGDEF", false},   {omf::SEGDEF32, "SEGDEF", true},
    {omf::GRPDEF, "GRPDEF", false},   {omf::FIXUPP, "FIXUPP", false},   {omf::FIXUPP32, "FIXUPP", true},
    {omf::LEDATA, "LEDATA", false},   {omf::LEDATA32, "LEDATA", true},  {omf::LIDATA, "LIDATA", false},
    {omf::LIDATA32, "LIDATA", true},  {omf::COMDEF, "COMDEF", false},   {omf::LEXTDEF, "LEXTDEF", false},
    {omf::LEXTDEF32, "LEXTDEF", true}, {omf::LPUBDEF, "LPUBDEF", false}, {omf::LPUBDEF32, "LPUBDEF", true},
    {omf::LCOMDEF, "LCOMDEF", false}, {omf::ALIAS, "ALIAS", false},
};
const size_t kOmfRecordTypeCount = std::size(kOmfRecordTypes);

const OmfRecordType* omf_record_type(uint8_t type) {
  const OmfRecordType* end = kOmfRecordTypes + kOmfRecordTypeCount;
  const OmfRecordType* it =
      std::lower_bound(kOmfRecordTypes, end, type, [](const OmfRecordType& t, uint8_t v) { return t.type < v; });
  // The search stops at the first entry not below the type, so the unknown 0x92 lands on LINNUM
  // (0x94) and gives nullptr.
  return it != end && it->type == type ? it : nullptr;
}

const char* omf_record_name(uint8_t type) {
  const OmfRecordType* t = omf_record_type(type);
  return t ? t->name : "";
}

bool record_checksum_ok(const uint8_t* record, size_t total_length) {
  if (total_length == 0) return false;
  if (record[total_length - 1] == 0) return true;
  uint8_t sum = 0;
  // The sum wraps at 8 bits: 8A 01 00 with checksum 75 adds up to 0x100, which leaves 0.
  for (size_t i = 0; i < total_length; ++i) sum = static_cast<uint8_t>(sum + record[i]);
  return sum == 0;
}

bool OmfRecordReader::next(OmfRecord& record) {
  // A fault is final: later calls return false too, and offset() stays at the bad record.
  if (fault_ != OmfRecordFault::None || walk_.at_end()) return false;
  if (!walk_.header_fits()) {
    fault_ = OmfRecordFault::HeaderPastEnd;
    return false;
  }
  fault_ = walk_.take(split_record_header(data_ + walk_.offset()), module_is_386_, record);
  if (fault_ != OmfRecordFault::None) return false;
  // take() has already moved the walk on, so positions come from the record: at offset 10 with
  // length 5, the body starts at 13 and the checksum is at 17.
  record.body = data_ + record.offset + kOmfHeaderSize;
  record.checksum = data_[record.next_offset() - 1];
  return true;
}

}  // namespace doriduz
