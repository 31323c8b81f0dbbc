#ifndef ADD_ENTRY_TESTING_SAME_BYTES_H_
#define ADD_ENTRY_TESTING_SAME_BYTES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace add_entry {

// Whether `actual` is `expected`, byte for byte. Where it is not, the
// failure says the sizes and where the two first differ, with a few dozen
// bytes of each from there, rather than the whole of two large texts, whose
// diff GoogleTest would take gigabytes to make.
inline ::testing::AssertionResult sameBytes(const std::string& expected,
                                            const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  const auto differ = std::mismatch(expected.begin(), expected.end(),
                                    actual.begin(), actual.end());
  const size_t at = static_cast<size_t>(differ.first - expected.begin());
  const size_t from = at < 16 ? 0 : at - 16;
  return ::testing::AssertionFailure()
         << "expected " << expected.size() << " bytes, got " << actual.size()
         << "; first difference at byte " << at << ": expected \""
         << expected.substr(from, 48) << "\", got \"" << actual.substr(from, 48)
         << "\"";
}

}  // namespace add_entry

#endif  // ADD_ENTRY_TESTING_SAME_BYTES_H_
