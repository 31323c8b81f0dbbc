#ifndef ADD_ENTRY_READER_NUMBER_VALUE_H_
#define ADD_ENTRY_READER_NUMBER_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace add_entry {

// What the reader needs of a number's value: whether it is 0 as a double.
// The lexer tells it of the number's digits as it reads them.
class NumberValue {
 public:
  // An integer in the plain form, which is 0 only as "0": a leading zero
  // stands alone.
  void setInteger(bool zero) {
    decimal_ = false;
    zero_ = zero;
  }
  // Infinity or NaN, with or without a sign: never 0.
  void setNamed() { setInteger(false); }
  // A hex integer, 0 until a digit other than '0' is added.
  void startHex() { setInteger(true); }
  void addHexDigit(int c) {
    if (c != '0') zero_ = false;
  }

  // A decimal number with a fraction or an exponent, or both.
  void startDecimal();
  // A digit of the integer part, or of the fraction when `fraction`.
  void addDigit(int c, bool fraction);
  void addExponentDigit(int c);
  void negateExponent() { exponent_ = -exponent_; }

  bool isZero() const;

 private:
  bool decimal_ = false;
  bool zero_ = true;  // For the others.
  // A decimal's value is 0.<significant_> times ten to the power
  // point_ + exponent_, and a little more when roundedOff_.
  std::string significant_;
  int64_t point_ = 0;
  int64_t exponent_ = 0;
  bool roundedOff_ = false;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_NUMBER_VALUE_H_
