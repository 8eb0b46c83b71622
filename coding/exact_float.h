// Refuses a build whose floating-point arithmetic is not exact IEEE 754
// double and single precision, evaluated as written.
//
// The encoder's coefficients, their signs and its choice of stream tags come
// from double arithmetic in a fixed grouping, and the decoder's prediction
// sums must round as the encoder's did: the files themselves depend on every
// rounding. -ffast-math and -Ofast (and their parts: finite math only, no
// signed zeros, reassociation, reciprocals) let the compiler change those
// results, and so does excess precision (x87, -mfpmath=387). Contraction into
// fused multiply-adds is turned off by the build itself (-ffp-contract=off).
//
// What is seen is what the compiler marks in its predefined macros: GCC marks
// each part, clang only fast math as a whole and finite math.
#pragma once

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) ||           \
    defined(__ASSOCIATIVE_MATH__) || defined(__NO_SIGNED_ZEROS__) || defined(__RECIPROCAL_MATH__) || \
    (defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0)
#error "kevro needs exact IEEE 754 double arithmetic: -ffast-math, -Ofast, their parts and excess precision (-mfpmath=387) would change the bytes of every .kevro file it writes and reads; build without them"
#endif
