/*
 * Defines the encoder's globals with their starting values: one thread, normal mode, and null slot
 * pointers and zero lengths until the slots are filled.
 */
#include "encoder/encoder_globals.h"

namespace encoder {

std::string input_path;
std::string output_path;
std::uint8_t fast_mode = 0;
std::int32_t thread_count = 1;

WaveInfo wave_info;

std::array<std::uint8_t*, kMaxThreads> in_buffers{};
std::array<std::uint8_t*, kMaxThreads> out_buffers{};
std::array<std::uint32_t, kMaxThreads> out_lengths{};
std::array<FrameWorkspace*, kMaxThreads> work_areas{};

std::FILE* input_file = nullptr;
OutputFile output;

}  // namespace encoder
