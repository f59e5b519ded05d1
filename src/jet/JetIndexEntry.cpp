#include "jet/JetIndexEntry.h"

#include <algorithm>
#include <cstring>

#include "jet/JetConsts.h"
#include "jet/JetDataType.h"
#include "jet/JetFormat.h"
#include "platform/Exceptions.h"
#include "platform/NumText.h"

#define OSTRIX_UNIT "JetIndexEntry"

namespace ostrix {

constinit const TJetEntry JetFirstEntry{JetFirstRowId, etAlwaysFirst};
constinit const TJetEntry JetLastEntry{JetLastRowId, etAlwaysLast};

namespace {

constexpr int32_t ChunkSize = 8;
constexpr uint8_t ChunkContinues = 0x09;

TJetEntryType EntryTypeOf(bool hasKey, const TJetRowId& rowId) {
  if (!hasKey) {
    if (rowId.IsValid()) throw EJetError("Values are null for valid entry");
    return rowId.RowIdType == ritAlwaysFirst ? etAlwaysFirst : etAlwaysLast;
  }
  switch (rowId.RowIdType) {
    case ritAlwaysFirst: return etFirstValid;
    case ritAlwaysLast: return etLastValid;
    default: return etNormal;
  }
}

int32_t ReadBigEndian(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

void PutBigEndian(TJetByteBuffer& buffer, uint32_t value, int width) {
  uint8_t b[4];
  for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  buffer.PutBytes(b, width);
}

// Appends Count bytes, inverted when Invert is set.
void PutMaybeInverted(TJetByteBuffer& output, const uint8_t* bytes, int32_t count, bool invert) {
  int32_t start = output.Position();
  output.PutBytes(bytes, count);
  if (invert) output.Invert(start, count);
}

int32_t KeyValueSize(uint8_t code) {
  switch (code) {
    case jdtByte: return 1;
    case jdtInteger: return 2;
    case jdtLongInteger: case jdtSingle: return 4;
    case jdtCurrency: case jdtDouble: case jdtDateTime: case jdtLargeNumber: return 8;
    case jdtReplicationID: return 16;
    case jdtDecimal: return 17;
    case jdtDateTimeExtended: return 42;
    default: return -1;  // variable
  }
}

}  // namespace

TJetEntry::TJetEntry(TBytes key, const TJetRowId& rowId)
    : RowId(rowId), Key(std::move(key)), EntryType(EntryTypeOf(!Key.empty(), rowId)) {}

TJetEntry TJetEntry::CreateForRow(const TJetRowId& rowId) {
  TJetEntry e;
  e.RowId = rowId;
  return e;
}

TJetEntry TJetEntry::CreateFromBuffer(TJetByteBuffer& buffer, int32_t length, bool isLeaf) {
  int32_t keyLength = length - (isLeaf ? 4 : 8);
  if (keyLength < 0) throw EJetError("Invalid index entry length %d", {length});
  int32_t at = buffer.Position();
  if (static_cast<int64_t>(at) + length > buffer.Size())
    throw EJetError("Read of %d bytes at offset %d is outside the buffer of %d bytes", {length, at, buffer.Size()});
  TBytes bytes = buffer.GetBytes(length);
  TJetEntry e;
  e.IsLeaf = isLeaf;
  e.Key.assign(bytes.begin(), bytes.begin() + keyLength);
  const uint8_t* p = bytes.data() + keyLength;
  e.RowId = TJetRowId::Make(ReadBigEndian(p, 3), p[3]);
  if (!isLeaf) e.ChildPage = ReadBigEndian(p + 4, 4);
  buffer.SetPosition(at + length);
  return e;
}

TJetEntry TJetEntry::CreateNodeEntry(const TJetEntry& entry, int32_t childPage) {
  TJetEntry e;
  e.IsLeaf = false;
  e.RowId = entry.RowId;
  e.Key = entry.Key;
  e.EntryType = entry.EntryType;
  e.ChildPage = childPage;
  return e;
}

int TJetEntry::CompareKeys(const TJetEntry& other) const {
  if (Key.empty() || other.Key.empty()) {
    if (EntryType == other.EntryType) return 0;
    return EntryType < other.EntryType ? -1 : 1;
  }
  size_t n = std::min(Key.size(), other.Key.size());
  int c = std::memcmp(Key.data(), other.Key.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (Key.size() == other.Key.size()) return 0;
  return Key.size() < other.Key.size() ? -1 : 1;
}

int TJetEntry::Compare(const TJetEntry& other) const {
  if (this == &other) return 0;
  int c = CompareKeys(other);
  return c != 0 ? c : RowId.Compare(other.RowId);
}

bool TJetEntry::Equals(const TJetEntry& other) const {
  bool keys = (Key.empty() || other.Key.empty()) ? EntryType == other.EntryType : Key == other.Key;
  return keys && RowId.Equals(other.RowId);
}

void TJetEntry::WriteTo(TJetByteBuffer& buffer, const TBytes& prefix) const {
  int32_t keyLength = static_cast<int32_t>(Key.size());
  int32_t prefixLength = static_cast<int32_t>(prefix.size());
  uint8_t page[3] = {static_cast<uint8_t>(RowId.Page >> 16), static_cast<uint8_t>(RowId.Page >> 8),
                     static_cast<uint8_t>(RowId.Page)};
  if (keyLength >= prefixLength) {
    buffer.PutBytes(Key.data() + prefixLength, keyLength - prefixLength);
    buffer.PutBytes(page, 3);
  } else {
    int32_t keep = keyLength + 3 - prefixLength;
    if (keep < 0) throw EJetError("Prefix should never be this length");
    buffer.PutBytes(page + (3 - keep), keep);
  }
  buffer.PutByte(static_cast<uint8_t>(RowId.Row));
  if (!IsLeaf) PutBigEndian(buffer, static_cast<uint32_t>(ChildPage), 4);
}

void WriteKeyBound(bool maxValue, TJetByteBuffer& output) { output.PutByte(maxValue ? 0xFF : 0x00); }

void WriteKeyNull(bool ascending, TJetByteBuffer& output) { output.PutByte(ascending ? 0x00 : 0xFF); }

void WriteKeyStartFlag(bool ascending, TJetByteBuffer& output) {
  output.PutByte(ascending ? JetKeyStartAscending : JetKeyStartDescending);
}

void WriteYesNoKey(bool truth, bool ascending, TJetByteBuffer& output) {
  output.PutByte(truth == ascending ? 0x00 : 0xFF);
}

void WriteByteKey(uint8_t value, bool ascending, TJetByteBuffer& output) {
  output.PutByte(ascending ? value : static_cast<uint8_t>(~value));
}

void WriteBinaryKey(const uint8_t* bytes, int32_t count, bool ascending, TJetByteBuffer& output) {
  if (count <= 0) return;
  int32_t at = 0;
  while (count - at > ChunkSize) {
    PutMaybeInverted(output, bytes + at, ChunkSize, !ascending);
    output.PutByte(ChunkContinues);
    at += ChunkSize;
  }
  uint8_t last[ChunkSize + 1] = {};
  int32_t rest = count - at;
  std::memcpy(last, bytes + at, static_cast<size_t>(rest));
  last[ChunkSize] = static_cast<uint8_t>(rest);
  PutMaybeInverted(output, last, ChunkSize + 1, !ascending);
}

void CheckKeyValueType(uint8_t code) {
  switch (code) {
    case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble: case jdtDateTime:
    case jdtReplicationID: case jdtDecimal: case jdtLargeNumber: case jdtDateTimeExtended:
      return;
    default: throw EJetError("Unknown index column type $%s", {IntToHex(code, 2)});
  }
}

void WriteTypeKey(uint8_t code, const uint8_t* bytes, int32_t count, bool ascending, const TJetFormat& format,
                  TJetByteBuffer& output) {
  int32_t size = KeyValueSize(code);
  switch (code) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble:
    case jdtDateTime: case jdtReplicationID: case jdtDecimal: case jdtLargeNumber: case jdtDateTimeExtended:
      OSTRIX_ASSERT(count == size);
      break;
    case jdtBinary: break;
    default: throw EJetError("Unrecognized data type %d", {static_cast<int32_t>(code)});
  }
  uint8_t v[42];
  if (size > 0) std::memcpy(v, bytes, static_cast<size_t>(size));
  switch (code) {
    case jdtByte:
      WriteByteKey(v[0], ascending, output);
      break;
    case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtLargeNumber:
      v[0] ^= 0x80;
      PutMaybeInverted(output, v, size, !ascending);
      break;
    case jdtSingle: case jdtDouble: case jdtDateTime: {
      bool negative = (v[0] & 0x80) != 0;
      if (!negative) v[0] |= 0x80;
      PutMaybeInverted(output, v, size, negative == ascending);
      break;
    }
    case jdtBinary:
      WriteBinaryKey(bytes, count, ascending, output);
      break;
    case jdtReplicationID:
      WriteBinaryKey(v, size, ascending, output);
      break;
    case jdtDecimal: {
      bool negative = (v[0] & 0x80) != 0;
      if (format.LegacyNumericIndexes) {
        if (ascending == negative)
          for (int32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
        v[0] = negative ? 0x00 : 0xFF;
      } else {
        v[0] = 0xFF;
        if (ascending == negative)
          for (int32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
      }
      output.PutBytes(v, size);
      break;
    }
    case jdtDateTimeExtended: {
      for (int32_t group = 0; group < 5; ++group) {
        PutMaybeInverted(output, v + group * ChunkSize, ChunkSize, !ascending);
        output.PutByte(ChunkContinues);
      }
      PutMaybeInverted(output, v + 5 * ChunkSize, 2, !ascending);
      PutMaybeInverted(output, JetTextKeySuffix.data(), static_cast<int32_t>(JetTextKeySuffix.size()), !ascending);
      break;
    }
    default: break;
  }
}

}  // namespace ostrix
