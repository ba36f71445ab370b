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

// Whether `ready` became true while spinning for SpinTime.
template <typename Ready>
bool spinUntil(const Ready& ready) {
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
WorkerPool::WorkerPool(int threads) {
    helpers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back([this] { work(); });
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
    if (helpers.empty() || indices <= 1) {
        for (std::size_t i = 0; i < indices; ++i) body(i);
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        current = &body;
        count = indices;
        nextIndex = 0;
        failure = nullptr;
        busy = static_cast<int>(helpers.size());
        generation.fetch_add(1, std::memory_order_release);
    }
    wake.notify_all();
    takeIndices();
    const auto finished = [this] { return busy.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(finished)) {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, finished);
    }
    current = nullptr;
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::takeIndices() {
    for (std::size_t i = nextIndex++; i < count; i = nextIndex++) {
        try {
            (*current)(i);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(lock);
            if (!failure) failure = std::current_exception();
        }
    }
}

void WorkerPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        const auto called = [&] { return stopping.load() || generation.load(std::memory_order_acquire) != seen; };
        if (!spinUntil(called)) {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, called);
        }
        if (stopping) return;
        seen = generation.load(std::memory_order_acquire);
        takeIndices();
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the lock, so that a run() about to sleep has either seen the count or gets the call.
            const std::lock_guard<std::mutex> guard(lock);
            done.notify_one();
        }
    }
}

}  // namespace pagebin::exact
