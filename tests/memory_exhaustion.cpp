// Preloaded into pagebin by the end-to-end tests of memory running out. After SIGUSR1 every
// allocation through operator new fails with std::bad_alloc, as when the system has no memory
// left; after SIGUSR2 it fails with another exception, one the program does not expect. The abort
// that the second provokes leaves no core file.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

namespace {

enum class Failure : int { None, BadAlloc, Other };

std::atomic<Failure> failure{Failure::None};

// Thrown without allocating, unlike the standard exceptions that carry a text.
struct UnexpectedFailure {};

void failWithBadAlloc(int) { failure = Failure::BadAlloc; }
void failWithOther(int) { failure = Failure::Other; }

[[gnu::constructor]] void armTheSignals() {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGUSR1, failWithBadAlloc);
    std::signal(SIGUSR2, failWithOther);
}

void* allocate(std::size_t size) {
    switch (failure.load()) {
        case Failure::BadAlloc: throw std::bad_alloc();
        case Failure::Other: throw UnexpectedFailure{};
        case Failure::None: break;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
