// Line output of both programs: every message goes to standard output, unless
// standard output is the output file itself.
#pragma once

#include <string_view>

// Prints text and a line end in one write, under the lock that keeps lines
// of several threads whole, and flushes.
void print_line(std::string_view text);

// Prints text as it stands (it brings its own line ends) and flushes.
void print_text(std::string_view text);

// IN:  output_fd, the open output file, or -1 before a run's output exists
// OUT: the lines of the run go to standard output unless it is the output's
//      own file, pipe or socket; then to standard error, and when that is the
//      output too (a program run with /dev/stdout as its output and both
//      streams on one file), nowhere. A line never lands in the output.
void route_lines_around(int output_fd);
