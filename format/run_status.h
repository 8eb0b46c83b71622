// Exit statuses of both programs, and what a step of a run hands back to
// its driver: carry on, or end the run with an exit status.
#pragma once

// Success (the output written whole and, in the decoder, every frame passed
// its check), and the usage text asked for with -h.
inline constexpr int kExitSuccess = 0;
// Every other orderly end: a refused input, "Parameter error!", the usage
// text for a command line without its two paths, an output failure, damaged
// or truncated input. A script that tests the status must never take a run
// that did not give back the whole, exact file for a success.
inline constexpr int kExitFailure = 1;

// A step that ends the run has already printed its line and removed what it
// must; the driver only cleans up and returns exit_status.
struct RunStatus {
  bool finished = false;
  int exit_status = kExitSuccess;
};

inline constexpr RunStatus kCarryOn{};

constexpr RunStatus finish_run(int exit_status) { return {true, exit_status}; }
