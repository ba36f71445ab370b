// Decoding terminal bytes into editor keys: the sequences of xterm, VT220, rxvt and the Linux
// console, how far an unknown sequence reaches, cut sequences, and characters outside ASCII.
#include <gtest/gtest.h>

#include <string>

#include "textio/key_decoder.h"

namespace pagebin {
namespace {

struct KeyRow {
    std::string bytes;
    Key key;
};

// Every row is decoded with a printable byte after it, which must not be taken with the key.
void expectKeys(const std::vector<KeyRow>& rows) {
    for (const KeyRow& row : rows) {
        const DecodedKey decoded = decodeKey(row.bytes + "x", true);
        EXPECT_EQ(decoded.key, row.key) << ::testing::PrintToString(row.bytes);
        EXPECT_EQ(decoded.length, row.bytes.size()) << ::testing::PrintToString(row.bytes);
    }
}

TEST(KeyDecoder, SingleBytes) {
    expectKeys({
        {"\r", Key::Enter},
        {"\n", Key::Enter},
        {"\x7f", Key::Backspace},
        {"\b", Key::Backspace},
        {"\t", Key::Tab},
        {"\x03", Key::CtrlC},
        {"\x01", Key::Unknown},
        {"\x1f", Key::Unknown},
    });
    for (char c : std::string(" a~Z0,.")) {
        const DecodedKey decoded = decodeKey(std::string(1, c), true);
        EXPECT_EQ(decoded.key, Key::Character) << c;
        EXPECT_EQ(decoded.character, c);
        EXPECT_EQ(decoded.length, 1u);
    }
}

TEST(KeyDecoder, EditingKeysOfTheUsualTerminals) {
    expectKeys({
        {"\x1b[A", Key::Up},         {"\x1bOA", Key::Up},        {"\x1b[B", Key::Down},
        {"\x1bOB", Key::Down},       {"\x1b[C", Key::Right},     {"\x1bOC", Key::Right},
        {"\x1b[D", Key::Left},       {"\x1bOD", Key::Left},      {"\x1b[H", Key::Home},
        {"\x1bOH", Key::Home},       {"\x1b[1~", Key::Home},     {"\x1b[7~", Key::Home},
        {"\x1b[F", Key::End},        {"\x1bOF", Key::End},       {"\x1b[4~", Key::End},
        {"\x1b[8~", Key::End},       {"\x1b[2~", Key::Insert},   {"\x1b[3~", Key::Delete},
        {"\x1b[5~", Key::PageUp},    {"\x1b[6~", Key::PageDown}, {"\x1b[1;5D", Key::CtrlLeft},
        {"\x1b[5D", Key::CtrlLeft},  {"\x1bOd", Key::CtrlLeft},  {"\x1b[1;5C", Key::CtrlRight},
        {"\x1b[5C", Key::CtrlRight}, {"\x1bOc", Key::CtrlRight}, {"\x1b[1;5F", Key::CtrlEnd},
        {"\x1b[4;5~", Key::CtrlEnd}, {"\x1b[8^", Key::CtrlEnd},
    });
}

TEST(KeyDecoder, OtherSequencesAreTakenWholeAndMeanNothing) {
    expectKeys({
        {"\x1b[15~", Key::Unknown},    // F5
        {"\x1b[1;2P", Key::Unknown},   // Shift+F1
        {"\x1b[3;5~", Key::Unknown},   // Ctrl+Del
        {"\x1b[?1;2c", Key::Unknown},  // a private parameter byte
        {"\x1b[1 @", Key::Unknown},    // an intermediate byte
        {"\x1bOP", Key::Unknown},      // F1 as SS3
        {"\x1bO~", Key::Unknown},
        {"\x1b[[A", Key::Unknown},  // F1 on the Linux console
        {"\x1b[3$", Key::Unknown},  // Shift+Del on rxvt
        {"\x1bx", Key::Unknown},    // Alt+x
        {"\x1b[Z", Key::Unknown},   // Shift+Tab
    });
}

TEST(KeyDecoder, EscBeforeAByteThatStartsNoSequenceStandsAlone) {
    for (const std::string bytes : {"\x1b\r", "\x1b\x1b[A", "\x1b\x7f"}) {
        const DecodedKey decoded = decodeKey(bytes, true);
        EXPECT_EQ(decoded.key, Key::Escape) << ::testing::PrintToString(bytes);
        EXPECT_EQ(decoded.length, 1u);
    }
}

TEST(KeyDecoder, ABadByteEndsASequenceAndStaysAKey) {
    const std::string bytes = "\x1b[1\x03";
    const DecodedKey decoded = decodeKey(bytes, true);
    EXPECT_EQ(decoded.key, Key::Unknown);
    EXPECT_EQ(decoded.length, 3u);
    EXPECT_EQ(decodeKey(std::string_view(bytes).substr(3), true).key, Key::CtrlC);
}

TEST(KeyDecoder, CutBytesWaitForMoreOrAreTakenWhole) {
    struct Row {
        std::string bytes;
        Key keyWhenNothingFollows;
    };
    const Row rows[] = {
        {"\x1b", Key::Escape},     {"\x1b[", Key::Unknown},     {"\x1b[1;5", Key::Unknown},
        {"\x1b[1 ", Key::Unknown}, {"\x1bO", Key::Unknown},     {"\x1b[[", Key::Unknown},
        {"\xc3", Key::NonAscii},   {"\xe2\x82", Key::NonAscii}, {"\xf0\x9f\x98", Key::NonAscii},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decodeKey(row.bytes, true).length, 0u) << ::testing::PrintToString(row.bytes);
        const DecodedKey whole = decodeKey(row.bytes, false);
        EXPECT_EQ(whole.key, row.keyWhenNothingFollows) << ::testing::PrintToString(row.bytes);
        EXPECT_EQ(whole.length, row.bytes.size()) << ::testing::PrintToString(row.bytes);
    }
}

TEST(KeyDecoder, CharactersOutsideAsciiAreOneKeyEach) {
    expectKeys({
        {"\xc3\xa9", Key::NonAscii},          // e acute
        {"\xe2\x82\xac", Key::NonAscii},      // euro sign
        {"\xf0\x9f\x98\x80", Key::NonAscii},  // a four-byte character
        {"\x80", Key::NonAscii},              // a continuation byte alone
        {"\xff", Key::NonAscii},
        {"\xc3", Key::NonAscii},  // a lead byte followed by ASCII
    });
}

TEST(KeyDecoder, KeyOfOneByteAlone) {
    const std::pair<unsigned char, Key> rows[] = {
        {'\r', Key::Enter},    {'\n', Key::Enter},    {8, Key::Backspace},  {127, Key::Backspace},
        {'\t', Key::Tab},      {3, Key::CtrlC},       {27, Key::Escape},    {0, Key::Unknown},
        {'a', Key::Character}, {' ', Key::Character}, {128, Key::NonAscii}, {255, Key::NonAscii},
    };
    for (const auto& [byte, key] : rows) EXPECT_EQ(keyOfByte(byte), key) << int{byte};
}

}  // namespace
}  // namespace pagebin
