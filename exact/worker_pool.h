// A fixed set of threads that share out the indices of a loop. What each index computes must not
// depend on the thread that runs it; then the results are the same for every thread count. The
// threads are started by the first call that has more than one index, so that work too small to
// share never pays for them.
// A chain calls it several times an observation, a few microseconds of work each time, so its
// pool's threads look for the next call and for the end of a call spinning for a while, and only
// then sleep: waking a sleeping thread costs about as much as the work itself. They spin only when
// the process may run them all at once, as those that spin would otherwise keep the others from
// running, or use up the processor time that the system grants. A call ends when its indices
// have returned, whichever threads ran them: a helper that the system has not run since the last
// call, on a busy machine, does not hold the next one up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pagebin::exact {

class WorkerPool {
public:
    // threads < 1 is taken as 1; the calling thread is one of them. A pool for a few long calls:
    // its threads sleep as soon as they wait.
    explicit WorkerPool(int threads) : wanted(threads < 1 ? 1 : threads), spins(false) {}
    // A pool for many short calls: its threads spin while they wait when there are no more of
    // them than `processors`, those the process may run on at once.
    WorkerPool(int threads, int processors) : wanted(threads < 1 ? 1 : threads), spins(wanted <= processors) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Those asked for, until they are started; then those that could be.
    int threads() const { return started ? static_cast<int>(helpers.size()) + 1 : wanted; }

    // Whether the threads have been started.
    bool running() const { return started; }

    // The calling thread's number among a pool's threads, the same in every call: 0 for the one
    // that calls run, 1 .. threads() - 1 for the others.
    static int thisThread();

    // Calls body(i) for every i in 0 .. count - 1 and returns when all calls have returned. An
    // exception of a call is thrown here once the others have finished.
    void run(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void startHelpers();
    void work(int number);
    // Runs indices of call `call` while it has some left: body and count are that call's, as
    // read by the thread, which claims an index only while the call is still the current one.
    void takeIndices(std::uint64_t call, const std::function<void(std::size_t)>* body, std::size_t count);

    int wanted;
    bool spins;  // while waiting for a call or for the end of one
    bool started = false;
    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    // The number of the current call in the upper 32 bits, its next index in the lower.
    std::atomic<std::uint64_t> claims{0};
    std::atomic<bool> stopping{false};
    std::atomic<const std::function<void(std::size_t)>*> current{nullptr};
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> finished{0};  // indices of the current call that have returned
    std::exception_ptr failure;
};

}  // namespace pagebin::exact
