// The output file of either program: created only when it cannot be the
// input, written and closed with every failure seen, and emptied and removed
// again when the run cannot complete it or is interrupted on the way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "format/run_status.h"

// Output failures, the same lines in both programs (exit status 1).
inline constexpr const char* kMessageSameFile = "Input and output must be different files!";
inline constexpr const char* kMessageOutputCannotCreate = "Output file could not be created!";
inline constexpr const char* kMessageOutputCannotWrite = "Output file could not be written!";
inline constexpr const char* kMessageOutOfMemory = "Not enough memory for the worker buffers!";

// The open output and the identity of the file it is, so that only that
// regular file is ever emptied or removed (never a device such as /dev/full,
// nor a file put in its place, nor a link that leads to it).
struct OutputFile {
  std::FILE* file = nullptr;
  std::string path;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// True when path names the file open as `file` (the same inode, also
// through a hard or symbolic link).
bool names_same_file(std::FILE* file, const std::string& path);

// IN:  input, the open input; path, the output path
// OUT: kCarryOn with out.file open for writing from an empty file; or, after
//      its line, the end of the run with kExitFailure: path names the input,
//      also if it comes to do so while the file is opened (the input is
//      never truncated), or the output cannot be created. When the output is
//      standard output's file, the run's lines go elsewhere as soon as it is
//      open, before any line about it.
RunStatus create_output(OutputFile& out, std::FILE* input, const std::string& path);

// Test-only: when set, called with the output path just before create_output
// opens it, so that a test can stand in for another process that makes the
// name point at the input after the check by name. Null in the programs.
extern void (*before_output_open)(const std::string& path);

// Writes size bytes to out.file; on a failure abandons the output.
RunStatus write_output(OutputFile& out, const std::uint8_t* bytes, std::size_t size);

// Closes out.file, checking that everything reached the file; on a failure
// abandons the output.
RunStatus close_output(OutputFile& out);

// Leaves no partial output, then prints message: a regular output file is
// emptied through its descriptor (nothing still buffered reaches it), then
// its name is removed when the name is that file itself, not a link to it.
// A name that cannot be removed, or a link, leaves a file of 0 bytes.
// OUT: the end of the run with kExitFailure.
RunStatus abandon_output(OutputFile& out, const char* message);

// Test-only: empties the opened output before it is written; ::ftruncate in
// the programs, so that a test can make it fail after the open.
extern int (*truncate_output)(int fd, off_t length);

// Test-only: opens the output's path with flags (mode 0666 when it creates
// the file); ::open in the programs, so that a test can act right after it.
extern int (*open_output)(const char* path, int flags);

// Test-only: closes the output's stream after its last flush; std::fclose
// in the programs, so that a test can make the close fail.
extern int (*close_output_stream)(std::FILE* file);

// Test-only: removes the output's name; ::unlink in the programs, so that a
// test can make the removal fail whoever runs it.
extern int (*remove_output_name)(const char* path);
