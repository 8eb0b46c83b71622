// The interrupt handler's hold on the output: from its creation until it is
// closed or abandoned an interrupt empties and removes it; after that it
// touches no file, not even one that took the output's descriptor number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "format/interrupt_signals.h"
#include "format/output_file.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::TempDir;

// What the run has done with its output when the signal comes.
enum class Step { kWriting, kClosed, kCloseFailed, kAbandoned };

const Bytes kWritten(100000, 0xAB);
const Bytes kLater(300, 0x5C);

// Exit codes of the child that tell a setup failure from the signal.
constexpr int kSetupFailed = 3;
constexpr int kOtherDescriptor = 4;

// A close that fails once the stream is gone, as one on a network file
// system can.
int close_then_fail(std::FILE* file) {
  std::fclose(file);
  errno = EIO;
  return EOF;
}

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
  if (step == Step::kCloseFailed) {
    close_output_stream = close_then_fail;
    if (!close_output(out).finished) std::_Exit(kSetupFailed);
  }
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
      {"after a close that failed", Step::kCloseFailed, false},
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

// Exit codes of the child of the test below.
constexpr int kNeverBlocked = 5;
constexpr int kSignalWaited = 6;
constexpr int kReturned = 7;

// How long the child waits for a state, or for the signal to end it.
constexpr std::chrono::seconds kLimit{20};

// In the death test's child: standard output becomes a full pipe that nobody
// reads. A thread of its own, which holds the interrupts so that SIGTERM
// can reach only the main thread, sends it once the main thread waits in a
// write to that pipe, and ends the child should the signal not do so in time.
void interrupt_the_blocked_line() {
  std::fflush(stdout);
  const std::array<int, 2> full = test_support::make_full_pipe();
  ::dup2(full[1], STDOUT_FILENO);
  std::thread([] {
    const InterruptsHeld held;
    const pid_t self = ::getpid();
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!test_support::blocked_in_write(self, STDOUT_FILENO)) {
      if (std::chrono::steady_clock::now() >= deadline) std::_Exit(kNeverBlocked);
      ::poll(nullptr, 0, 5);
    }
    ::kill(self, SIGTERM);
    std::this_thread::sleep_for(kLimit);
    std::_Exit(kSignalWaited);
  }).detach();
}

// Each way the output's steps end a run with a line.
enum class Refusal { kCannotCreate, kNamesTheInputOnceOpen, kCannotEmpty, kCannotWrite, kCloseFails };

std::filesystem::path linked_input;

void link_the_input_there(const std::string& path) { std::filesystem::create_hard_link(linked_input, path); }

int truncation_refused(int, off_t) {
  errno = EPERM;
  return -1;
}

// Runs in the death test's child: takes the steps of a run on the input
// dir/in.wav up to the refusal, whose line then waits.
void end_with_a_line(Refusal refusal, const std::filesystem::path& dir) {
  catch_interrupt_signals();
  const std::filesystem::path input_path = dir / "in.wav";
  std::FILE* input = std::fopen(input_path.c_str(), "rb");
  if (input == nullptr) std::_Exit(kSetupFailed);
  std::string output_path = (dir / "out.kevro").string();
  switch (refusal) {
    case Refusal::kCannotCreate:
      output_path = (dir / "missing" / "out.kevro").string();
      break;
    case Refusal::kNamesTheInputOnceOpen:
      linked_input = input_path;
      before_output_open = link_the_input_there;
      break;
    case Refusal::kCannotEmpty:
      truncate_output = truncation_refused;
      break;
    case Refusal::kCannotWrite:
      output_path = "/dev/full";
      break;
    case Refusal::kCloseFails:
      close_output_stream = close_then_fail;
      break;
  }
  interrupt_the_blocked_line();
  OutputFile out;
  RunStatus status = create_output(out, input, output_path);
  if (!status.finished) status = write_output(out, kWritten.data(), kWritten.size());
  if (!status.finished) status = close_output(out);
  std::_Exit(status.finished ? kReturned : kSetupFailed);
}

// Standard output a full pipe: the line that ends the run waits, and an
// interrupt meanwhile must end the process, not wait behind the line.
TEST(InterruptSignalsDeathTest, NoneWaitsForALine) {
  struct Case {
    const char* what;
    Refusal refusal;
  };
  const Case cases[] = {
      {"output cannot be created", Refusal::kCannotCreate},
      {"output names the input once open", Refusal::kNamesTheInputOnceOpen},
      {"output cannot be emptied", Refusal::kCannotEmpty},
      {"output cannot be written", Refusal::kCannotWrite},
      {"output cannot be closed", Refusal::kCloseFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test_support::write_file(dir.path("in.wav"), {1, 2, 3});
    EXPECT_EXIT(end_with_a_line(c.refusal, dir.dir()), testing::KilledBySignal(SIGTERM), "");
    // Nothing of the run's stays; a name of the input does.
    const bool output_there = std::filesystem::exists(std::filesystem::symlink_status(dir.path("out.kevro")));
    EXPECT_EQ(output_there, c.refusal == Refusal::kNamesTheInputOnceOpen);
    EXPECT_TRUE(test_support::read_file(dir.path("in.wav")) == Bytes({1, 2, 3}));
  }
}

}  // namespace
