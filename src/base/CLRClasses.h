// Text encodings by Windows code page, raw memory helpers (Marshal, Buffer)
// and the growable 8-bit text builder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace ostrix {

// Range and array errors of the ANSI encodings.
class EEncodingError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EEncodingError"; }
};

// Conversions between bytes in a code page and the two kinds of text: 8-bit
// strings (always UTF-8) and UTF-16 strings. Character indexes are 1-based,
// byte indexes 0-based. Instances come from the class operations below, live
// until shut-down and are never freed by callers.
class Encoding {
public:
  virtual ~Encoding() = default;

  // 8-bit text goes through its UTF-16 form unless an encoding knows better.
  virtual std::vector<uint8_t> GetBytes(std::string_view text) const;
  virtual int32_t GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                               int32_t byteIndex) const;
  virtual std::vector<uint8_t> GetWideBytes(std::u16string_view text) const = 0;
  virtual int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount,
                                   std::span<uint8_t> bytes, int32_t byteIndex) const = 0;
  virtual std::string GetString(std::span<const uint8_t> bytes) const;
  virtual std::string GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const = 0;
  virtual std::u16string GetWideString(std::span<const uint8_t> bytes) const;
  virtual std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                            int32_t byteCount) const = 0;
  virtual int32_t GetMaxByteCount(int32_t charCount) const { return charCount; }
  virtual int32_t GetMaxCharCount(int32_t byteCount) const { return byteCount; }

  // True when every character takes one byte.
  bool IsSingleByte = false;

  static const Encoding& UTF8();
  static const Encoding& ASCII();
  static const Encoding& Unicode();
  // The encoding of the system ANSI code page.
  static const Encoding& Default();
  // Never fails; an unusable code page fails at its first conversion.
  static const Encoding& GetEncoding(uint32_t codePage);
};

// The system ANSI code page.
class ANSIEncoding : public Encoding {
public:
  ANSIEncoding();
  int32_t GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                       int32_t byteIndex) const override;
  std::vector<uint8_t> GetWideBytes(std::u16string_view text) const override;
  int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                           int32_t byteIndex) const override;
  std::string GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                    int32_t byteCount) const override;
};

// Code page 20127 requests: converts through the system ANSI code page, marked single-byte.
class ASCIIEncoding : public ANSIEncoding {
public:
  ASCIIEncoding();
};

// UTF-16 little-endian, code page 1200.
class UnicodeEncoding : public Encoding {
public:
  std::vector<uint8_t> GetWideBytes(std::u16string_view text) const override;
  int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                           int32_t byteIndex) const override;
  std::string GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                    int32_t byteCount) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override { return 2 * charCount; }
  int32_t GetMaxCharCount(int32_t byteCount) const override { return byteCount / 2; }
};

// UTF-16 big-endian, code page 1201.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
public:
  int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                           int32_t byteIndex) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                    int32_t byteCount) const override;
};

// UTF-8, code page 65001: 8-bit text already is UTF-8.
class UTF8Encoding : public Encoding {
public:
  std::vector<uint8_t> GetBytes(std::string_view text) const override;
  int32_t GetBytesInto(std::string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                       int32_t byteIndex) const override;
  std::vector<uint8_t> GetWideBytes(std::u16string_view text) const override;
  // Raises Exception("Invalid buffer length") when the converted text does not fit.
  int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                           int32_t byteIndex) const override;
  std::string GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                    int32_t byteCount) const override;
  int32_t GetMaxByteCount(int32_t charCount) const override { return 3 * charCount; }
};

// Any other Windows code page. Failures raise "System error, (OS Code %d):"
// with the system's text on the next line.
class CodePageEncoding : public Encoding {
public:
  explicit CodePageEncoding(uint32_t codePage);
  std::vector<uint8_t> GetWideBytes(std::u16string_view text) const override;
  int32_t GetWideBytesInto(std::u16string_view text, int32_t charIndex, int32_t charCount, std::span<uint8_t> bytes,
                           int32_t byteIndex) const override;
  std::string GetStringRange(std::span<const uint8_t> bytes, int32_t byteIndex, int32_t byteCount) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> bytes, int32_t byteIndex,
                                    int32_t byteCount) const override;

  const uint32_t CodePage;
};

// Raw memory blocks and copies between memory and byte arrays. Callers pass
// ranges that lie inside their blocks.
struct Marshal {
  static void* AllocHGlobal(int64_t size);  // std::bad_alloc when exhausted
  static void* ReAllocHGlobal(void* block, int64_t newSize);
  static void FreeHGlobal(void* block);
  // Nothing to release: returns its argument.
  static void* ReleaseHandle(void* handle) { return handle; }
  static void WriteInt32(void* block, int32_t offset, int32_t value);
  static void WriteIntPtr(void* block, intptr_t value);
  // count bytes from source[startIndex] to dest; count < 1 copies nothing.
  static void Copy(std::span<const uint8_t> source, int32_t startIndex, void* dest, int32_t count);
  // count bytes from source to dest[startIndex]; count < 1 copies nothing.
  static void Copy(const void* source, std::span<uint8_t> dest, int32_t startIndex, int32_t count);
};

// Overlap-safe block copies between byte arrays and raw memory.
struct Buffer {
  static void BlockCopy(std::span<const uint8_t> source, int32_t sourceOffset, std::span<uint8_t> dest,
                        int32_t destOffset, int32_t count);
  static void BlockCopy(const void* source, int32_t sourceOffset, std::span<uint8_t> dest, int32_t destOffset,
                        int32_t count);
  static void BlockCopy(const void* source, int32_t sourceOffset, void* dest, int32_t destOffset, int32_t count);
};

// Growable buffer of 8-bit characters; the text is the first Length() of them.
class AnsiStringBuilder {
public:
  explicit AnsiStringBuilder(int32_t capacity);
  void Append(std::string_view text);
  void Append(char c);
  int32_t Length() const { return used_; }
  // A smaller value drops trailing characters; a larger one keeps whatever
  // the buffer holds there (zero bytes where it never held text).
  void SetLength(int32_t length);
  int32_t Capacity() const { return static_cast<int32_t>(buffer_.size()); }
  std::string ToString() const { return std::string(buffer_.data(), static_cast<size_t>(used_)); }

private:
  void Grow(int64_t newCapacity);
  std::string buffer_;
  int32_t used_ = 0;
};

// Start-up and shut-down of the shared encodings.
void CLRClassesInitialize();
void CLRClassesFinalize();

}  // namespace ostrix
