#pragma once

// SHA-256 compression with the processor's SHA instructions (x86-64), where it has them.

#include <cstddef>
#include <cstdint>

namespace sha256_blocks {

// Whether compress() can run on this processor.
bool available();

// Runs `count` 64-byte blocks through `state` (a, b, …, h).
void compress(std::uint32_t state[8], const unsigned char *blocks, std::size_t count);

// The same for two independent messages at once, `count` blocks of each: their rounds interleave,
// which keeps the SHA unit busier than one message can.
void compressTwo(std::uint32_t first[8], const unsigned char *firstBlocks, std::uint32_t second[8],
                 const unsigned char *secondBlocks, std::size_t count);

} // namespace sha256_blocks
