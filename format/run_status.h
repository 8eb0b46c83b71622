// Exit statuses of both programs, and what a step of a run hands back to
// its driver: carry on, or end the run with an exit status.
#pragma once

// Success, the usage text, "Parameter error!", and the refusals of an input
// before any output exists.
inline constexpr int kExitOrderly = 0;
// No usable output: output failures, damaged or truncated input.
inline constexpr int kExitFailure = 1;

// A step that ends the run has already printed its line and removed what it
// must; the driver only cleans up and returns exit_status.
struct RunStatus {
  bool finished = false;
  int exit_status = kExitOrderly;
};

inline constexpr RunStatus kCarryOn{};

constexpr RunStatus finish_run(int exit_status) { return {true, exit_status}; }
