#include "exact/worker_pool.h"

namespace pagebin::exact {

WorkerPool::WorkerPool(int threads) {
    for (int i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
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
        ++generation;
    }
    wake.notify_all();
    takeIndices();
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return busy == 0; });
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
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        takeIndices();
        {
            const std::lock_guard<std::mutex> guard(lock);
            --busy;
        }
        done.notify_one();
    }
}

}  // namespace pagebin::exact
