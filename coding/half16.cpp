/*
 * Converts between IEEE 754 binary16 and binary32 by moving bit fields, and builds the Half16
 * arithmetic, comparisons and text I/O on those two conversions. Each operation widens its
 * operands exactly with half_to_float, computes once in float, and narrows with half_from_float,
 * which drops fraction bits instead of rounding. The constants below give both formats' fields and
 * the exponent ranges that decide which case a value takes.
 */
#include "coding/half16.h"

#include <bit>
#include <istream>
#include <ostream>

namespace {

constexpr std::uint32_t kHalfSignShift = 15;
constexpr std::uint32_t kHalfExponentShift = 10;
constexpr std::uint32_t kHalfExponentMask = 0x1F;
constexpr std::uint32_t kHalfFractionMask = 0x3FF;
constexpr std::uint32_t kHalfExponentSpecial = 31;
// The top fraction bit, the quiet bit, used when a NaN's payload would otherwise vanish in
// narrowing.
constexpr std::uint32_t kHalfQuietNanFraction = 0x200;
// The subnormal's leading 1 is shifted up to this bit.
constexpr std::uint32_t kHalfImplicitBit = 10;

constexpr std::uint32_t kFloatSignShift = 31;
constexpr std::uint32_t kFloatExponentShift = 23;
constexpr std::uint32_t kFloatExponentMask = 0xFF;
constexpr std::uint32_t kFloatFractionMask = 0x7FFFFF;
constexpr std::uint32_t kFloatImplicitOne = 0x800000;
constexpr std::uint32_t kFloatExponentSpecial = 255;

// Fraction bits dropped or added between the two formats.
constexpr std::uint32_t kFractionShift = 13;
// Float exponent = half exponent + 112 (bias 127 against bias 15).
constexpr std::uint32_t kExponentRebias = 112;
// Float exponent of a half subnormal whose leading 1 sits at bit 10 - k
// is 113 - k.
constexpr std::uint32_t kSubnormalExponentBase = 113;
// Float exponents of half normals (113..142), half subnormals (103..112).
constexpr std::uint32_t kFloatExponentLowestNormal = 113;
constexpr std::uint32_t kFloatExponentHighestNormal = 142;
constexpr std::uint32_t kFloatExponentLowestSubnormal = 103;
// Subnormal fraction = (1.M) >> (126 - E).
constexpr std::uint32_t kSubnormalShiftBase = 126;

// IN:  any binary32 value
// OUT: its truncating conversion to binary16, sign always kept
Half16 half_from_float(const float f) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = x >> kFloatSignShift;
  const std::uint32_t e = (x >> kFloatExponentShift) & kFloatExponentMask;
  const std::uint32_t m = x & kFloatFractionMask;
  std::uint32_t exponent = 0;
  std::uint32_t fraction = 0;
  if (e == kFloatExponentSpecial) {
    exponent = kHalfExponentSpecial;
    if (m != 0) {
      fraction = m >> kFractionShift;
      // A payload only in the dropped low bits must still leave a NaN.
      if (fraction == 0) fraction = kHalfQuietNanFraction;
    }
  } else if (e > kFloatExponentHighestNormal) {
    // Float exponents from 143 up overflow the half range and become an infinity of the kept sign:
    // 65536.0f (exponent 143) gives 0x7C00, while 65520.0f (exponent 142) narrows to 65504, the
    // largest finite half.
    exponent = kHalfExponentSpecial;
  } else if (e >= kFloatExponentLowestNormal) {
    // 1.0f has float exponent 127, giving half exponent 15 and fraction 0, that is 0x3C00.
    exponent = e - kExponentRebias;
    fraction = m >> kFractionShift;
  } else if (e >= kFloatExponentLowestSubnormal) {
    // The implicit 1 is made explicit and the significand shifted right by 126 - e: e = 112
    // (2^-15) shifts by 14 and gives fraction 0x200, and e = 103 shifts by 23 and gives 1, the
    // smallest subnormal 2^-24. Smaller exponents, float subnormals included, leave exponent and
    // fraction 0, a zero of the kept sign.
    fraction = (kFloatImplicitOne | m) >> (kSubnormalShiftBase - e);
  }
  return Half16{static_cast<std::uint16_t>((sign << kHalfSignShift) | (exponent << kHalfExponentShift) | fraction)};
}

}  // namespace

float half_to_float(const Half16 value) {
  const std::uint32_t h = value.bits;
  const std::uint32_t sign = h >> kHalfSignShift;
  const std::uint32_t e = (h >> kHalfExponentShift) & kHalfExponentMask;
  const std::uint32_t f = h & kHalfFractionMask;
  std::uint32_t exponent = 0;
  std::uint32_t fraction = 0;
  if (e == kHalfExponentSpecial) {
    exponent = kFloatExponentSpecial;
    // Infinity keeps fraction 0; a NaN's 10 payload bits move to the top of the float fraction, so
    // it stays a NaN.
    fraction = f << kFractionShift;
  } else if (e == 0) {
    // A zero stays a zero: exponent and fraction stay 0 and only the sign is carried.
    if (f != 0) {
      // k is how far the leading 1 of f must move up to reach bit 10: k = 10 for f = 1, and k = 1
      // for f = 0x200.
      const std::uint32_t k = kHalfImplicitBit - (31 - static_cast<std::uint32_t>(std::countl_zero(f)));
      // These give float exponents 103 (2^-24) and 112 (2^-15); the leading 1 is then masked off
      // as implicit.
      exponent = kSubnormalExponentBase - k;
      fraction = ((f << k) & kHalfFractionMask) << kFractionShift;
    }
  } else {
    exponent = e + kExponentRebias;
    fraction = f << kFractionShift;
  }
  return std::bit_cast<float>((sign << kFloatSignShift) | (exponent << kFloatExponentShift) | fraction);
}

void half_init_from_float(Half16& value, const float f) { value = half_from_float(f); }

Half16& half_assign_from_float(Half16& destination, const float f) {
  destination = half_from_float(f);
  return destination;
}

Half16& half_add_assign(Half16& destination, const Half16 right) {
  // The result narrows through half_from_float, so a sum at or past 65536 in magnitude becomes an
  // infinity, and one under 2^-24 in magnitude becomes a signed zero.
  return half_assign_from_float(destination, half_to_float(destination) + half_to_float(right));
}

Half16& half_subtract_assign(Half16& destination, const Half16 right) {
  return half_assign_from_float(destination, half_to_float(destination) - half_to_float(right));
}

Half16& half_multiply_assign(Half16& destination, const Half16 right) {
  return half_assign_from_float(destination, half_to_float(destination) * half_to_float(right));
}

Half16& half_divide_assign(Half16& destination, const Half16 right) {
  // Division by a zero Half16 follows float rules: a nonzero x over 0 gives an infinity, and 0
  // over 0 gives a NaN that is still a NaN once narrowed.
  return half_assign_from_float(destination, half_to_float(destination) / half_to_float(right));
}

Half16 half_add(Half16 left, const Half16 right) { return half_add_assign(left, right); }
Half16 half_subtract(Half16 left, const Half16 right) { return half_subtract_assign(left, right); }
Half16 half_multiply(Half16 left, const Half16 right) { return half_multiply_assign(left, right); }
Half16 half_divide(Half16 left, const Half16 right) { return half_divide_assign(left, right); }

bool half_less(const Half16 left, const Half16 right) { return !(half_to_float(left) >= half_to_float(right)); }

bool half_greater(const Half16 left, const Half16 right) { return !(half_to_float(left) <= half_to_float(right)); }

bool half_less_equal(const Half16 left, const Half16 right) { return !half_greater(left, right); }

bool half_greater_equal(const Half16 left, const Half16 right) { return !half_less(left, right); }

bool half_equal(const Half16 left, const Half16 right) {
  const float a = half_to_float(left);
  const float b = half_to_float(right);
  return !(a < b || a > b);
}

bool half_not_equal(const Half16 left, const Half16 right) { return !half_equal(left, right); }

std::ostream& half_write_text(std::ostream& stream, const Half16 value) {
  return stream << static_cast<double>(half_to_float(value));
}

std::istream& half_read_text(std::istream& stream, Half16& destination) {
  float f = 0.0f;
  stream >> f;
  half_assign_from_float(destination, f);
  return stream;
}
