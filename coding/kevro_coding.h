// The coding library's whole interface: Half16 numbers, size results and bit
// streams, byte histograms, the tANS coder (8- and 16-bit symbols) and the
// Huffman coder. Every function is reentrant: the library holds no state
// between calls and allocates only in its create functions.
#pragma once

#include "coding/entropy_common.h"
#include "coding/half16.h"
#include "coding/histogram.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "coding/tans16.h"
