#include "reader/number_value.h"

#include <stdlib.h>

#include <algorithm>

namespace add_entry {

namespace {

// Digits of a number's value beyond these cannot change whether it is 0.
constexpr size_t kValueDigits = 800;

}  // namespace

void NumberValue::startDecimal() {
  decimal_ = true;
  significant_.clear();
  point_ = 0;
  exponent_ = 0;
  roundedOff_ = false;
}

void NumberValue::addDigit(int c, bool fraction) {
  if (significant_.empty() && c == '0') {
    if (fraction) --point_;
    return;
  }
  if (!fraction) ++point_;
  if (significant_.size() < kValueDigits) {
    significant_.push_back(static_cast<char>(c));
  } else if (c != '0') {
    roundedOff_ = true;
  }
}

void NumberValue::addExponentDigit(int c) {
  // Past a billion the value is 0 or infinite whatever the digits.
  exponent_ = std::min<int64_t>(exponent_ * 10 + (c - '0'), 1000000000);
}

bool NumberValue::isZero() const {
  if (!decimal_) return zero_;
  if (significant_.empty()) return true;
  const int64_t power = point_ + exponent_;
  // The smallest double above 0 is about 4.9e-324.
  if (power < -400) return true;
  if (power > -300) return false;
  // Near the bound the digits decide, rounded as a double is.
  const std::string value = "0." + significant_ + (roundedOff_ ? "1" : "") +
                            "e" + std::to_string(power);
  return strtod(value.c_str(), nullptr) == 0;
}

}  // namespace add_entry
