// Line output of both programs: every message goes to standard output, unless
// standard output is a file the run reads or writes: the input or the output,
// named on the command line or open.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

// Prints text and a line end in one write, under the lock that keeps lines
// of several threads whole, and flushes.
void print_line(std::string_view text);

// Prints text as it stands (it brings its own line ends) and flushes.
void print_text(std::string_view text);

// IN:  mode, the st_mode of an open file
// OUT: true when a line written to the file would become part of its bytes:
//      every file but a character device (a terminal shows the line,
//      /dev/null drops it)
bool keeps_bytes(mode_t mode);

// IN:  input_path and output_path, as the command line gives them (empty:
//      not given)
// OUT: for the whole run, from before its first line, no line lands in a
//      file that one of the paths names when the run starts (the path's
//      stat against the descriptor's: /dev/stdout, /proc/self/fd/1 and a
//      redirection onto the same file all match); route_lines_around keeps
//      these files apart besides the open ones
void keep_lines_out_of(std::string_view input_path, std::string_view output_path);

// IN:  input, the open input, or null before it is open; output_fd, the
//      open output, or -1 before a run's output exists
// OUT: the lines of the run go to standard output unless it is the input's
//      or the output's own file (one that keeps bytes); then to standard
//      error, and when that is one of them too (both streams on the file a
//      program reads, or /dev/stdout as its output), nowhere. A line never
//      lands in the input or the output, nor in a file keep_lines_out_of
//      was given.
void route_lines_around(std::FILE* input, int output_fd);
