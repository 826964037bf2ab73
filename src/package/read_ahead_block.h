#pragma once

// A block of a file that one thread reads ahead while another hashes the blocks before it.

#include "src/package/sha256_digest.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct ReadAheadBlock
{
    std::vector<char> bytes;
    std::size_t length = 0;
    bool full = false;
};

// Waits for the reading thread, then for the hashing one.
inline void joinReadAhead(std::thread &reading, std::thread &hashing)
{
    if (reading.joinable())
        reading.join();
    if (hashing.joinable())
        hashing.join();
}

// Hashes a full block and hands it back to the reading thread (under `mutex`, told through
// `changed`); false for the block that ends the file.
inline bool hashReadAhead(ReadAheadBlock &block, Sha256Digest &digest, std::mutex &mutex, std::condition_variable &changed)
{
    if (block.length == 0)
        return false;
    digest.update(block.bytes.data(), block.length);
    const std::lock_guard lock(mutex);
    block.full = false;
    changed.notify_all();
    return true;
}
