// The shared console output: line breaks at the right edge, the item rule, and the byte stream
// of a redirected standard output.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "fake_host.h"
#include "numbers/number_text.h"
#include "textio/console.h"

namespace pagebin {
namespace {

ConsoleSetup screenAt(int column) {
    ConsoleSetup setup;
    setup.startRow = 5;
    setup.startColumn = column;
    return setup;
}

ConsoleSetup redirectedOutput() {
    ConsoleSetup setup;
    setup.outputRedirected = true;
    setup.screenPresent = false;
    return setup;
}

TEST(Console, ItemRuleOnTheScreen) {
    struct Row {
        const char* name;
        int startColumn;
        std::size_t length;
        std::string expected;  // in terms of the text t
    };
    const std::string t20(20, 'a');
    const std::string t10(10, 'b');
    const std::string t80(80, 'c');
    const std::string t81(81, 'd');
    testing::ScopedFakeHost host;

    startConsole(screenAt(70));
    printLine(t20);
    EXPECT_EQ(host.fake.standardOutput, "\r\n" + t20 + "\r\n") << "does not fit after column 70";

    host.fake.standardOutput.clear();
    startConsole(screenAt(70));
    consolePutText(t10);
    EXPECT_EQ(screenColumn(), 80) << "a 10-character text from column 70 ends in column 79";
    host.fake.standardOutput.clear();
    startConsole(screenAt(70));
    printLine(t10);
    EXPECT_EQ(host.fake.standardOutput, t10 + "\r\n");

    host.fake.standardOutput.clear();
    startConsole(screenAt(1));
    printLine(t80);
    printLine("next");
    EXPECT_EQ(host.fake.standardOutput, t80 + "\r\n" + "next\r\n") << "80 characters fill one line";

    host.fake.standardOutput.clear();
    startConsole(screenAt(1));
    printLine(t81);
    EXPECT_EQ(host.fake.standardOutput, t81.substr(0, 80) + "\r\n" + "d\r\n");
}

TEST(Console, IntegerLinesFollowTheItemRule) {
    testing::ScopedFakeHost host;
    startConsole(screenAt(76));
    printIntegerLine(integerLine(5000));  // " 5000 " is six characters: does not fit in columns 76..80
    printIntegerLine(integerLine(-3));
    EXPECT_EQ(host.fake.standardOutput, "\r\n 5000 \r\n-3 \r\n");
}

// The lines of the stopping times are built apart from the integer text of every other value.
TEST(Console, IntegerLinesHoldTheIntegerTextAndLineEnd) {
    std::vector<std::int32_t> values{-2147483647 - 1, -10, -1, 10000, 99999, 2147483647};
    for (std::int32_t value = 0; value <= 10000; ++value) values.push_back(value);
    for (const std::int32_t value : values) {
        const IntegerLine line = integerLine(value);
        ASSERT_EQ(line.withLineEnd(), std::string(integerText(value)) + "\r\n") << value;
        ASSERT_EQ(line.text(), integerText(value)) << value;
    }
}

// A stopping time's line is written in one piece where it can be; the bytes and the position
// afterwards are those of the same text as a dialogue line, on screens too narrow for it too.
TEST(Console, IntegerLinesAreTheirTextAsALine) {
    struct Row {
        ConsoleSetup setup;
        std::int32_t value;
    };
    ConsoleSetup narrow = screenAt(2);
    narrow.width = 4;
    ConsoleSetup lastRow = screenAt(75);
    lastRow.startRow = 24;
    ConsoleSetup redirectedAtColumn = redirectedOutput();
    redirectedAtColumn.startColumn = 78;
    const Row rows[] = {
        {screenAt(1), 57},       {screenAt(75), 5000}, {screenAt(76), 5000},  {screenAt(80), -3},
        {narrow, 5000},          {narrow, 7},          {lastRow, 2147483647}, {redirectedOutput(), -2147483647 - 1},
        {redirectedAtColumn, 1},
    };
    for (const Row& row : rows) {
        // The output and the screen position after "ab", the value's line and a line "x".
        const auto printed = [&row](bool asIntegerLine) {
            testing::ScopedFakeHost host;
            startConsole(row.setup);
            consolePutText("ab");
            if (asIntegerLine) {
                printIntegerLine(integerLine(row.value));
            } else {
                printLine(integerText(row.value));
            }
            printLine("x");  // where this goes shows the stream's column
            return std::tuple{host.fake.standardOutput, screenColumn(), screenRow()};
        };
        EXPECT_EQ(printed(true), printed(false)) << row.value << " from column " << row.setup.startColumn;
    }
}

TEST(Console, RedirectedOutputIsOneUnbrokenStream) {
    testing::ScopedFakeHost host;
    startConsole(redirectedOutput());
    const std::string long_line(130, 'x');
    printLine(long_line);
    printIntegerLine(integerLine(57));
    consolePutText(std::string(75, 'y'));
    printIntegerLine(integerLine(2147483647));  // the item rule uses the stream's column
    printReport(0.05, 12.345);
    EXPECT_EQ(host.fake.standardOutput,
              long_line + "\r\n 57 \r\n" + std::string(75, 'y') + "\r\n 2147483647 \r\n  PFA=0.0500  CED=  12.35\r\n");
}

TEST(Console, StepLeftCrossesToTheRowAbove) {
    testing::ScopedFakeHost host;
    ConsoleSetup setup = screenAt(1);
    setup.width = 10;
    startConsole(setup);
    screenPutText("0123456789");
    EXPECT_EQ(screenColumn(), 11);
    consoleStepLeft();
    EXPECT_EQ(screenColumn(), 10);
    screenPutChar('A');
    screenPutChar('B');  // wraps into column 1 of the next row
    EXPECT_EQ(screenRow(), 6);
    consoleStepLeft();
    EXPECT_EQ(screenRow(), 6);
    EXPECT_EQ(screenColumn(), 1);
    consoleStepLeft();
    EXPECT_EQ(screenRow(), 5);
    EXPECT_EQ(screenColumn(), 10);
    EXPECT_EQ(host.fake.standardOutput, "0123456789\r\x1b[9CA\r\nB\b\x1b[A\r\x1b[9C");
}

TEST(Console, StepLeftStaysOnTheFirstRowAtColumnOne) {
    testing::ScopedFakeHost host;
    ConsoleSetup setup = screenAt(1);
    setup.startRow = 1;
    startConsole(setup);
    consoleStepLeft();
    EXPECT_EQ(screenRow(), 1);
    EXPECT_EQ(screenColumn(), 1);
    EXPECT_EQ(host.fake.standardOutput, "");
}

TEST(Console, EchoGoesToTheControllingTerminalWhenOutputIsRedirected) {
    testing::ScopedFakeHost host;
    ConsoleSetup setup;
    setup.outputRedirected = true;
    setup.screenIsStandardOutput = false;
    startConsole(setup);
    consolePutText("? ");
    screenPutText("12");
    EXPECT_EQ(host.fake.standardOutput, "? ");
    EXPECT_EQ(host.fake.controllingTerminal, "12");
}

}  // namespace
}  // namespace pagebin
