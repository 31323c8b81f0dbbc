#include "reader/byte_window.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>

#include "process/files.h"

namespace add_entry {

namespace {

// Zero bytes after the last one read; a zero byte is no blank and ends no
// string.
constexpr size_t kPadding = 128;

#if defined(__x86_64__)
// For each low half-byte, the one byte of a class that has it, and a byte
// with another low half-byte where there is none: a byte is of the class
// when a lookup by its low half-byte gives the byte itself (bytes from 0x80
// look up zero).
struct ClassBytes {
  constexpr ClassBytes(const char* members) {
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>((i + 1) & 15);
    for (const char* c = members; *c != '\0'; ++c) bytes[*c & 15] = *c;
  }
  char bytes[16] = {};
};
// The blanks and the stops each have distinct low half-bytes.
constexpr ClassBytes kBlanks(" \t\r\n");
constexpr ClassBytes kStops("\"\\\r\n");

__attribute__((target("avx2"))) __m256i classTable(const ClassBytes& table) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.bytes)));
}

// The masks of the `count` windows of 64 bytes from `p` into `masks`, 32
// bytes at a time, on a processor with AVX2: each class of bytes by one
// lookup and one comparison.
__attribute__((target("avx2"))) void classifyWide(const char* p, size_t count,
                                                  ByteWindow::Masks* masks) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i blankTable = classTable(kBlanks);
  const __m256i stopTable = classTable(kStops);
  for (size_t w = 0; w < count; ++w, p += 64) {
    uint64_t halves[3][2];  // Blanks, newlines and stops, by half.
#pragma GCC unroll 2
    for (size_t half = 0; half < 2; ++half) {
      const __m256i bytes =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
      const __m256i blanks =
          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blankTable, bytes), bytes);
      const __m256i stops =
          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(stopTable, bytes), bytes);
      halves[0][half] = static_cast<uint32_t>(_mm256_movemask_epi8(blanks));
      halves[1][half] = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
      halves[2][half] = static_cast<uint32_t>(_mm256_movemask_epi8(stops));
    }
    masks[w] = ByteWindow::Masks{halves[0][0] | halves[0][1] << 32,
                                 halves[1][0] | halves[1][1] << 32,
                                 halves[2][0] | halves[2][1] << 32};
  }
}

bool hasAvx2() {
  // Asked of the processor once, and no more than this needs: each
  // question is slow in a virtual machine, and the compiler's own check
  // asks dozens of them as every program starts.
  static const bool avx2 = [] {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    // XCR0: the system saves the SSE and AVX registers when it switches
    // threads.
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0;
  }();
  return avx2;
}
#else
bool hasAvx2() { return false; }
#endif

// The masks of the 64 bytes at `p`, 16 at a time.
ByteWindow::Masks classifyNarrow(const char* p) {
  uint64_t blank = 0, newline = 0, stop = 0;
#if defined(__SSE2__)
  // Unrolled, so that the shifts below are constants.
#pragma GCC unroll 4
  for (size_t part = 0; part < 4; ++part) {
    const __m128i bytes =
        _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i newlines = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    const __m128i lineEnds =
        _mm_or_si128(newlines, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    const __m128i blanks = _mm_or_si128(
        lineEnds, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
    const __m128i stops = _mm_or_si128(
        lineEnds, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    const size_t shift = 16 * part;
    blank |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(blanks))}
             << shift;
    newline |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(newlines))}
               << shift;
    stop |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(stops))} << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const char c = p[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c == '\n') newline |= bit;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') blank |= bit;
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') stop |= bit;
  }
#endif
  return ByteWindow::Masks{blank, newline, stop};
}

}  // namespace

ByteWindow::ByteWindow(ByteSource* source, size_t blockSize)
    : source_(source),
      blockSize_(blockSize),
      // A block read lands after up to a page of bytes kept from before.
      bufferSize_(kPageSize + blockSize + kPageSize),
      // Reads land on the page offset they have in the table, so that the
      // kernel's copies never straddle pages.
      buffer_(newPageBuffer(bufferSize_)),
      wide_(hasAvx2()) {
  // Zeroed whole, though only the first page must be (a window may start
  // before where a read lands there): the buffer's page faults are then
  // taken here in one sweep, not inside the reads' copies, which measured
  // faster (docs/benchmarks.md).
  memset(buffer_.get(), 0, bufferSize_);
}

bool ByteWindow::fill(size_t want) {
  if (end_ - pos_ >= want) return true;
  if (ended_) return false;
  // The bytes not yet taken move to where the next read lands on the page
  // offset it has in the table.
  const size_t kept = end_ - pos_;
  const uint64_t next = base_ + end_;  // The table offset read next.
  const size_t start = static_cast<size_t>((next - kept) % kPageSize);
  memmove(buffer_.get() + start, buffer_.get() + pos_, kept);
  base_ = next - kept - start;
  pos_ = start;
  end_ = start + kept;
  batchSpan_ = 0;
  while (end_ - pos_ < want && !ended_) {
    const size_t room = std::min(blockSize_, bufferSize_ - kPadding - end_);
    size_t got = 0;
    if (!source_->read(buffer_.get() + end_, room, &got, &readError_)) {
      readFailed_ = true;
      got = 0;
    }
    end_ += got;
    ended_ = got == 0;
  }
  memset(buffer_.get() + end_, 0, kPadding);
  return end_ - pos_ >= want;
}

void ByteWindow::classify(size_t window) {
  // The windows from `window` on, as far as the bytes read go: those past
  // end() are zero, and no window starts past it.
  const size_t count =
      std::min<size_t>(kWindowsAtOnce, (end_ - window + 63) / 64);
  batch_ = window;
  batchSpan_ = 64 * count;
  const char* const p = buffer_.get() + window;
#if defined(__x86_64__)
  if (wide_) {
    classifyWide(p, count, masks_);
  } else
#endif
  {
    for (size_t w = 0; w < count; ++w) masks_[w] = classifyNarrow(p + 64 * w);
  }
  const size_t last = window + 64 * (count - 1);
  if (last + 64 > end_) masks_[count - 1].stop |= ~uint64_t{0} << (end_ - last);
}

void ByteWindow::restartAt(uint64_t offset) {
  // The next read lands on the page offset it has in the table.
  base_ = offset - offset % kPageSize;
  pos_ = end_ = static_cast<size_t>(offset % kPageSize);
  batchSpan_ = 0;
  ended_ = false;
}

}  // namespace add_entry
