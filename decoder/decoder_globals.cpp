/*
 * Defines the decoder's globals; the slot tables start as null pointers and zero lengths, and
 * thread_count starts at 1, which means a single thread.
 */
#include "decoder/decoder_globals.h"

namespace decoder {

std::string input_path;
std::string output_path;
std::int32_t thread_count = 1;

std::uint8_t coding_mode = kModeNormal;
WaveInfo wave_info;

std::array<std::uint8_t*, kMaxThreads> in_buffers{};
std::array<std::uint8_t*, kMaxThreads> out_buffers{};
std::array<std::uint32_t, kMaxThreads> out_lengths{};
std::array<BlockWorkspace*, kMaxThreads> block_workspaces{};

std::FILE* input_file = nullptr;
OutputFile output;

}  // namespace decoder
