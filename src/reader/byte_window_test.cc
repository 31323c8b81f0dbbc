#include "reader/byte_window.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/string_source.h"

namespace add_entry {
namespace {

// The masks as they are defined, a byte at a time.
ByteWindow::Masks definedMasks(const std::string& bytes, size_t window) {
  ByteWindow::Masks masks = {0, 0, 0};
  for (size_t i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (window + i >= bytes.size()) {
      masks.stop |= bit;
      continue;
    }
    const char c = bytes[window + i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') masks.blank |= bit;
    if (c == '\n') masks.newline |= bit;
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') masks.stop |= bit;
  }
  return masks;
}

TEST(ByteWindow, MasksEveryByteAsDefined) {
  // Every byte value at every place in a window, and lengths that end
  // anywhere in a window and past a batch of windows.
  std::string bytes;
  for (int round = 0; round < 67; ++round) {
    for (int c = 0; c < 256; ++c)
      bytes.push_back(static_cast<char>(c * 7 + round));
  }
  for (const size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64},
                            size_t{1000}, size_t{1087}, bytes.size()}) {
    const std::string table = bytes.substr(0, size);
    StringSource source(table, table.size() + 1);
    ByteWindow window(&source, size_t{32} << 10);
    window.fill(table.size() + 1);
    ASSERT_EQ(table.size(), window.end() - window.pos()) << size;
    for (size_t at = 0; at < table.size(); at += 64) {
      const ByteWindow::Masks wanted = definedMasks(table, at);
      const ByteWindow::Masks& got = window.masks(window.pos() + at);
      EXPECT_EQ(wanted.blank, got.blank) << size << " at " << at;
      EXPECT_EQ(wanted.newline, got.newline) << size << " at " << at;
      EXPECT_EQ(wanted.stop, got.stop) << size << " at " << at;
    }
  }
}

}  // namespace
}  // namespace add_entry
