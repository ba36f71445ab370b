// The AVX2 lane code. Only the functions marked with the avx2 target use those instructions, so
// this file is compiled for the baseline processor like the rest of the program and no inline
// function from a header can be emitted here in an AVX2 form.
#include <immintrin.h>

#include <cstddef>

#include "sim/success_count.h"
#include "sim/success_tables.h"

namespace pagebin {

namespace {

constexpr std::ptrdiff_t LanesPerVector = 8;

// Loaded at TailLanes + LaneCount - rest: -1 in the first `rest` lanes, 0 in the others.
alignas(32) constexpr std::int32_t TailLanes[2 * LaneCount] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

constexpr std::uint32_t SignBit = 0x80000000u;

__attribute__((target("avx2"))) inline __m256i broadcast(std::uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
}

__attribute__((target("avx2"))) inline __m256i loadLanes(const std::uint32_t* lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

__attribute__((target("avx2"))) inline __m256i firstLanes(__m256i first, int vector) {
    const __m256i start = _mm256_mullo_epi32(first, loadLanes(LaneStartJumps.multiplier + vector * LanesPerVector));
    const __m256i increment = loadLanes(LaneStartJumps.shiftedIncrement + vector * LanesPerVector);
    return _mm256_add_epi32(start, _mm256_xor_si256(increment, broadcast(SignBit)));
}

// A success leaves -1 in its lane of the comparison; subtracting that counts it.
__attribute__((target("avx2"))) inline __m256i addSuccesses(__m256i successes, __m256i limit, __m256i lanes) {
    return _mm256_sub_epi32(successes, _mm256_cmpgt_epi32(limit, lanes));
}

__attribute__((target("avx2"))) inline __m256i addTailSuccesses(__m256i successes, __m256i limit, __m256i lanes,
                                                                const std::int32_t* inTail) {
    const __m256i counted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inTail));
    return _mm256_sub_epi32(successes, _mm256_and_si256(_mm256_cmpgt_epi32(limit, lanes), counted));
}

__attribute__((target("avx2"))) inline __m256i stepLanes(__m256i lanes, __m256i multiplier, __m256i increment) {
    return _mm256_add_epi32(_mm256_mullo_epi32(lanes, multiplier), increment);
}

}  // namespace

// Four vectors of eight lanes, each vector in its own variables so that all stay in registers.
__attribute__((target("avx2"))) std::int32_t countSuccessesAvx2(std::uint32_t state, std::int32_t draws,
                                                                std::uint32_t threshold) {
    const __m256i first = broadcast(state << 8);
    const __m256i limit = broadcast((threshold << 8) ^ SignBit);
    __m256i lanes0 = firstLanes(first, 0);
    __m256i lanes1 = firstLanes(first, 1);
    __m256i lanes2 = firstLanes(first, 2);
    __m256i lanes3 = firstLanes(first, 3);
    __m256i successes0 = _mm256_setzero_si256();
    __m256i successes1 = _mm256_setzero_si256();
    __m256i successes2 = _mm256_setzero_si256();
    __m256i successes3 = _mm256_setzero_si256();
    const std::int32_t blocks = draws / LaneCount;
    if (blocks > 0) {
        const __m256i multiplier = broadcast(LaneBlockJump.multiplier);
        const __m256i increment = broadcast(LaneBlockJump.increment << 8);
        for (std::int32_t block = 0; block < blocks; ++block) {
            successes0 = addSuccesses(successes0, limit, lanes0);
            successes1 = addSuccesses(successes1, limit, lanes1);
            successes2 = addSuccesses(successes2, limit, lanes2);
            successes3 = addSuccesses(successes3, limit, lanes3);
            lanes0 = stepLanes(lanes0, multiplier, increment);
            lanes1 = stepLanes(lanes1, multiplier, increment);
            lanes2 = stepLanes(lanes2, multiplier, increment);
            lanes3 = stepLanes(lanes3, multiplier, increment);
        }
    }
    const std::int32_t* inTail = TailLanes + LaneCount - draws % LaneCount;
    successes0 = addTailSuccesses(successes0, limit, lanes0, inTail);
    successes1 = addTailSuccesses(successes1, limit, lanes1, inTail + LanesPerVector);
    successes2 = addTailSuccesses(successes2, limit, lanes2, inTail + 2 * LanesPerVector);
    successes3 = addTailSuccesses(successes3, limit, lanes3, inTail + 3 * LanesPerVector);
    const __m256i sum =
        _mm256_add_epi32(_mm256_add_epi32(successes0, successes1), _mm256_add_epi32(successes2, successes3));
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(half);
}

namespace {

// Bit j: lane j of `states` is below `limit` (both with the top bit flipped).
__attribute__((target("avx2"))) inline std::uint32_t maskBelow(__m256i limit, __m256i states) {
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, states))));
}

// 64 lanes, one bit of the word each; lane j starts at position 64 beginWord + j and moves 64 on
// per word. The processors with AVX2 all count bits in one instruction.
template <bool Two>
__attribute__((target("avx2,popcnt"))) void fillAvx2(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord,
                                                     std::uint32_t endWord) {
    constexpr int WordLanes = 64;
    constexpr int WordVectors = WordLanes / LanesPerVector;
    constexpr GeneratorJump WordJump = jumpOf(WordLanes);
    const __m256i firstLimit = broadcast((first.threshold << 8) ^ SignBit);
    const __m256i secondLimit = broadcast(Two ? (second->threshold << 8) ^ SignBit : 0);
    const __m256i wordMultiplier = broadcast(WordJump.multiplier);
    const __m256i wordIncrement = broadcast(WordJump.increment << 8);
    __m256i lanes[WordVectors];
    for (int v = 0; v < WordVectors; ++v) {
        alignas(32) std::uint32_t start[LanesPerVector];
        for (int lane = 0; lane < LanesPerVector; ++lane) {
            const auto position = beginWord * WordLanes + static_cast<std::uint32_t>(v * LanesPerVector + lane);
            start[lane] = (stateAtPosition(position) << 8) ^ SignBit;
        }
        lanes[v] = loadLanes(start);
    }
    std::uint32_t firstBefore = 0;
    std::uint32_t secondBefore = 0;
    for (std::uint32_t word = beginWord; word < endWord; ++word) {
        std::uint64_t firstBelow = 0;
        std::uint64_t secondBelow = 0;
        for (int v = 0; v < WordVectors; ++v) {
            firstBelow |= static_cast<std::uint64_t>(maskBelow(firstLimit, lanes[v])) << (v * LanesPerVector);
            if constexpr (Two) {
                secondBelow |= static_cast<std::uint64_t>(maskBelow(secondLimit, lanes[v])) << (v * LanesPerVector);
            }
            lanes[v] = _mm256_add_epi32(_mm256_mullo_epi32(lanes[v], wordMultiplier), wordIncrement);
        }
        first.below[word] = firstBelow;
        first.belowBefore[word] = firstBefore;
        firstBefore += static_cast<std::uint32_t>(_mm_popcnt_u64(firstBelow));
        if constexpr (Two) {
            second->below[word] = secondBelow;
            second->belowBefore[word] = secondBefore;
            secondBefore += static_cast<std::uint32_t>(_mm_popcnt_u64(secondBelow));
        }
    }
}

}  // namespace

void fillSuccessTablesAvx2(SuccessTable& first, SuccessTable* second, std::uint32_t beginWord, std::uint32_t endWord) {
    if (second != nullptr) {
        fillAvx2<true>(first, second, beginWord, endWord);
    } else {
        fillAvx2<false>(first, nullptr, beginWord, endWord);
    }
}

// POPCNT too, for the tables' counts: every processor with AVX2 has it.
bool avx2Supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

}  // namespace pagebin
