// Line output of both programs: every message goes to standard output.
#pragma once

#include <string_view>

// Prints text and a line end in one write, under the lock that keeps lines
// of several threads whole, and flushes.
void print_line(std::string_view text);

// Prints text as it stands (it brings its own line ends) and flushes.
void print_text(std::string_view text);
