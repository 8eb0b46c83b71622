/*
 * Gives an error result's text (code 0's text for any non-error result) and the library version
 * number.
 */
#include "coding/entropy_common.h"

const char* entropy_error_name(SizeResult result) {
  const std::uint32_t index = entropy_error_code(result);
  return index <= kErrorMaxCode ? kEntropyErrorTexts[index] : kUnknownErrorText;
}

std::uint32_t entropy_version_number() { return kEntropyVersionNumber; }
