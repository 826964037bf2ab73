/*
 * Runs SHA-256 blocks through a caller's state with the x86-64 SHA instructions, for one message
 * or for two in step. Callers ask available() first, because the compress functions use the
 * instructions without testing for them. The state is repacked once into two vectors, goes through
 * 16 groups of four rounds per block and is unpacked after the last block; padding is left to the
 * caller. On other architectures available() answers false and the compress functions abort.
 */
#include "src/package/sha256_blocks.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

// The alignment is required by the aligned load in groupWords(), which reads four constants at 4 *
// group, up to 60..63.
alignas(16) const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool detect()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Leaf 1 is turned into flags first, because the query of leaf 7 writes over the same
    // variables.
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

} // namespace

bool sha256_blocks::available()
{
    static const bool has = detect();
    return has;
}

namespace {

#define SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Reverses the bytes of each 32-bit lane, as SHA-256 words are big-endian: bytes 61 62 63 80
// become 0x61626380.
const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

// The instructions keep the state as ABEF and CDGH.
SHA256_TARGET inline void loadState(const std::uint32_t state[8], __m128i &abef, __m128i &cdgh)
{
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
    cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
    // Takes e and f out of cdgh, so it has to come before the blend that puts c and d in their
    // place.
    abef = _mm_alignr_epi8(dcba, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, dcba, 0xF0);
}

SHA256_TARGET inline void storeState(std::uint32_t state[8], __m128i abef, __m128i cdgh)
{
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The message words of a group of four rounds: read from the block for the first four groups,
// then scheduled from the four groups before.
SHA256_TARGET inline __m128i groupWords(__m128i words[4], int group, const unsigned char *block)
{
    __m128i w;
    if (group < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * group)), kByteSwap);
    } else {
        // Computes W[t-16] + s0(W[t-15]), then adds W[t-7] and, in msg2, s1(W[t-2]). For group 4,
        // words 16 to 19, the alignr picks words 9 to 12 out of groups 2 and 3.
        w = _mm_sha256msg1_epu32(words[group & 3], words[(group + 1) & 3]);
        w = _mm_add_epi32(w, _mm_alignr_epi8(words[(group + 3) & 3], words[(group + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(w, words[(group + 3) & 3]);
    }
    // The four slots form a ring in which the new words replace those of group - 4, so groups must
    // be asked for in order from 0.
    words[group & 3] = w;
    return _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i *>(kRoundConstants + 4 * group)));
}

SHA256_TARGET inline void fourRounds(__m128i &abef, __m128i &cdgh, __m128i k)
{
    // Each instruction does two rounds with the low two lanes of k and returns the new ABEF, while
    // the old ABEF serves as the new CDGH. After the second one both variables are back in their
    // roles.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
}

} // namespace

SHA256_TARGET void sha256_blocks::compress(std::uint32_t state[8], const unsigned char *blocks, std::size_t count)
{
    __m128i abef, cdgh;
    loadState(state, abef, cdgh);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group)
            fourRounds(abef, cdgh, groupWords(words, group, blocks));
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    storeState(state, abef, cdgh);
}

SHA256_TARGET void sha256_blocks::compressTwo(std::uint32_t first[8], const unsigned char *firstBlocks,
                                              std::uint32_t second[8], const unsigned char *secondBlocks,
                                              std::size_t count)
{
    // Both messages advance by the same count; surplus blocks of a longer one are left to the
    // caller. The two states must be different arrays, as each is stored whole at the end.
    __m128i abef1, cdgh1, abef2, cdgh2;
    loadState(first, abef1, cdgh1);
    loadState(second, abef2, cdgh2);
    for (; count > 0; --count, firstBlocks += 64, secondBlocks += 64) {
        const __m128i abef1Before = abef1, cdgh1Before = cdgh1, abef2Before = abef2, cdgh2Before = cdgh2;
        __m128i words1[4], words2[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            const __m128i k1 = groupWords(words1, group, firstBlocks);
            const __m128i k2 = groupWords(words2, group, secondBlocks);
            fourRounds(abef1, cdgh1, k1);
            fourRounds(abef2, cdgh2, k2);
        }
        abef1 = _mm_add_epi32(abef1, abef1Before);
        cdgh1 = _mm_add_epi32(cdgh1, cdgh1Before);
        abef2 = _mm_add_epi32(abef2, abef2Before);
        cdgh2 = _mm_add_epi32(cdgh2, cdgh2Before);
    }
    storeState(first, abef1, cdgh1);
    storeState(second, abef2, cdgh2);
}

#else

#include <cstdlib>

bool sha256_blocks::available()
{
    return false;
}

void sha256_blocks::compress(std::uint32_t *, const unsigned char *, std::size_t)
{
    std::abort();
}

void sha256_blocks::compressTwo(std::uint32_t *, const unsigned char *, std::uint32_t *, const unsigned char *,
                                std::size_t)
{
    std::abort();
}

#endif
