#include "reader/byte_window.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace add_entry {

namespace {

constexpr size_t kPageSize = 4096;
// Zero bytes after the last one read; a zero byte is no blank and ends no
// string.
constexpr size_t kPadding = 128;

#if defined(__x86_64__)
// The masks of the 64 bytes at `p`, 32 at a time, on a processor with AVX2:
// about half the instructions of the 16 at a time that every x86-64 has.
__attribute__((target("avx2"))) ByteWindow::Masks classifyWide(const char* p) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  uint64_t masks[3][2];  // Blanks, newlines and stops, by half.
#pragma GCC unroll 2
  for (size_t half = 0; half < 2; ++half) {
    const __m256i bytes =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    const __m256i newlines = _mm256_cmpeq_epi8(bytes, lf);
    const __m256i lineEnds =
        _mm256_or_si256(newlines, _mm256_cmpeq_epi8(bytes, cr));
    const __m256i blanks = _mm256_or_si256(
        lineEnds, _mm256_or_si256(_mm256_cmpeq_epi8(bytes, space),
                                  _mm256_cmpeq_epi8(bytes, tab)));
    const __m256i stops = _mm256_or_si256(
        lineEnds, _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quote),
                                  _mm256_cmpeq_epi8(bytes, backslash)));
    masks[0][half] = static_cast<uint32_t>(_mm256_movemask_epi8(blanks));
    masks[1][half] = static_cast<uint32_t>(_mm256_movemask_epi8(newlines));
    masks[2][half] = static_cast<uint32_t>(_mm256_movemask_epi8(stops));
  }
  return ByteWindow::Masks{masks[0][0] | masks[0][1] << 32,
                           masks[1][0] | masks[1][1] << 32,
                           masks[2][0] | masks[2][1] << 32};
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
bool hasAvx2() { return false; }
#endif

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
  window_ = kNoWindow;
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
  window_ = window;
  const char* const p = buffer_.get() + window;
  uint64_t blank = 0, newline = 0, stop = 0;
#if defined(__x86_64__)
  if (wide_) {
    masks_ = classifyWide(p);
    if (window + 64 > end_) masks_.stop |= ~uint64_t{0} << (end_ - window);
    return;
  }
#endif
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
  if (window + 64 > end_) stop |= ~uint64_t{0} << (end_ - window);
  masks_ = Masks{blank, newline, stop};
}

void ByteWindow::restartAt(uint64_t offset) {
  // The next read lands on the page offset it has in the table.
  base_ = offset - offset % kPageSize;
  pos_ = end_ = static_cast<size_t>(offset % kPageSize);
  window_ = kNoWindow;
  ended_ = false;
}

}  // namespace add_entry
