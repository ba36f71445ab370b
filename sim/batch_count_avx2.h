// The AVX2 count of the observations of a batch (sim/success_count.h), for the run loops that are
// compiled for AVX2 themselves, so that the count of each observation joins the loop in line.
// Every function here carries the avx2 target: none is called where avx2Supported() is false.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sim/success_count.h"

namespace pagebin {

// Observations of 17 to 32 draws, in Vectors = 3 or 4 vectors of eight lanes. A lane keeps its
// state s as s * 2^8 with the top bit flipped, so that "s < threshold" is a signed comparison.
template <int Vectors>
struct Avx2BatchCount {
    static_assert(Vectors == 3 || Vectors == 4);

    const BatchJumps& jumps;
    __m256i first;  // the batch's first state, in every lane
    __m256i limit;  // the threshold, the same way; for 2^24, above every state that a lane holds

    __attribute__((target("avx2")))
    Avx2BatchCount(const BatchJumps& batch, std::uint32_t state, std::uint32_t threshold)
        : jumps(batch),
          first(_mm256_set1_epi32(static_cast<int>(state << 8))),
          limit(_mm256_set1_epi32(
              static_cast<int>(threshold < RandomPeriod ? (threshold << 8) ^ 0x80000000u : 0x7FFFFFFFu))) {}

    // The lanes past the draws hold 0x7FFFFFFF, below no limit; a drawn lane's low 8 bits are 0.
    __attribute__((target("avx2,popcnt"))) std::int32_t operator()(int j) const {
        __m256i marks[4];
        for (std::ptrdiff_t v = 0; v < Vectors; ++v) {
            const auto* multiplier = reinterpret_cast<const __m256i*>(jumps.multiplier[j] + 8 * v);
            const auto* increment = reinterpret_cast<const __m256i*>(jumps.laneIncrement[j] + 8 * v);
            const __m256i lanes = _mm256_add_epi32(_mm256_mullo_epi32(first, _mm256_load_si256(multiplier)),
                                                   _mm256_load_si256(increment));
            marks[v] = _mm256_cmpgt_epi32(limit, lanes);
        }
        if constexpr (Vectors == 3) marks[3] = _mm256_setzero_si256();
        // The comparisons packed to bytes, in whatever order: one mask of bits holds them all.
        const __m256i words = _mm256_packs_epi32(marks[0], marks[1]);
        const __m256i moreWords = _mm256_packs_epi32(marks[2], marks[3]);
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(words, moreWords)));
        return static_cast<std::int32_t>(_mm_popcnt_u32(bits));
    }
};

}  // namespace pagebin
