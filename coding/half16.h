// Half16: an IEEE 754 binary16 value held in one 16-bit word. Conversion to
// single precision is exact; conversion from single precision truncates
// toward zero, so encoder and decoder derive identical coefficients from the
// stored bits.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "coding/exact_float.h"

// bit 15 sign, bits 14..10 exponent (bias 15), bits 9..0 fraction
struct Half16 {
  std::uint16_t bits;
};

// Exact widening; NaN payloads and signed zeros keep their meaning.
float half_to_float(const Half16 value);

// The truncating conversion, as construction and as assignment; identical
// bits for every input.
void half_init_from_float(Half16& value, const float f);
Half16& half_assign_from_float(Half16& destination, const float f);

// Operands are widened, combined once in binary32, and the result is stored
// with the truncating conversion. The left operand comes first.
Half16& half_add_assign(Half16& destination, const Half16 right);
Half16& half_subtract_assign(Half16& destination, const Half16 right);
Half16& half_multiply_assign(Half16& destination, const Half16 right);
Half16& half_divide_assign(Half16& destination, const Half16 right);

Half16 half_add(Half16 left, const Half16 right);
Half16 half_subtract(Half16 left, const Half16 right);
Half16 half_multiply(Half16 left, const Half16 right);
Half16 half_divide(Half16 left, const Half16 right);

// Compared as binary32 values (+0 equals -0). Each is the negation of its
// opposite, so with a NaN operand half_less, half_greater and half_equal are
// true and the other three false.
bool half_less(const Half16 left, const Half16 right);
bool half_greater(const Half16 left, const Half16 right);
bool half_less_equal(const Half16 left, const Half16 right);
bool half_greater_equal(const Half16 left, const Half16 right);
bool half_equal(const Half16 left, const Half16 right);
bool half_not_equal(const Half16 left, const Half16 right);

// Inserts the value widened to double with the stream's own formatting.
std::ostream& half_write_text(std::ostream& stream, const Half16 value);
// Extracts one float (0.0 when nothing is stored) and assigns its truncating
// conversion, even when the extraction fails; the stream reports a failure.
std::istream& half_read_text(std::istream& stream, Half16& destination);

inline Half16 operator+(Half16 left, const Half16 right) { return half_add(left, right); }
inline Half16 operator-(Half16 left, const Half16 right) { return half_subtract(left, right); }
inline Half16 operator*(Half16 left, const Half16 right) { return half_multiply(left, right); }
inline Half16 operator/(Half16 left, const Half16 right) { return half_divide(left, right); }
inline Half16& operator+=(Half16& destination, const Half16 right) { return half_add_assign(destination, right); }
inline Half16& operator-=(Half16& destination, const Half16 right) {
  return half_subtract_assign(destination, right);
}
inline Half16& operator*=(Half16& destination, const Half16 right) {
  return half_multiply_assign(destination, right);
}
inline Half16& operator/=(Half16& destination, const Half16 right) {
  return half_divide_assign(destination, right);
}
inline bool operator<(const Half16 left, const Half16 right) { return half_less(left, right); }
inline bool operator>(const Half16 left, const Half16 right) { return half_greater(left, right); }
inline bool operator<=(const Half16 left, const Half16 right) { return half_less_equal(left, right); }
inline bool operator>=(const Half16 left, const Half16 right) { return half_greater_equal(left, right); }
inline bool operator==(const Half16 left, const Half16 right) { return half_equal(left, right); }
inline bool operator!=(const Half16 left, const Half16 right) { return half_not_equal(left, right); }
inline std::ostream& operator<<(std::ostream& stream, const Half16 value) { return half_write_text(stream, value); }
inline std::istream& operator>>(std::istream& stream, Half16& destination) {
  return half_read_text(stream, destination);
}
