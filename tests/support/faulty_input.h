// An input whose reads fail with EIO from a chosen byte on, as a failing
// disk would, for tests linked with -Wl,--wrap=fopen (library faulty_input):
// fopen of the armed path gives such a stream, every other path the real one.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// IN: path, as the program will pass it to fopen; fail_at, the first byte
//     that cannot be read (0: not even the first)
void arm_faulty_input(const std::string& path, std::uint64_t fail_at);

// Every path opens as it is again.
void disarm_faulty_input();

}  // namespace test_support
