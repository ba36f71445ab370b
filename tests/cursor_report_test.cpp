// The cursor report among the bytes that arrive at start-up: read when well formed, taken out
// whole when garbled, and keys typed around it left alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/cursor_report.h"

namespace pagebin::host {
namespace {

struct Row {
    const char* name;
    std::string received;
    std::optional<std::string> report;  // the bytes taken out; nothing: no complete report
    std::optional<int> row;
    std::optional<int> column;
};

TEST(CursorReport, FoundReadOrDiscardedWhole) {
    const Row rows[] = {
        {"plain", "\x1b[12;40R", "\x1b[12;40R", 12, 40},
        {"keys around it", "ab\x1b[D\x1b[3;1Rc", "\x1b[3;1R", 3, 1},
        {"leading zeros", "\x1b[007;0080R", "\x1b[007;0080R", 7, 80},
        {"garbled: too large and a sign", "\x1b[9999999999;-5R", "\x1b[9999999999;-5R", std::nullopt, std::nullopt},
        {"one field", "\x1b[12R", "\x1b[12R", std::nullopt, std::nullopt},
        {"three fields", "\x1b[1;2;3R", "\x1b[1;2;3R", std::nullopt, std::nullopt},
        {"empty fields", "\x1b[;R", "\x1b[;R", std::nullopt, std::nullopt},
        {"cut short", "\x1b[12;", std::nullopt, std::nullopt, std::nullopt},
        {"a key sequence only", "\x1b[A\x1b[1;5D", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<CursorReport> found = findCursorReport(row.received);
        ASSERT_EQ(found.has_value(), row.report.has_value());
        if (!found) continue;
        EXPECT_EQ(row.received.substr(found->start, found->length), *row.report);
        EXPECT_EQ(found->row, row.row);
        EXPECT_EQ(found->column, row.column);
    }
}

}  // namespace
}  // namespace pagebin::host
