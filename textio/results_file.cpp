#include "textio/results_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "errors/fatal.h"
#include "host/host.h"

namespace pagebin {

namespace {

struct ResultsFile {
    bool open = false;
    bool cut = false;  // the earlier content is gone
    host::FileHandle handle;
    std::array<char, ResultsBufferSize> buffer{};
    std::size_t count = 0;
};

ResultsFile results;

void release() { results = ResultsFile{}; }

// Writes out the buffer; the first write-out replaces the file's earlier content. Returns the
// host's outcome.
host::FileOutcome writeOutBuffer() {
    host::Host& os = host::current();
    const std::size_t count = results.count;
    results.count = 0;
    if (!results.cut) {
        results.cut = true;
        return os.writeFromStart(results.handle, results.buffer.data(), count);
    }
    return count == 0 ? std::nullopt : os.writeBlock(results.handle, results.buffer.data(), count);
}

void flushResults(FaultSite site) {
    if (const host::FileOutcome failed = writeOutBuffer()) {
        if (*failed == ErrorNumber::DiskFull) {
            host::current().closeFile(results.handle);
            release();
        }
        raiseFatal(*failed, site);
    }
}

// A line that may fill the buffer: each byte is stored as if alone, the buffer written out
// before a byte that finds it full. Out of line, so that the usual case of writeResultLine keeps
// no registers aside for it.
[[gnu::noinline]] void storeLineBytes(const IntegerLine& line) {
    const std::string_view text = line.withLineEnd();
    for (std::size_t stored = 0; stored < text.size();) {
        if (results.count == ResultsBufferSize) flushResults(FaultSite::WriteResults);
        const std::size_t part = std::min(text.size() - stored, ResultsBufferSize - results.count);
        std::memcpy(results.buffer.data() + results.count, text.data() + stored, part);
        results.count += part;
        stored += part;
    }
}

}  // namespace

std::string resultsFilePath() { return host::current().homeDirectory() + "/vorel/data/pagebin.dat"; }

void openResults() {
    host::FileHandle handle;
    if (const host::FileOutcome failed = host::current().openForWriting(resultsFilePath(), handle)) {
        raiseFatal(*failed, FaultSite::OpenResults);
    }
    results = ResultsFile{};
    results.open = true;
    results.handle = handle;
}

void writeResultLine(const IntegerLine& line) {
    if (results.count + line.bytes.size() <= ResultsBufferSize) [[likely]] {
        // The usual case: the line goes straight into the buffer, which it cannot fill; the
        // bytes after it are written over by the next line.
        std::memcpy(results.buffer.data() + results.count, line.bytes.data(), line.bytes.size());
        results.count += line.withLineEnd().size();
        return;
    }
    storeLineBytes(line);
}

void closeResults() {
    const host::FileOutcome writeFailed = writeOutBuffer();
    const host::FileOutcome closeFailed = host::current().closeFile(results.handle);
    release();
    if (writeFailed) raiseFatal(*writeFailed, FaultSite::CloseResults);
    if (closeFailed) raiseFatal(*closeFailed, FaultSite::CloseResults);
}

void closeAllFiles() {
    if (results.open) closeResults();
}

}  // namespace pagebin
