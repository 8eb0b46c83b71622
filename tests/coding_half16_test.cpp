/*
 * Checks the Half16 binary16 value and its free functions against fixed bit patterns: widening to
 * float, narrowing from float, the four arithmetic operations, the six comparisons and stream
 * text. Narrowing truncates toward zero rather than rounding, so many rows pick values where a
 * rounded half and a truncated half differ. Widening is exact, so narrowing a widened value gives
 * back the same 16 bits, NaN payloads included. Text goes through float formatting and parsing, so
 * the stream's flags, precision, width and fill apply as they do for a float.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "coding/half16.h"

namespace {

// Bit views of a float, so rows compare exact patterns and can tell apart signed zeros and NaN
// payloads, which == on floats cannot.
std::uint32_t float_bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float bits_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Wraps the out-parameter initializer so a test can take the converted Half16 as a value.
Half16 from_float(float f) {
  Half16 h;
  half_init_from_float(h, f);
  return h;
}

TEST(Half16Test, ToFloat) {
  struct Row {
    std::uint16_t half;
    std::uint32_t float_bits;
  };
  // NaN rows show the payload kept in place: 0x7C01 has fraction 1, which lands 13 bits up as
  // 0x7F802000. 0xFFFF keeps its sign and all ten fraction bits as 0xFFFFE000. Subnormal halves
  // such as 0x0001 come out as normal floats (2^-24).
  const Row rows[] = {
      {0x0001, float_bits(0x1p-24f)},       // smallest subnormal, 5.9604645e-8
      {0x03FF, float_bits(0x1.ff8p-15f)},   // largest subnormal, 6.0975552e-5
      {0x0200, float_bits(0x1p-15f)},
      {0x0400, float_bits(0x1p-14f)},       // smallest normal, 6.1035156e-5
      {0x3C00, float_bits(1.0f)},
      {0x3555, float_bits(0.333251953125f)},
      {0xC100, float_bits(-2.5f)},
      {0x7BFF, float_bits(65504.0f)},
      {0x7C00, float_bits(std::numeric_limits<float>::infinity())},
      {0xFC00, float_bits(-std::numeric_limits<float>::infinity())},
      {0x0000, 0x00000000u},
      {0x8000, 0x80000000u},                 // -0.0
      {0x8001, float_bits(-0x1p-24f)},
      {0x7E00, 0x7FC00000u},
      {0x7C01, 0x7F802000u},
      {0xFFFF, 0xFFFFE000u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(float_bits(half_to_float(Half16{row.half})), row.float_bits) << std::hex << row.half;
  }
  // The same three values again, as the decimal float literals they are usually written as.
  EXPECT_EQ(half_to_float(Half16{0x0001}), 5.9604645e-8f);
  EXPECT_EQ(half_to_float(Half16{0x03FF}), 6.0975552e-5f);
  EXPECT_EQ(half_to_float(Half16{0x0400}), 6.1035156e-5f);
}

TEST(Half16Test, TruncatingConversion) {
  struct Row {
    float value;
    std::uint16_t half;
  };
  // Each expected half drops the fraction bits that do not fit. 1.9999 has fraction 0.9999*1024 =
  // 1023.9, kept as 1023 (0x3FFF) where rounding would reach 0x4000. 65535 stays at the largest
  // finite half, 0x7BFF, and only magnitudes from 2^16 become infinity. 1e-7 is about 1.68 times
  // the smallest subnormal 2^-24 and gives 0x0001, while 2^-25 gives zero with its sign kept.
  const Row rows[] = {
      {1.0f, 0x3C00},
      {0.1f, 0x2E66},
      {-2.5f, 0xC100},
      {1.9999f, 0x3FFF},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65535.0f, 0x7BFF},
      {0x1.fffffep15f, 0x7BFF},  // largest float below 2^16: never rounds up
      {65536.0f, 0x7C00},
      {-65536.0f, 0xFC00},
      {1e30f, 0x7C00},
      {std::numeric_limits<float>::max(), 0x7C00},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      // normal range ends, truncation of the dropped fraction bits
      {0x1p-14f, 0x0400},
      {0x1.ffep-15f, 0x03FF},
      {0x1.0040p0f, 0x3C01},
      {0x1.003ffep0f, 0x3C00},
      // small magnitudes
      {0x1p-15f, 0x0200},
      {0x3p-16f, 0x0300},
      {0x1p-24f, 0x0001},
      {6e-8f, 0x0001},
      {1e-7f, 0x0001},
      {0x1p-25f, 0x0000},
      {1e-10f, 0x0000},
      {-1e-10f, 0x8000},
      {1e-40f, 0x0000},   // binary32 subnormal
      {-1e-40f, 0x8000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(from_float(row.value).bits, row.half) << row.value;
    // Starts from an unrelated pattern so that leftover bits of the old value would show, and the
    // returned reference must be the argument itself.
    Half16 assigned{0x1234};
    Half16& result = half_assign_from_float(assigned, row.value);
    EXPECT_EQ(&result, &assigned);
    EXPECT_EQ(assigned.bits, row.half) << row.value;
  }
}

TEST(Half16Test, NanAndInfinityInputs) {
  struct Row {
    std::uint32_t float_bits;
    std::uint16_t half;
  };
  // Float NaNs keep the top 10 fraction bits: 0x7F802000 narrows to payload 1, or 0x7C01. Where
  // those bits are all zero, as for 0x7F800001 and 0xFF801FFF, the result is 0x7E00 or 0xFE00
  // instead. So a NaN never narrows to an infinity pattern.
  const Row rows[] = {
      {0x7FC00000u, 0x7E00}, {0xFFC00000u, 0xFE00}, {0x7F800001u, 0x7E00}, {0xFF801FFFu, 0xFE00},
      {0x7F802000u, 0x7C01}, {0x7FFFFFFFu, 0x7FFF}, {0x7F800000u, 0x7C00}, {0xFF800000u, 0xFC00},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(from_float(bits_float(row.float_bits)).bits, row.half) << std::hex << row.float_bits;
  }
}

TEST(Half16Test, EveryPatternRoundTrips) {
  // A 32-bit counter so that h <= 0xFFFF can end; a 16-bit one would wrap. ASSERT stops at the
  // first failing pattern instead of reporting thousands.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const Half16 value{static_cast<std::uint16_t>(h)};
    Half16 back{0};
    half_assign_from_float(back, half_to_float(value));
    ASSERT_EQ(back.bits, h);
  }
}

TEST(Half16Test, Arithmetic) {
  enum Op { kAdd, kSubtract, kMultiply, kDivide };
  struct Row {
    Op op;
    std::uint16_t left;
    std::uint16_t right;
    std::uint16_t result;
  };
  const Row rows[] = {
      {kAdd, 0x3C00, 0x3C00, 0x4000},       // 1 + 1 = 2
      {kSubtract, 0x3C00, 0x4000, 0xBC00},  // 1 - 2 = -1
      {kSubtract, 0x4000, 0x3C00, 0x3C00},  // the left operand comes first
      {kDivide, 0x3C00, 0x4200, 0x3555},    // 1 / 3 = 0.33333334 -> 0.333251953125
      {kDivide, 0x4200, 0x3C00, 0x4200},
      {kMultiply, 0x3C01, 0x3C01, 0x3C02},  // 1.0019541 -> 1.001953125
      {kAdd, 0x7BFF, 0x7BFF, 0x7C00},       // overflow to infinity
      {kMultiply, 0xC100, 0x4000, 0xC500},  // -2.5 * 2 = -5
      {kDivide, 0x3C00, 0x0000, 0x7C00},    // 1 / +0 = +infinity
      {kDivide, 0x3C00, 0x8000, 0xFC00},
      {kSubtract, 0x7C00, 0x7C00, 0xFE00},  // inf - inf: the platform's default NaN
  };
  // Each row runs four ways: the named function, the operator, the compound function and the
  // compound operator. Outside the NaN case all four must give the same bits. Example: 0x3C01
  // squared is (1+2^-10)^2 = 1+2^-9+2^-20, and dropping the 2^-20 part gives 0x3C02.
  for (const Row& row : rows) {
    const Half16 left{row.left};
    const Half16 right{row.right};
    Half16 by_value{};
    Half16 by_operator{};
    Half16 compound = left;
    Half16 compound_operator = left;
    Half16* returned = nullptr;
    switch (row.op) {
      case kAdd:
        by_value = half_add(left, right);
        by_operator = left + right;
        returned = &half_add_assign(compound, right);
        compound_operator += right;
        break;
      case kSubtract:
        by_value = half_subtract(left, right);
        by_operator = left - right;
        returned = &half_subtract_assign(compound, right);
        compound_operator -= right;
        break;
      case kMultiply:
        by_value = half_multiply(left, right);
        by_operator = left * right;
        returned = &half_multiply_assign(compound, right);
        compound_operator *= right;
        break;
      case kDivide:
        by_value = half_divide(left, right);
        by_operator = left / right;
        returned = &half_divide_assign(compound, right);
        compound_operator /= right;
        break;
    }
    // std::to_string prints the enum as its number, so kAdd shows as 0.
    const std::string where = std::to_string(row.op) + " " + std::to_string(row.left) + " " + std::to_string(row.right);
    // A NaN result keeps the NaN exponent and some payload; its sign comes
    // from the platform, so compare NaNs by class.
    if (std::isnan(half_to_float(Half16{row.result}))) {
      EXPECT_TRUE(std::isnan(half_to_float(by_value))) << where;
      EXPECT_TRUE(std::isnan(half_to_float(by_operator))) << where;
      // The function and compound-function forms must still give the same bits, sign included.
      EXPECT_EQ(by_value.bits, compound.bits) << where;
    } else {
      EXPECT_EQ(by_value.bits, row.result) << where;
      EXPECT_EQ(by_operator.bits, row.result) << where;
      EXPECT_EQ(compound.bits, row.result) << where;
      EXPECT_EQ(compound_operator.bits, row.result) << where;
    }
    // Outside both branches, because the compound function returns its first argument by reference
    // whatever the result is.
    EXPECT_EQ(returned, &compound);
  }
}

// Each relation is checked once through the named function and once through the operator, and the
// two must agree.
TEST(Half16Test, Comparisons) {
  const Half16 one{0x3C00};
  const Half16 two{0x4000};
  const Half16 minus_one{0xBC00};
  const Half16 zero{0x0000};
  const Half16 minus_zero{0x8000};
  const Half16 nan{0x7E00};
  const Half16 infinity{0x7C00};
  struct Row {
    Half16 left;
    Half16 right;
    bool less, greater, less_equal, greater_equal, equal, not_equal;
  };
  const Row rows[] = {
      {one, two, true, false, true, false, false, true},
      {two, one, false, true, false, true, false, true},
      {one, one, false, false, true, true, true, false},
      {minus_one, zero, true, false, true, false, false, true},
      {zero, minus_zero, false, false, true, true, true, false},  // +0 equals -0
      {two, infinity, true, false, true, false, false, true},
      // With a NaN operand: less, greater and equal are true.
      {nan, nan, true, true, false, false, true, false},
      {one, nan, true, true, false, false, true, false},
      {nan, one, true, true, false, false, true, false},
  };
  for (const Row& row : rows) {
    const std::string where = std::to_string(row.left.bits) + " " + std::to_string(row.right.bits);
    EXPECT_EQ(half_less(row.left, row.right), row.less) << where;
    EXPECT_EQ(half_greater(row.left, row.right), row.greater) << where;
    EXPECT_EQ(half_less_equal(row.left, row.right), row.less_equal) << where;
    EXPECT_EQ(half_greater_equal(row.left, row.right), row.greater_equal) << where;
    EXPECT_EQ(half_equal(row.left, row.right), row.equal) << where;
    EXPECT_EQ(half_not_equal(row.left, row.right), row.not_equal) << where;
    EXPECT_EQ(row.left < row.right, row.less) << where;
    EXPECT_EQ(row.left > row.right, row.greater) << where;
    EXPECT_EQ(row.left <= row.right, row.less_equal) << where;
    EXPECT_EQ(row.left >= row.right, row.greater_equal) << where;
    EXPECT_EQ(row.left == row.right, row.equal) << where;
    EXPECT_EQ(row.left != row.right, row.not_equal) << where;
  }
}

// The text comes from the stream's own state. Fill '*' and width 8 pad 0.33 on the left. Precision
// 12 prints 0x3555 exactly as 0.333251953125, and precision 6 gives 0.333252. The sign of -0 and
// the word inf come out as they do for a float.
TEST(Half16Test, WriteTextUsesTheStreamFormatting) {
  const Half16 third{0x3555};
  struct Row {
    std::ios_base::fmtflags flags;
    int precision;
    int width;
    std::uint16_t half;
    const char* text;
  };
  const Row rows[] = {
      {std::ios_base::fmtflags{}, 6, 0, 0x3555, "0.333252"},
      {std::ios_base::fmtflags{}, 12, 0, 0x3555, "0.333251953125"},
      {std::ios_base::fixed, 2, 8, 0x3555, "****0.33"},
      {std::ios_base::fmtflags{}, 6, 0, 0x7BFF, "65504"},
      {std::ios_base::fmtflags{}, 6, 0, 0xC100, "-2.5"},
      {std::ios_base::fmtflags{}, 6, 0, 0x8000, "-0"},
      {std::ios_base::scientific, 3, 0, 0x0001, "5.960e-08"},
      {std::ios_base::fmtflags{}, 6, 0, 0x7C00, "inf"},
  };
  for (const Row& row : rows) {
    std::ostringstream out;
    out.flags(row.flags);
    out.precision(row.precision);
    out.width(row.width);
    out.fill('*');
    std::ostream& returned = half_write_text(out, Half16{row.half});
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(out.str(), row.text) << row.half;
  }
  // A fresh stream with default precision 6, through operator<< rather than the named function;
  // 1.0 prints as 1 with no fraction.
  std::ostringstream out;
  out << third << ' ' << Half16{0x3C00};
  EXPECT_EQ(out.str(), "0.333252 1");
}

TEST(Half16Test, ReadText) {
  struct Row {
    const char* text;
    std::uint16_t half;
    bool fails;
  };
  // Parsing skips leading spaces and stops at the first character that cannot continue a number,
  // so "  -2.5 rest" reads -2.5. 70000 is past the largest half, 65504, and narrows to infinity.
  const Row rows[] = {
      {"1.5", 0x3E00, false},
      {"  -2.5 rest", 0xC100, false},
      {"0.1", 0x2E66, false},
      {"70000", 0x7C00, false},
      {"-0", 0x8000, false},
      {"abc", 0x0000, true},  // nothing extracted: the destination becomes +0
      {"", 0x0000, true},
  };
  for (const Row& row : rows) {
    std::istringstream in(row.text);
    // Starts at 1.0 so the failing rows show the destination overwritten with +0.
    Half16 destination{0x3C00};
    std::istream& returned = half_read_text(in, destination);
    EXPECT_EQ(&returned, &in);
    EXPECT_EQ(destination.bits, row.half) << row.text;
    EXPECT_EQ(in.fail(), row.fails) << row.text;
  }
  // Two reads chain through the returned stream. The third read meets x, fails and zeroes c, just
  // as a single failed read does.
  std::istringstream in("0.5 2 x");
  Half16 a{};
  Half16 b{};
  Half16 c{0x3C00};
  in >> a >> b;
  EXPECT_EQ(a.bits, 0x3800);
  EXPECT_EQ(b.bits, 0x4000);
  EXPECT_FALSE(in.fail());
  in >> c;
  EXPECT_EQ(c.bits, 0x0000);
  EXPECT_TRUE(in.fail());
}

TEST(Half16Test, TextRoundTripWithFullPrecision) {
  // Every finite value survives output at 9 significant digits and input.
  for (std::uint32_t h = 0; h <= 0xFFFF; h += 97) {
    const Half16 value{static_cast<std::uint16_t>(h)};
    if (!std::isfinite(half_to_float(value))) continue;
    std::stringstream text;
    text << std::setprecision(9) << value;
    // 0x1234 is 4660, which is not a multiple of 97, so a read that stored nothing would fail the
    // check.
    Half16 back{0x1234};
    text >> back;
    ASSERT_EQ(back.bits, h) << text.str();
  }
}

}  // namespace
