// Interrupted runs: SIGINT, SIGTERM, SIGHUP or SIGXCPU while the output is
// written leave what a failed run leaves and end the program by that signal;
// before the output exists they touch no file; ignored from the start, they
// change nothing; a line that cannot be written does not hold them back. A
// file moved onto the output path mid-run is spared by a failed run and by an
// interrupted one alike.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "coding/entropy_common.h"
#include "format/container_format.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

// Ten frames of noise, which codes to about its own size, so that the sizes
// below hold for both directions.
constexpr std::size_t kPcmPairs = 10 * 1024 * 1024 / 4;
// What the input FIFO is given before it stalls: more than one batch of
// four frames, less than the whole input.
constexpr std::size_t kFedBytes = 5 * 1024 * 1024;
// The output size waited for before the signal: at least a frame written.
constexpr std::uintmax_t kWrittenBytes = 1024 * 1024;
// How long any one wait may take on a loaded machine before the test fails.
constexpr std::chrono::seconds kLimit{300};

const Bytes kOlderFile = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

struct Program {
  const char* name;
  std::string path;
  Bytes input;   // what it reads
  Bytes output;  // what a whole run writes
};

// The encoder codes a WAVE file; the decoder gives that file back from what
// the encoder made of it.
std::array<Program, 2> make_programs() {
  WaveSpec shape;
  shape.pcm = make_pcm(Signal::kNoise, kPcmPairs, 7);
  const Bytes wave = make_wave_bytes(shape);
  TempDir dir;
  write_file(dir.path("in.wav"), wave);
  const RunResult made = run_program(KEVRO_ENCODER_PATH, {dir.path("in.wav"), dir.path("in.kevro")});
  if (made.exit_status != 0) throw std::runtime_error("the encoder failed: " + made.output);
  const Bytes kevro = read_file(dir.path("in.kevro"));
  if (kevro.size() <= kFedBytes) throw std::runtime_error("the coded input does not outlast what is fed");
  return {Program{"encoder", KEVRO_ENCODER_PATH, wave, kevro}, Program{"decoder", KEVRO_DECODER_PATH, kevro, wave}};
}

const Program& program(bool encoder) {
  static const std::array<Program, 2> programs = make_programs();
  return programs[encoder ? 0 : 1];
}

bool before(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() < deadline; }

// The program's input: a FIFO the test writes into. Opened for reading and
// writing, so that neither side waits for the other to open it, and without
// blocking, so that a program that stops reading cannot hang the test. The
// program sees the end of its input only once the FIFO is closed here.
class InputFifo {
 public:
  explicit InputFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
  }
  ~InputFifo() { close(); }
  InputFifo(const InputFifo&) = delete;
  InputFifo& operator=(const InputFifo&) = delete;

  // OUT: true once all of bytes is in the FIFO; false when the program ended
  //      or the limit passed first
  bool feed(const StartedProgram& started, std::span<const std::uint8_t> bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(put));
        continue;
      }
      if (errno != EAGAIN && errno != EINTR) return false;
      if (!program_running(started) || !before(deadline)) return false;
      pollfd room{fd_, POLLOUT, 0};
      ::poll(&room, 1, 100);
    }
    return true;
  }

  // OUT: true once the program has read everything fed so far
  bool wait_until_read(const StartedProgram& started) const {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int waiting = 0;
    while (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
      if (!program_running(started) || !before(deadline)) return false;
      ::poll(nullptr, 0, 10);
    }
    return waiting == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// OUT: true once the file path leads to holds at least bytes bytes; false
//      when the program ended or the limit passed first
bool wait_for_size(const StartedProgram& started, const std::filesystem::path& path, std::uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::error_code error;
  while (std::filesystem::file_size(path, error) < bytes || error) {
    if (!program_running(started) || !before(deadline)) return false;
    ::poll(nullptr, 0, 10);
  }
  return true;
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGXCPU:
      return "SIGXCPU";
  }
  return std::to_string(signal_number);
}

// What stands at the output path before the run: a file, or a link to one.
enum class Standing { kFile, kLink };

// A program whose input is a FIFO, with a file there before the run at the
// output path (or a link to it, target).
struct StalledRun {
  TempDir dir;
  std::filesystem::path output = dir.path("out");
  std::filesystem::path target = dir.path("target");
  InputFifo fifo{dir.path("in")};
  StartedProgram started;

  StalledRun(const Program& p, int threads, Standing standing = Standing::kFile, const ChildSetup& setup = {}) {
    if (standing == Standing::kLink) {
      write_file(target, kOlderFile);
      std::filesystem::create_symlink(target, output);
    } else {
      write_file(output, kOlderFile);
    }
    started = start_program(p.path, {dir.path("in"), output, "-mt=" + std::to_string(threads)}, setup);
  }
  ~StalledRun() {
    if (started.pid > 0) {
      ::kill(started.pid, SIGKILL);
      finish_program(started);
    }
  }

  // OUT: true once the output holds a frame or more, with kFedBytes of the
  //      input in the FIFO and the rest held back
  bool writing(const Program& p) {
    return fifo.feed(started, std::span(p.input).first(kFedBytes)) && wait_for_size(started, output, kWrittenBytes);
  }
};

const Bytes kMovedFile = {'a', ' ', 'f', 'i', 'n', 'i', 's', 'h', 'e', 'd', ' ', 'f', 'i', 'l', 'e'};

// A finished file put in place over the run's output while the run writes
// it, as a script does with `mv mine out`. The run's own file loses its name
// but stays open here, so that what the run leaves of it can still be seen.
class MovedOntoOutput {
 public:
  explicit MovedOntoOutput(const StalledRun& run) : output_(run.output) {
    own_ = ::open(output_.c_str(), O_RDONLY | O_CLOEXEC);
    if (own_ < 0) throw std::runtime_error("cannot open the run's output");
    const auto mine = run.dir.path("mine");
    write_file(mine, kMovedFile);
    std::filesystem::rename(mine, output_);
  }
  ~MovedOntoOutput() { ::close(own_); }
  MovedOntoOutput(const MovedOntoOutput&) = delete;
  MovedOntoOutput& operator=(const MovedOntoOutput&) = delete;

  // The moved file keeps the name and every byte.
  bool spared() const {
    return !std::filesystem::is_symlink(output_) && std::filesystem::is_regular_file(output_) &&
           read_file(output_) == kMovedFile;
  }
  // OUT: how many bytes the run's own file holds now
  off_t own_size() const {
    struct stat own {};
    return ::fstat(own_, &own) == 0 ? own.st_size : -1;
  }

 private:
  std::filesystem::path output_;
  int own_ = -1;
};

using Case = std::tuple<bool, int, int>;  // encoder or decoder, threads, signal

class Interrupted : public testing::TestWithParam<Case> {};

TEST_P(Interrupted, RemovesTheOutputAndEndsByTheSignal) {
  const auto [encoder, threads, signal_number] = GetParam();
  const Program& p = program(encoder);
  ChildSetup setup;
  setup.no_core_file = true;  // SIGXCPU's default action
  StalledRun run(p, threads, Standing::kFile, setup);
  ASSERT_TRUE(run.writing(p));
  ASSERT_EQ(::kill(run.started.pid, signal_number), 0);
  const RunResult result = finish_program(run.started, kLimit);
  EXPECT_EQ(result.term_signal, signal_number) << "status " << result.exit_status << ": " << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(run.output)));
}

INSTANTIATE_TEST_SUITE_P(EachSignal, Interrupted,
                         testing::Combine(testing::Bool(), testing::Values(1, 4),
                                          testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXCPU)),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(program(std::get<0>(info.param)).name) + "_mt" +
                                  std::to_string(std::get<1>(info.param)) + "_" +
                                  signal_name(std::get<2>(info.param));
                         });

using ProgramCase = std::tuple<bool, int>;  // encoder or decoder, threads

std::string program_case_name(const testing::TestParamInfo<ProgramCase>& info) {
  return std::string(program(std::get<0>(info.param)).name) + "_mt" + std::to_string(std::get<1>(info.param));
}

class InterruptedThroughLink : public testing::TestWithParam<ProgramCase> {};

TEST_P(InterruptedThroughLink, KeepsTheLinkAndEmptiesItsTarget) {
  const auto [encoder, threads] = GetParam();
  const Program& p = program(encoder);
  StalledRun run(p, threads, Standing::kLink);
  ASSERT_TRUE(run.writing(p));
  ASSERT_EQ(::kill(run.started.pid, SIGTERM), 0);
  const RunResult result = finish_program(run.started, kLimit);
  EXPECT_EQ(result.term_signal, SIGTERM) << "status " << result.exit_status << ": " << result.output;
  EXPECT_TRUE(std::filesystem::is_symlink(run.output));
  EXPECT_EQ(std::filesystem::file_size(run.target), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, InterruptedThroughLink,
                         testing::Combine(testing::Bool(), testing::Values(1, 4)), program_case_name);

// The signal comes once the run's output has been replaced: the run's own
// file is emptied through its descriptor, the file now at the path stays.
class InterruptedAfterAMove : public testing::TestWithParam<ProgramCase> {};

TEST_P(InterruptedAfterAMove, EmptiesItsOwnFileAndSparesTheMovedOne) {
  const auto [encoder, threads] = GetParam();
  const Program& p = program(encoder);
  StalledRun run(p, threads);
  ASSERT_TRUE(run.writing(p));
  const MovedOntoOutput moved(run);
  ASSERT_EQ(::kill(run.started.pid, SIGTERM), 0);
  const RunResult result = finish_program(run.started, kLimit);
  EXPECT_EQ(result.term_signal, SIGTERM) << "status " << result.exit_status << ": " << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(moved.spared());
  EXPECT_EQ(moved.own_size(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, InterruptedAfterAMove,
                         testing::Combine(testing::Bool(), testing::Values(1, 4)), program_case_name);

// The encoder's input ends inside a frame once its output has been replaced:
// the failed run empties its own file and leaves the moved one in place.
TEST(InputEndingAfterAMove, EmptiesItsOwnFileAndSparesTheMovedOne) {
  const Program& p = program(true);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("-mt=" + std::to_string(threads));
    StalledRun run(p, threads);
    ASSERT_TRUE(run.writing(p));
    const MovedOntoOutput moved(run);
    run.fifo.close();
    const RunResult result = finish_program(run.started, kLimit);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, "WAV file could not be read to the end of its data!\n");
    EXPECT_TRUE(moved.spared());
    EXPECT_EQ(moved.own_size(), 0);
  }
}

// nohup, or a background job of a shell without job control: the run goes
// on through every one of the four and writes what it always writes.
class IgnoredAtStart : public testing::TestWithParam<ProgramCase> {};

TEST_P(IgnoredAtStart, TheRunCompletesAsUsual) {
  const auto [encoder, threads] = GetParam();
  const Program& p = program(encoder);
  ChildSetup setup;
  setup.ignored_signals = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
  StalledRun run(p, threads, Standing::kFile, setup);
  ASSERT_TRUE(run.writing(p));
  for (const int signal_number : setup.ignored_signals) ASSERT_EQ(::kill(run.started.pid, signal_number), 0);
  ASSERT_TRUE(run.fifo.feed(run.started, std::span(p.input).subspan(kFedBytes)));
  run.fifo.close();
  const RunResult result = finish_program(run.started, kLimit);
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(read_file(run.output) == p.output);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, IgnoredAtStart, testing::Combine(testing::Bool(), testing::Values(1, 4)),
                         program_case_name);

// The input stalls inside its header: no output yet, so the file at the
// output path stays as it was, and the signal still ends the run.
TEST(InterruptedBeforeTheOutput, LeavesTheFileThereAndEndsByTheSignal) {
  for (const bool encoder : {true, false}) {
    const Program& p = program(encoder);
    SCOPED_TRACE(p.name);
    StalledRun run(p, 4);
    ASSERT_TRUE(run.fifo.feed(run.started, std::span(p.input).first(8)));
    ASSERT_TRUE(run.fifo.wait_until_read(run.started));
    ASSERT_EQ(::kill(run.started.pid, SIGINT), 0);
    const RunResult result = finish_program(run.started, kLimit);
    EXPECT_EQ(result.term_signal, SIGINT) << "status " << result.exit_status << ": " << result.output;
    EXPECT_TRUE(read_file(run.output) == kOlderFile);
  }
}

// An input that never ends: head, then repeated, fed until the program
// stops reading.
struct EndlessInput {
  Bytes head;
  Bytes repeated;
};

// A data size no run here comes near: the frames go on for gigabytes.
constexpr std::uint32_t kEndlessDataSize = 0xFFFFFF00;
constexpr std::uint32_t kEndlessRiffSize = kEndlessDataSize + 36;

// The encoder's: a WAVE header claiming kEndlessDataSize bytes, then a ramp,
// which codes small, so that a second of CPU writes little. The decoder's:
// the header of the shared .kevro file made to claim as much, then its first
// frame's record (a whole frame, as every frame of that size but the last
// is) again and again: a record does not tell which frame it is, and its
// check value is that of its own PCM.
EndlessInput endless_input(bool encoder) {
  if (encoder) {
    WaveSpec shape;
    shape.data_size = kEndlessDataSize;
    shape.riff_size = kEndlessRiffSize;
    return {make_wave_bytes(shape), make_pcm(Signal::kRamp, kFrameBytes / 4)};
  }
  const Bytes& kevro = program(false).input;
  Bytes head(kevro.begin(), kevro.begin() + kContainerHeaderBaseBytes);
  entropy_store_le32(&head[kHeaderRiffSizeOffset], kEndlessRiffSize);
  // No extra chunk: data_size stands where its data would.
  entropy_store_le32(&head[kHeaderExtraChunkDataOffset], kEndlessDataSize);
  const std::uint32_t record_bytes = entropy_load_le32(&kevro[kContainerHeaderBaseBytes]);
  const auto record = kevro.begin() + kContainerHeaderBaseBytes;
  return {head, Bytes(record, record + record_bytes)};
}

// A soft CPU-time limit (ulimit -S -t) ends a run by SIGXCPU: the output goes
// as it does for any other interrupt.
TEST(CpuTimeLimit, EndsTheRunBySigxcpuAndRemovesTheOutput) {
  for (const bool encoder : {true, false}) {
    const Program& p = program(encoder);
    SCOPED_TRACE(p.name);
    const EndlessInput input = endless_input(encoder);
    ChildSetup setup;
    setup.cpu_seconds_limit = 1;
    setup.no_core_file = true;
    StalledRun run(p, 4, Standing::kFile, setup);
    if (run.fifo.feed(run.started, input.head)) {
      while (run.fifo.feed(run.started, input.repeated)) {
      }
    }
    const RunResult result = finish_program(run.started, kLimit);
    EXPECT_EQ(result.term_signal, SIGXCPU) << "status " << result.exit_status << ": " << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(run.output)));
  }
}

// How long a program may take to end once its signal is sent.
constexpr std::chrono::seconds kEndLimit{20};

// Standard output a full pipe that nobody reads and an output that cannot be
// created: the program waits in the write of its line, and a signal then
// ends it at once.
TEST(LineWaitingForAFullPipe, GivesWayToTheSignal) {
  for (const bool encoder : {true, false}) {
    const Program& p = program(encoder);
    SCOPED_TRACE(p.name);
    TempDir dir;
    write_file(dir.path("in"), p.input);
    ChildSetup setup;
    setup.stdout_full_pipe = true;
    StartedProgram started = start_program(p.path, {dir.path("in"), dir.path("missing") / "out"}, setup);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!blocked_in_write(started.pid, STDOUT_FILENO) && program_running(started) && before(deadline)) {
      ::poll(nullptr, 0, 10);
    }
    const bool blocked = blocked_in_write(started.pid, STDOUT_FILENO);
    ASSERT_EQ(::kill(started.pid, blocked ? SIGTERM : SIGKILL), 0);
    const RunResult result = finish_program(started, kEndLimit);
    ASSERT_TRUE(blocked) << "status " << result.exit_status << ": " << result.output;
    EXPECT_EQ(result.term_signal, SIGTERM) << "status " << result.exit_status << ": " << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
  }
}

// Standard output a full pipe and a run that gives up its output: the
// encoder's input ends inside a frame, the decoder's output meets the file
// size limit. The output goes before the line waits, so a SIGKILL then
// leaves none of it.
using AbandonCase = std::tuple<bool, int, Standing>;  // encoder or decoder, threads, what stands there

class AbandonedBehindAFullPipe : public testing::TestWithParam<AbandonCase> {};

TEST_P(AbandonedBehindAFullPipe, LeavesNoOutputWhileTheLineWaits) {
  const auto [encoder, threads, standing] = GetParam();
  const Program& p = program(encoder);
  ChildSetup setup;
  setup.stdout_full_pipe = true;
  // Half way through the second frame's PCM.
  if (!encoder) setup.file_size_limit = kFrameBytes + kFrameBytes / 2;
  StalledRun run(p, threads, standing, setup);
  // Whether nothing of the output is left: no file in its place, or the
  // link's target empty with the link kept.
  const auto nothing_left = [&run, standing = standing] {
    if (standing == Standing::kFile) return !std::filesystem::exists(std::filesystem::symlink_status(run.output));
    std::error_code error;
    return std::filesystem::is_symlink(run.output) && std::filesystem::file_size(run.target, error) == 0 && !error;
  };
  if (encoder) {
    ASSERT_TRUE(run.writing(p));
    run.fifo.close();
  } else {
    // The header and the first two records, all of which the decoder reads
    // before it writes the second frame, at either thread count.
    std::size_t fed = kContainerHeaderBaseBytes;
    for (int frame = 0; frame < 2; ++frame) fed += entropy_load_le32(&p.input[fed]);
    ASSERT_TRUE(run.fifo.feed(run.started, std::span(p.input).first(fed)));
  }
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!blocked_in_write(run.started.pid, STDOUT_FILENO) && program_running(run.started) && before(deadline)) {
    ::poll(nullptr, 0, 10);
  }
  const bool blocked = blocked_in_write(run.started.pid, STDOUT_FILENO);
  const bool left_while_blocked = !nothing_left();
  ASSERT_EQ(::kill(run.started.pid, SIGKILL), 0);
  const RunResult result = finish_program(run.started, kEndLimit);
  ASSERT_TRUE(blocked) << "status " << result.exit_status << ": " << result.output;
  EXPECT_FALSE(left_while_blocked);
  EXPECT_TRUE(nothing_left());
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, AbandonedBehindAFullPipe,
                         testing::Combine(testing::Bool(), testing::Values(1, 2),
                                          testing::Values(Standing::kFile, Standing::kLink)),
                         [](const testing::TestParamInfo<AbandonCase>& info) {
                           return std::string(program(std::get<0>(info.param)).name) + "_mt" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Standing::kFile ? "_file" : "_link");
                         });

}  // namespace
