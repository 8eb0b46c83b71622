// The interrupt handler's hold on the output: from its creation until it is
// closed or abandoned an interrupt empties and removes it; after that it
// touches no file, not even one that took the output's descriptor number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "format/interrupt_signals.h"
#include "format/output_file.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::TempDir;

// What the run has done with its output when the signal comes.
enum class Step { kWriting, kClosed, kAbandoned };

const Bytes kWritten(100000, 0xAB);
const Bytes kLater(300, 0x5C);

// Exit codes of the child that tell a setup failure from the signal.
constexpr int kSetupFailed = 3;
constexpr int kOtherDescriptor = 4;

// Runs in the death test's child: makes and writes the output, takes the
// step, then opens `later` (where the output's descriptor was closed, it
// takes the same number) and raises SIGTERM.
void interrupt_after(Step step, const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                     const std::filesystem::path& later) {
  catch_interrupt_signals();
  std::FILE* input = std::fopen(input_path.c_str(), "rb");
  OutputFile out;
  if (input == nullptr || create_output(out, input, output_path.string()).finished ||
      write_output(out, kWritten.data(), kWritten.size()).finished) {
    std::_Exit(kSetupFailed);
  }
  const int output_fd = fileno(out.file);
  if (step == Step::kClosed && close_output(out).finished) std::_Exit(kSetupFailed);
  if (step == Step::kAbandoned) abandon_output(out, kMessageOutputCannotWrite);
  const int later_fd = ::open(later.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (later_fd < 0 || ::write(later_fd, kLater.data(), kLater.size()) != static_cast<ssize_t>(kLater.size())) {
    std::_Exit(kSetupFailed);
  }
  if (step != Step::kWriting && later_fd != output_fd) std::_Exit(kOtherDescriptor);
  std::raise(SIGTERM);
  std::_Exit(0);
}

TEST(InterruptSignalsDeathTest, TouchOnlyTheOutputStillBeingWritten) {
  struct Case {
    const char* what;
    Step step;
    bool output_kept;  // else its name is gone
  };
  const Case cases[] = {
      {"while written", Step::kWriting, false},
      {"after a close with success", Step::kClosed, true},
      {"after it was abandoned", Step::kAbandoned, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test_support::write_file(dir.path("in.wav"), {1, 2, 3});
    EXPECT_EXIT(interrupt_after(c.step, dir.path("in.wav"), dir.path("out.kevro"), dir.path("later")),
                testing::KilledBySignal(SIGTERM), "");
    const bool output_there = std::filesystem::exists(std::filesystem::symlink_status(dir.path("out.kevro")));
    EXPECT_EQ(output_there, c.output_kept);
    if (c.output_kept && output_there) {
      EXPECT_TRUE(test_support::read_file(dir.path("out.kevro")) == kWritten);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path("later")) && test_support::read_file(dir.path("later")) == kLater);
  }
}

// Stands in for the open and raises SIGTERM as soon as the exclusive one has
// made the file: before anything else is known of it.
int open_then_interrupt(const char* path, int flags) {
  const int fd = ::open(path, flags, 0666);
  if (fd >= 0 && (flags & O_EXCL) != 0) std::raise(SIGTERM);
  return fd;
}

TEST(InterruptSignalsDeathTest, RightAfterTheOutputIsMadeRemovesIt) {
  TempDir dir;
  test_support::write_file(dir.path("in.wav"), {1, 2, 3});
  const auto run = [&] {
    catch_interrupt_signals();
    open_output = open_then_interrupt;
    std::FILE* input = std::fopen(dir.path("in.wav").c_str(), "rb");
    OutputFile out;
    if (input == nullptr || create_output(out, input, dir.path("out.kevro").string()).finished) {
      std::_Exit(kSetupFailed);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path("out.kevro"))));
}

}  // namespace
