// A program's driver run in this process with its output failing right after
// the open, for the driver tests (linked with kevro_format).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "format/output_file.h"
#include "tests/support/test_support.h"

namespace test_support {

// Runs `driver` with the output's truncation failing (as a disk error would)
// and standard output on output_path, opened as `> output_path` opens it.
// OUT: the driver's status; printed, what it wrote to standard error.
inline int run_with_output_truncation_failing(int (*driver)(), const std::string& output_path, std::string& printed) {
  struct Seam {
    Seam() {
      truncate_output = [](int, off_t) {
        errno = EIO;
        return -1;
      };
    }
    ~Seam() { truncate_output = ::ftruncate; }
  } const seam;
  ::testing::internal::CaptureStderr();
  int status = -1;
  {
    const DescriptorOnFile standard_output(STDOUT_FILENO, output_path, O_WRONLY | O_TRUNC);
    status = driver();
  }
  printed = ::testing::internal::GetCapturedStderr();
  return status;
}

}  // namespace test_support
