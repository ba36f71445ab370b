#include "exact/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace pagebin::exact {

namespace {

// About as long as a few observations of a large chain take between two calls.
constexpr std::chrono::microseconds SpinTime{200};

// The indices of one call fit beside its number, counted modulo 2^32, in the claims word; a call
// of more runs them all on the calling thread.
constexpr std::size_t CallIndices = std::size_t{1} << 32;

// The number of the thread among its pool's; 0 for a thread that no pool started.
thread_local int threadNumber = 0;

// Whether `ready` became true while spinning for SpinTime; without spinning when `spins` is false.
template <typename Ready>
bool spinUntil(const Ready& ready, bool spins) {
    if (!spins) return ready();
    const auto deadline = std::chrono::steady_clock::now() + SpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

}  // namespace

// Reserved first: a helper that is running when the vector fails to grow would end the program.
// Helpers that cannot be made, for want of threads or of memory, leave the work to fewer threads,
// which compute the same.
void WorkerPool::startHelpers() {
    started = true;
    try {
        helpers.reserve(static_cast<std::size_t>(wanted - 1));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

void WorkerPool::run(std::size_t indices, const std::function<void(std::size_t)>& body) {
    if (!started && wanted > 1 && indices > 1 && indices < CallIndices) startHelpers();
    if (helpers.empty() || indices <= 1 || indices >= CallIndices) {
        for (std::size_t i = 0; i < indices; ++i) body(i);
        return;
    }
    // The last call is closed first: a helper that reads the body or the count of this one, and
    // so the closing too, can no longer claim an index of that call by them.
    const std::uint64_t lastCall = claims.load(std::memory_order_relaxed) >> 32;
    claims.store((lastCall << 32) | (CallIndices - 1), std::memory_order_relaxed);
    failure = nullptr;
    finished.store(0, std::memory_order_relaxed);
    current.store(&body, std::memory_order_release);
    count.store(indices, std::memory_order_release);
    const std::uint64_t call = (lastCall + 1) & (CallIndices - 1);
    {
        // Under the lock, so that a helper about to sleep has either seen the call or gets woken.
        const std::lock_guard<std::mutex> guard(lock);
        claims.store(call << 32, std::memory_order_release);
    }
    wake.notify_all();
    takeIndices(call, &body, indices);
    const auto ended = [this, indices] { return finished.load(std::memory_order_acquire) == indices; };
    if (!spinUntil(ended, spins)) {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, ended);
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::takeIndices(std::uint64_t call, const std::function<void(std::size_t)>* body, std::size_t indices) {
    std::uint64_t seen = claims.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t index = seen & (CallIndices - 1);
        if ((seen >> 32) != call || index >= indices) return;
        if (!claims.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            continue;
        }
        // The claim succeeded, so the call is not over: its body is still there to be called.
        try {
            (*body)(index);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(lock);
            if (!failure) failure = std::current_exception();
        }
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == indices) {
            // Under the lock, so that a run() about to sleep has either seen the count or gets woken.
            const std::lock_guard<std::mutex> guard(lock);
            done.notify_one();
        }
        seen = claims.load(std::memory_order_acquire);
    }
}

int WorkerPool::thisThread() { return threadNumber; }

void WorkerPool::work(int number) {
    threadNumber = number;
    std::uint64_t seenCall = 0;
    for (;;) {
        const auto called = [&] {
            return stopping.load() || (claims.load(std::memory_order_acquire) >> 32) != seenCall;
        };
        if (!spinUntil(called, spins)) {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, called);
        }
        if (stopping) return;
        // The body and count read here may already be those of a later call; then no index of
        // `seenCall` is left to claim, and the next pass reads them again.
        seenCall = claims.load(std::memory_order_acquire) >> 32;
        takeIndices(seenCall, current.load(std::memory_order_acquire), count.load(std::memory_order_acquire));
    }
}

}  // namespace pagebin::exact
