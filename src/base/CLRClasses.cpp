/*
 * Converts text between UTF-8 strings, UTF-16 strings and code page bytes, and supplies raw memory
 * blocks, block copies and a growable text buffer. The whole-array calls of the encodings mostly
 * forward to the range forms, and 8-bit text passes through UTF-16 unless a subclass overrides
 * that path. The encoding objects are shared: CLRClassesInitialize builds them, the static
 * accessors of Encoding hand out references, and CLRClassesFinalize destroys them. An accessor
 * therefore has to be called between those two. The range helpers at the top either assert or
 * raise an EEncodingError, depending on the encoding that uses them.
 */
#include "base/CLRClasses.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/CRFunctions.h"
#include "platform/CodePages.h"
#include "platform/Format.h"

#define OSTRIX_UNIT "CLRClasses"

namespace ostrix {

namespace {

// Owns the encoding objects behind the static accessors. Apart from the cache, the members are set
// once in CLRClassesInitialize and only read afterwards, so they need no lock.
struct SharedEncodings {
  std::unique_ptr<ASCIIEncoding> ascii;
  std::unique_ptr<UnicodeEncoding> unicode;
  std::unique_ptr<BigEndianUnicodeEncoding> bigEndian;
  std::unique_ptr<UTF8Encoding> utf8;
  std::unique_ptr<ANSIEncoding> ownDefault;  // set when the default is none of the above
  // Not owned: points at one of the objects held above.
  const Encoding* defaultEncoding = nullptr;
  // Held by pointer so that references already handed out stay valid when the vector grows and
  // moves its elements.
  std::vector<std::unique_ptr<CodePageEncoding>> cache;
  // Guards the cache only.
  std::mutex cacheLock;
};

std::unique_ptr<SharedEncodings> g_encodings;

// Asserts that start-up has run and shut-down has not.
SharedEncodings& Shared() {
  OSTRIX_ASSERT(g_encodings != nullptr);
  return *g_encodings;
}

// The operating system's conversion error.
[[noreturn]] void RaiseOSError(int code) {
  // Any code other than 122 gets the text of code 87, so a further code needs its own text here.
  const char* text = code == 122 ? "The data area passed to a system call is too small." : "The parameter is incorrect.";
  throw Exception(Format("System error, (OS Code %d):\n%s", {code, text}));
}
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_INSUFFICIENT_BUFFER = 122;

// Byte range [index, index + count) of an array; callers guarantee it lies inside.
std::string_view ByteRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  // The sign tests come first, and the sum is formed in size_t, so two large int32_t values cannot
  // overflow it. An empty range right at the end of the array passes.
  OSTRIX_ASSERT(index >= 0 && count >= 0 && static_cast<size_t>(index) + static_cast<size_t>(count) <= bytes.size());
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, static_cast<size_t>(count));
}

// Destination room check of the copying forms; callers size the array.
uint8_t* DestAt(std::span<uint8_t> bytes, int32_t index, size_t count) {
  // Checks the whole range of count bytes before the caller writes the first one.
  OSTRIX_ASSERT(index >= 0 && static_cast<size_t>(index) + count <= bytes.size());
  return bytes.data() + index;
}

// Turns a 1-based character range into a view without copying. With 5 characters, charIndex 3 and
// charCount 2 give 2 + 2 <= 5 and the view covers offsets 2 and 3.
template <typename Char>
std::basic_string_view<Char> CharRange(std::basic_string_view<Char> text, int32_t charIndex, int32_t charCount) {
  OSTRIX_ASSERT(charIndex >= 1 && charCount >= 0 &&
                static_cast<size_t>(charIndex - 1) + static_cast<size_t>(charCount) <= text.size());
  return text.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// --- the system ANSI code page, with the checks of an encoding object ---

std::u16string_view AnsiCharRange(std::u16string_view text, int32_t charIndex, int32_t charCount) {
  // The message reports the 0-based index, so charIndex 0 is shown as -1.
  if (charIndex < 1 || static_cast<size_t>(charIndex) > text.size())
    throw EEncodingError(Format("Character index out of bounds (%d)", {charIndex - 1}));
  // The test above keeps charIndex - 1 below text.size(), so this subtraction cannot wrap around.
  if (charCount < 0 || text.size() - static_cast<size_t>(charIndex - 1) < static_cast<size_t>(charCount))
    throw EEncodingError(Format("Invalid count (%d)", {charCount}));
  return text.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// Encodes a range of UTF-16 text into bytes at byteIndex and returns the number of bytes written.
// A count below 1 returns 0 before any index is checked.
int32_t AnsiEncodeInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                       int32_t byteIndex) {
  if (charCount < 1) return 0;
  // The text is converted in full first, because the room needed is known only from the encoded
  // size. Errors in the character range are thus raised before errors in the destination.
  const std::string encoded = Utf16ToBytes(GetACP(), AnsiCharRange(text, charIndex, charCount));
  // An index equal to the array size passes here; the room test below then rejects any non-empty
  // result.
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) > bytes.size())
    throw EEncodingError(Format("Invalid destination index (%d)", {byteIndex}));
  if (bytes.size() - static_cast<size_t>(byteIndex) < encoded.size())
    throw EEncodingError("Invalid destination array");
  std::memcpy(bytes.data() + byteIndex, encoded.data(), encoded.size());
  return static_cast<int32_t>(encoded.size());
}

// Unlike ByteRange, this refuses a start index equal to the array size, even for a count of 0.
// Callers handle a zero count before they come here.
std::string_view AnsiByteRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) {
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) >= bytes.size())
    throw EEncodingError(Format("Start index out of bounds (%d)", {byteIndex}));
  if (byteCount < 0 || bytes.size() - static_cast<size_t>(byteIndex) < static_cast<size_t>(byteCount))
    throw EEncodingError(Format("Invalid count (%d)", {byteCount}));
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + byteIndex, static_cast<size_t>(byteCount));
}

}  // namespace

// ---------------------------------------------------------------- Encoding

std::vector<uint8_t> Encoding::GetBytes(std::string_view text) const {
  return GetWideBytes(Utf8ToWideString(text));
}

// The whole text is converted before the range is taken, so charIndex and charCount count UTF-16
// units, not UTF-8 bytes. In "éa" the letter a is character 2, although it is the third byte.
int32_t Encoding::GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                               int32_t byteIndex) const {
  return GetWideBytesInto(Utf8ToWideString(text), charIndex, charCount, bytes, byteIndex);
}

std::string Encoding::GetString(std::span<const uint8_t> bytes) const {
  return GetStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

std::u16string Encoding::GetWideString(std::span<const uint8_t> bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

const Encoding& Encoding::UTF8() { return *Shared().utf8; }
const Encoding& Encoding::ASCII() { return *Shared().ascii; }
const Encoding& Encoding::Unicode() { return *Shared().unicode; }
const Encoding& Encoding::Default() { return *Shared().defaultEncoding; }

// Looks for a fixed encoding first, then the system default, then the cache, which gains one entry
// per further code page.
const Encoding& Encoding::GetEncoding(uint32_t codePage) {
  SharedEncodings& s = Shared();
  switch (codePage) {
    case CP_UTF16LE: return *s.unicode;
    case CP_UTF16BE: return *s.bigEndian;
    case CP_ASCII: return *s.ascii;
    case CP_UTF8: return *s.utf8;
    default: break;
  }
  if (codePage == GetACP()) return *s.defaultEncoding;
  // Held over both the search and the insertion, so two threads asking for the same new page get
  // one object.
  std::lock_guard<std::mutex> guard(s.cacheLock);
  for (const auto& e : s.cache)
    if (e->CodePage == codePage) return *e;
  s.cache.push_back(std::make_unique<CodePageEncoding>(codePage));
  return *s.cache.back();
}

// ---------------------------------------------------------------- ANSIEncoding

ANSIEncoding::ANSIEncoding() { IsSingleByte = CodePageMaxCharSize(GetACP()) == 1; }

// The base constructor has already set the flag from the system code page; this replaces that
// value.
ASCIIEncoding::ASCIIEncoding() { IsSingleByte = true; }

// Returns early to save converting the text when nothing is asked for. Character positions count
// UTF-16 units, as in the base class.
int32_t ANSIEncoding::GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount,
                                   std::span<uint8_t> bytes, int32_t byteIndex) const {
  if (charCount < 1) return 0;
  return AnsiEncodeInto(Utf8ToWideString(text), charIndex, charCount, bytes, byteIndex);
}

std::vector<uint8_t> ANSIEncoding::GetWideBytes(std::u16string_view text) const {
  const std::string encoded = Utf16ToBytes(GetACP(), text);
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

int32_t ANSIEncoding::GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                       std::span<uint8_t> bytes, int32_t byteIndex) const {
  return AnsiEncodeInto(text, charIndex, charCount, bytes, byteIndex);
}

// The test for zero is needed: GetString on an empty array arrives with index 0 and count 0, which
// AnsiByteRange would refuse. A negative count does go on to raise an error there.
std::string ANSIEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const {
  if (byteCount == 0) return std::string();
  return WideStringToUtf8(BytesToUtf16(GetACP(), AnsiByteRange(bytes, byteIndex, byteCount)));
}

std::u16string ANSIEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                                int32_t byteCount) const {
  if (byteCount == 0) return std::u16string();
  return BytesToUtf16(GetACP(), AnsiByteRange(bytes, byteIndex, byteCount));
}

// ---------------------------------------------------------------- UnicodeEncoding

std::vector<uint8_t> UnicodeEncoding::GetWideBytes(std::u16string_view text) const {
  // Two bytes per UTF-16 unit, so a surrogate pair takes four. The call below is virtual, which
  // lets the big-endian subclass use this method unchanged.
  std::vector<uint8_t> bytes(2 * text.size());
  GetWideBytesInto(text, 1, static_cast<int32_t>(text.size()), bytes, 0);
  return bytes;
}

int32_t UnicodeEncoding::GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                          std::span<uint8_t> bytes, int32_t byteIndex) const {
  if (charCount > 0) {
    const std::u16string_view units = CharRange(text, charIndex, charCount);
    uint8_t* dest = DestAt(bytes, byteIndex, 2 * units.size());
    // Writes the low byte first whatever the byte order of the machine: 0x20AC becomes AC 20.
    for (char16_t u : units) {
      *dest++ = static_cast<uint8_t>(u);
      *dest++ = static_cast<uint8_t>(u >> 8);
    }
  }
  return 2 * charCount;
}

std::string UnicodeEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                            int32_t byteCount) const {
  // The virtual call picks the byte order, so the big-endian subclass needs no override of this
  // method.
  return WideStringToUtf8(GetWideStringRange(bytes, byteIndex, byteCount));
}

std::u16string UnicodeEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                                   int32_t byteCount) const {
  if (byteCount == 0) return std::u16string();
  const std::string_view range = ByteRange(bytes, byteIndex, byteCount);
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(range.size() / 2, u'\0');
  // The casts to uint8_t matter where char is signed: a byte such as 0xAC would otherwise be
  // sign-extended and overwrite the high half of the unit.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(range[2 * i]) | (static_cast<uint8_t>(range[2 * i + 1]) << 8));
  return text;
}

// Lets the base class check the ranges and write little-endian units, then swaps the bytes in
// place, touching only the part just written.
int32_t BigEndianUnicodeEncoding::GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                                   std::span<uint8_t> bytes, int32_t byteIndex) const {
  const int32_t written = UnicodeEncoding::GetWideBytesInto(text, charIndex, charCount, bytes, byteIndex);
  // With a count of 0 the base class has not checked byteIndex, so no pointer is formed from it.
  if (charCount > 0) SwapUtf16Bytes(bytes.data() + byteIndex, written);
  return written;
}

// Reads the high byte first, so 20 AC becomes 0x20AC. Rounding down of odd counts is the same as
// in the base class.
std::u16string BigEndianUnicodeEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                                            int32_t byteCount) const {
  if (byteCount == 0) return std::u16string();
  const std::string_view range = ByteRange(bytes, byteIndex, byteCount);
  std::u16string text(range.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>((static_cast<uint8_t>(range[2 * i]) << 8) | static_cast<uint8_t>(range[2 * i + 1]));
  return text;
}

// ---------------------------------------------------------------- UTF8Encoding

std::vector<uint8_t> UTF8Encoding::GetBytes(std::string_view text) const {
  // The bytes are copied as they are, with no check that they form valid UTF-8.
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Here charIndex and charCount count UTF-8 bytes, not UTF-16 units as in the base class, and a
// range may cut through a multi-byte character.
int32_t UTF8Encoding::GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount,
                                   std::span<uint8_t> bytes, int32_t byteIndex) const {
  if (charCount > 0) {
    const std::string_view part = CharRange(text, charIndex, charCount);
    std::memcpy(DestAt(bytes, byteIndex, part.size()), part.data(), part.size());
  }
  return charCount;
}

std::vector<uint8_t> UTF8Encoding::GetWideBytes(std::u16string_view text) const {
  const std::string utf8 = WideStringToUtf8(text);
  return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

// Here the range counts UTF-16 units, while the result counts bytes: one euro sign is 1 unit and
// returns 3.
int32_t UTF8Encoding::GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                       std::span<uint8_t> bytes, int32_t byteIndex) const {
  const std::string utf8 = charCount > 0 ? WideStringToUtf8(CharRange(text, charIndex, charCount)) : std::string();
  // Runs for an empty range too, so byteIndex must lie within the array, or at its end, even when
  // nothing is written.
  if (byteIndex < 0 || static_cast<size_t>(byteIndex) + utf8.size() > bytes.size())
    throw Exception("Invalid buffer length");
  std::memcpy(bytes.data() + byteIndex, utf8.data(), utf8.size());
  return static_cast<int32_t>(utf8.size());
}

std::string UTF8Encoding::GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const {
  if (byteCount == 0) return std::string();
  return std::string(ByteRange(bytes, byteIndex, byteCount));
}

std::u16string UTF8Encoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                                int32_t byteCount) const {
  if (byteCount == 0) return std::u16string();
  return Utf8ToWideString(ByteRange(bytes, byteIndex, byteCount));
}

// ---------------------------------------------------------------- CodePageEncoding

namespace {

// Code page 0 stands for the system ANSI code page in Windows calls, so it is accepted without
// asking IsValidCodePage.
bool UsableCodePage(uint32_t codePage) { return codePage == 0 || IsValidCodePage(codePage); }

}  // namespace

// Does not raise for an unusable code page: the flag just stays false, and the maximum character
// size is looked up only for usable pages.
CodePageEncoding::CodePageEncoding(uint32_t codePage) : CodePage(codePage) {
  IsSingleByte = UsableCodePage(codePage) && CodePageMaxCharSize(codePage == 0 ? GetACP() : codePage) == 1;
}

std::vector<uint8_t> CodePageEncoding::GetWideBytes(std::u16string_view text) const {
  // Comes before the code page test, so empty text converts to no bytes even on an unusable page.
  if (text.empty()) return {};
  if (!UsableCodePage(CodePage)) RaiseOSError(ERROR_INVALID_PARAMETER);
  const std::string encoded = Utf16ToBytes(CodePage, text);
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

int32_t CodePageEncoding::GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                           std::span<uint8_t> bytes, int32_t byteIndex) const {
  if (charCount < 1) return 0;
  // A bad code page, character range or destination index all raise the same error, code 87,
  // before anything is converted.
  if (!UsableCodePage(CodePage) || charIndex < 1 ||
      static_cast<size_t>(charIndex - 1) + static_cast<size_t>(charCount) > text.size() || byteIndex < 0 ||
      static_cast<size_t>(byteIndex) > bytes.size())
    RaiseOSError(ERROR_INVALID_PARAMETER);
  const std::string encoded = Utf16ToBytes(CodePage, text.substr(charIndex - 1, charCount));
  // byteIndex was checked above, so the subtraction cannot wrap. With 5 bytes and byteIndex 2, an
  // encoded size of 4 exceeds the 3 left and raises code 122; the array is then untouched.
  if (encoded.size() > bytes.size() - static_cast<size_t>(byteIndex)) RaiseOSError(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(bytes.data() + byteIndex, encoded.data(), encoded.size());
  return static_cast<int32_t>(encoded.size());
}

std::string CodePageEncoding::GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                             int32_t byteCount) const {
  return WideStringToUtf8(GetWideStringRange(bytes, byteIndex, byteCount));
}

// A zero or negative count gives an empty string before the code page is tested. The range test
// then raises code 87 ahead of the assertion in ByteRange.
std::u16string CodePageEncoding::GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                                    int32_t byteCount) const {
  if (byteCount <= 0) return std::u16string();
  if (!UsableCodePage(CodePage) || byteIndex < 0 ||
      static_cast<size_t>(byteIndex) + static_cast<size_t>(byteCount) > bytes.size())
    RaiseOSError(ERROR_INVALID_PARAMETER);
  return BytesToUtf16(CodePage, ByteRange(bytes, byteIndex, byteCount));
}

// ---------------------------------------------------------------- Marshal, Buffer

void* Marshal::AllocHGlobal(int64_t size) {
  // Without this, the cast to size_t would turn a negative size into a huge request.
  if (size < 0) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request still gets one byte.
  void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The block may move, so callers must use the returned pointer. When this throws, the old block is
// still allocated and still the caller's to free. A null block acts as a new allocation.
void* Marshal::ReAllocHGlobal(void* block, int64_t newSize) {
  if (newSize < 0) throw std::bad_alloc();
  void* p = std::realloc(block, newSize == 0 ? 1 : static_cast<size_t>(newSize));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Takes blocks from AllocHGlobal or ReAllocHGlobal; null is allowed and does nothing.
void Marshal::FreeHGlobal(void* block) { std::free(block); }

// The offset is in bytes and needs no alignment, because the value is copied bytewise in the
// machine's own byte order.
void Marshal::WriteInt32(void* block, int32_t offset, int32_t value) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
}

void Marshal::WriteIntPtr(void* block, intptr_t value) { std::memcpy(block, &value, sizeof value); }

// Only the source range can be checked; the caller answers for the room at dest. The two ranges
// must not overlap.
void Marshal::Copy(std::span<const uint8_t> source, int32_t startIndex, void* dest, int32_t count) {
  if (count < 1) return;
  std::memcpy(dest, ByteRange(source, startIndex, count).data(), static_cast<size_t>(count));
}

// The mirror case: the destination range is checked, the source memory is not.
void Marshal::Copy(const void* source, std::span<uint8_t> dest, int32_t startIndex, int32_t count) {
  if (count < 1) return;
  std::memcpy(DestAt(dest, startIndex, static_cast<size_t>(count)), source, static_cast<size_t>(count));
}

// Both ranges are checked, and memmove allows the two to lie in the same array.
void Buffer::BlockCopy(std::span<const uint8_t> source, int32_t sourceOffset, std::span<uint8_t> dest,
                       int32_t destOffset, int32_t count) {
  if (count <= 0) return;
  const std::string_view from = ByteRange(source, sourceOffset, count);
  std::memmove(DestAt(dest, destOffset, static_cast<size_t>(count)), from.data(), static_cast<size_t>(count));
}

// Only the destination is checked, since a raw source pointer carries no size.
void Buffer::BlockCopy(const void* source, int32_t sourceOffset, std::span<uint8_t> dest, int32_t destOffset,
                       int32_t count) {
  if (count <= 0) return;
  std::memmove(DestAt(dest, destOffset, static_cast<size_t>(count)), OffsetPointer(source, sourceOffset),
               static_cast<size_t>(count));
}

// Neither side carries a size, so both ranges rest on the caller.
void Buffer::BlockCopy(const void* source, int32_t sourceOffset, void* dest, int32_t destOffset, int32_t count) {
  if (count <= 0) return;
  std::memmove(OffsetPointer(dest, destOffset), OffsetPointer(source, sourceOffset), static_cast<size_t>(count));
}

// ---------------------------------------------------------------- AnsiStringBuilder

AnsiStringBuilder::AnsiStringBuilder(int32_t capacity) : buffer_(capacity > 0 ? capacity : 0, '\0') {}

// Resizes the string itself, since Capacity() is its size; the added bytes are zero. The limit
// keeps capacity and length within int32_t, and callers compute the new size in 64 bits so that it
// cannot overflow before this test.
void AnsiStringBuilder::Grow(int64_t newCapacity) {
  if (newCapacity > INT32_MAX) throw std::bad_alloc();
  buffer_.resize(static_cast<size_t>(newCapacity));
}

void AnsiStringBuilder::Append(std::string_view text) {
  if (text.empty()) return;
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t c = Capacity();
  // Grows by half the old capacity beyond what is needed, so that a run of small appends seldom
  // reallocates. With capacity 10, 8 used and 5 to add, the new capacity is 5 + 5 + 8 = 18.
  if (c - used_ < n) Grow(c / 2 + n + used_);
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += static_cast<int32_t>(n);
}

void AnsiStringBuilder::Append(char ch) {
  const int64_t c = Capacity();
  // The same rule for one character; from capacity 0 it gives 0 + 0 + 1 = 1.
  if (c - used_ < 1) Grow(c / 2 + used_ + 1);
  buffer_[used_++] = ch;
}

void AnsiStringBuilder::SetLength(int32_t length) {
  OSTRIX_ASSERT(length >= 0);
  const int64_t c = Capacity();
  // The free room is compared with the full new length, so after this the capacity covers used_ +
  // length. With capacity 10 and 6 used, SetLength(8) grows the buffer to 5 + 8 + 6 = 19.
  if (c - used_ < length) Grow(c / 2 + length + used_);
  used_ = length;
}

// ---------------------------------------------------------------- start-up

void CLRClassesInitialize() {
  // A repeated call keeps the existing objects, and with them the references already handed out.
  if (g_encodings != nullptr) return;
  // Built in a local and published in the last step, so an exception on the way leaves g_encodings
  // null and start-up can be tried again.
  auto s = std::make_unique<SharedEncodings>();
  s->ascii = std::make_unique<ASCIIEncoding>();
  s->unicode = std::make_unique<UnicodeEncoding>();
  s->bigEndian = std::make_unique<BigEndianUnicodeEncoding>();
  s->utf8 = std::make_unique<UTF8Encoding>();
  // When the system page is one of the four fixed ones, the default is that same shared object,
  // which matches what GetEncoding returns for the page.
  switch (GetACP()) {
    case CP_UTF16LE: s->defaultEncoding = s->unicode.get(); break;
    case CP_UTF16BE: s->defaultEncoding = s->bigEndian.get(); break;
    case CP_ASCII: s->defaultEncoding = s->ascii.get(); break;
    case CP_UTF8: s->defaultEncoding = s->utf8.get(); break;
    default:
      s->ownDefault = std::make_unique<ANSIEncoding>();
      s->defaultEncoding = s->ownDefault.get();
      break;
  }
  g_encodings = std::move(s);
}

// Ends the life of the encodings, so references obtained earlier must no longer be used. Calling
// it twice is harmless, and CLRClassesInitialize can build a new set afterwards.
void CLRClassesFinalize() {
  g_encodings.reset();
}

}  // namespace ostrix
