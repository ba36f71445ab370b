// The results file: its exact bytes, whole 512-byte blocks, the cut of an older file, and the
// numbered errors with what stays in the file.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "fake_host.h"
#include "textio/results_file.h"

namespace pagebin {
namespace {

// Drives the results file through open, line writes and close on a fake host, then compares the
// bytes, the size of each write and the number of cuts that the host recorded. Lines gather in a
// 512-byte buffer, so a write error can surface at a later line or only at the close. Tests set
// failures on the fake before the call that should meet them. Open files outlast a test body, so
// TearDown closes what is left and swallows the FatalCondition that a failure still set may raise.
class ResultsFileTest : public ::testing::Test {
protected:
    testing::ScopedFakeHost host;
    testing::FakeHost& fake = host.fake;

    void TearDown() override {
        try {
            closeAllFiles();
        } catch (const FatalCondition&) {
        }
    }
};

TEST_F(ResultsFileTest, StoppingTimesBecomeTheirTextAndCrLf) {
    // These 39 bytes are longer than the 14 written below, so any that survived the close would
    // show in the final comparison.
    fake.fileContent = "an older and much longer results file\r\n";
    openResults();
    EXPECT_EQ(fake.openedPath, "/home/tester/vorel/data/pagebin.dat");
    writeResultLine(integerLine(57));
    writeResultLine(integerLine(5000));
    EXPECT_EQ(fake.cutCount, 0) << "nothing is written out before a whole block";
    closeResults();
    const std::string expected = "\x20\x35\x37\x20\x0D\x0A\x20\x35\x30\x30\x30\x20\x0D\x0A";
    EXPECT_EQ(fake.fileContent, expected);
    EXPECT_EQ(fake.cutCount, 1);
    EXPECT_FALSE(fake.fileOpen);
}

// Short lines and lines of the longest text, which meet the end of a block at every offset.
TEST_F(ResultsFileTest, WrittenInWholeBlocksAndTheRestAtTheClose) {
    // From 0 the lines take 5 to 7 bytes, 4090 in all; from the lowest 32-bit value each takes 14,
    // 8400 in all.
    for (const std::int32_t first : {0, -2147483647 - 1}) {
        fake.fileContent.clear();
        fake.writeSizes.clear();
        fake.cutCount = 0;
        openResults();
        std::string expected;
        for (int run = 0; run < 600; ++run) {
            const std::int32_t value = first + run;
            writeResultLine(integerLine(value));
            expected += value < 0 ? '-' : ' ';
            // Widened before the minus sign, because the lowest 32-bit value has no positive
            // counterpart in 32 bits.
            expected += std::to_string(value < 0 ? -std::int64_t{value} : value);
            expected += " \r\n";
        }
        // Copied before the close, which adds the shorter last write.
        const std::vector<std::size_t> beforeClose = fake.writeSizes;
        closeResults();
        EXPECT_EQ(fake.fileContent, expected) << first;
        // The formula holds because neither total is a multiple of 512: 4090 bytes give 7 whole
        // blocks and a rest of 506, 8400 give 16 and 208. It is an ASSERT because back() below
        // needs a write to exist.
        ASSERT_EQ(fake.writeSizes.size(), expected.size() / 512 + 1) << first;
        for (std::size_t block : beforeClose) EXPECT_EQ(block, 512u);
        EXPECT_EQ(fake.writeSizes.back(), expected.size() % 512) << first;
        EXPECT_EQ(fake.cutCount, 1) << first;
    }
}

TEST_F(ResultsFileTest, AStudyWithoutRunsLeavesAnEmptyFile) {
    fake.fileContent = "older lines\r\n";
    openResults();
    closeAllFiles();
    EXPECT_EQ(fake.fileContent, "");
    EXPECT_TRUE(fake.writeSizes.empty());
    closeAllFiles();  // nothing open any more
    // The first close cuts the older lines away even though nothing was written; the second one
    // must not cut again.
    EXPECT_EQ(fake.cutCount, 1);
}

TEST_F(ResultsFileTest, OpenFailuresAreRaisedWithTheHostsNumber) {
    using enum ErrorNumber;
    for (ErrorNumber number : {PathNotFound, PathFileAccessError, PermissionDenied, TooManyFiles, DeviceIoError}) {
        fake.openFailure = number;
        try {
            openResults();
            FAIL() << "no fatal condition for " << errorText(number);
        } catch (const FatalCondition& condition) {
            EXPECT_EQ(condition.number, number);
            EXPECT_EQ(condition.site, FaultSite::OpenResults);
        }
        // A failed open must leave nothing open, also because the next round opens again.
        EXPECT_FALSE(fake.fileOpen);
    }
}

// 64 lines of 8 bytes fill the buffer exactly: it is written out when the next byte comes, so
// that a failure of that write is the close's when no line follows.
TEST_F(ResultsFileTest, AFullBufferIsWrittenOutBeforeTheNextByte) {
    openResults();
    for (int run = 0; run < 64; ++run) writeResultLine(integerLine(1000 + run));
    EXPECT_TRUE(fake.writeSizes.empty());
    // The first byte of this line pushes the full block out; its own 5 bytes wait for the close.
    writeResultLine(integerLine(7));
    EXPECT_EQ(fake.writeSizes, std::vector<std::size_t>{512});
    closeResults();

    // Set only after the first file is closed, so that the failure hits the second file alone.
    fake.writeFailure = ErrorNumber::DeviceIoError;
    openResults();
    for (int run = 0; run < 64; ++run) writeResultLine(integerLine(1000 + run));
    try {
        closeResults();
        FAIL() << "no fatal condition";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.site, FaultSite::CloseResults);
    }
}

TEST_F(ResultsFileTest, DiskFullClosesTheFileAndKeepsWhatWasWritten) {
    fake.writeFailure = ErrorNumber::DiskFull;
    // The first block goes through and the second fails. At 8 bytes a line, 128 lines fill two
    // blocks, so the error comes with the 129th line, well within the loop.
    fake.writesBeforeFailure = 1;
    openResults();
    try {
        for (int run = 0; run < 1000; ++run) writeResultLine(integerLine(1000 + run));
        FAIL() << "no fatal condition";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.number, ErrorNumber::DiskFull);
        EXPECT_EQ(condition.site, FaultSite::WriteResults);
    }
    EXPECT_FALSE(fake.fileOpen);
    EXPECT_EQ(fake.fileContent.size(), 512u);
    closeAllFiles();  // released already: nothing more happens
    // Still the one block that succeeded: the bytes left in the buffer are not tried again after a
    // full disk.
    EXPECT_EQ(fake.writeSizes.size(), 1u);
}

TEST_F(ResultsFileTest, OtherWriteFailureLeavesTheFileForTheEnding) {
    fake.writeFailure = ErrorNumber::PathFileAccessError;
    openResults();
    try {
        for (int run = 0; run < 1000; ++run) writeResultLine(integerLine(run));
        FAIL() << "no fatal condition";
    } catch (const FatalCondition& condition) {
        EXPECT_EQ(condition.number, ErrorNumber::PathFileAccessError);
    }
    // Unlike a full disk, this error leaves the file open, and closing it falls to closeAllFiles.
    EXPECT_TRUE(fake.fileOpen);
    // Cleared so that the close below does not meet the same failure.
    fake.writeFailure.reset();
    closeAllFiles();
    EXPECT_FALSE(fake.fileOpen);
}

TEST_F(ResultsFileTest, CloseFailureReleasesTheFile) {
    fake.closeFailure = ErrorNumber::PathFileAccessError;
    openResults();
    writeResultLine(integerLine(7));
    EXPECT_THROW(closeResults(), FatalCondition);
    fake.closeFailure.reset();
    closeAllFiles();
    // The line stands in the file exactly once, after both the failed close and the later
    // closeAllFiles.
    EXPECT_EQ(fake.fileContent, " 7 \r\n");
}

}  // namespace
}  // namespace pagebin
