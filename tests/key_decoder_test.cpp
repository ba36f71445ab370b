// Decoding terminal bytes into editor keys: the sequences of xterm, VT220, rxvt and the Linux
// console, how far an unknown sequence reaches, cut sequences, and characters outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The key names of terminal_keys.txt, written by tests/data/capture_terminal_keys.sh from the
// terminfo entries of real terminals and from the bytes tmux sends into a pane.
const std::pair<std::string_view, Key> CapturedKeyNames[] = {
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"Home", Key::Home},
    {"End", Key::End},
    {"Insert", Key::Insert},
    {"Delete", Key::Delete},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"CtrlLeft", Key::CtrlLeft},
    {"CtrlRight", Key::CtrlRight},
    {"CtrlEnd", Key::CtrlEnd},
    {"Backspace", Key::Backspace},
    {"Tab", Key::Tab},
    {"Enter", Key::Enter},
    {"Escape", Key::Escape},
    {"CtrlC", Key::CtrlC},
};

// The name of a key in failure messages.
std::string nameOfKey(Key key) {
    for (const auto& [name, named] : CapturedKeyNames) {
        if (named == key) return std::string(name);
    }
    switch (key) {
        case Key::Character: return "Character";
        case Key::Unknown: return "Unknown";
        case Key::NonAscii: return "NonAscii";
        default: return "key " + std::to_string(static_cast<int>(key));
    }
}

struct CapturedKey {
    int line = 0;
    std::string source;
    std::string name;
    std::string bytes;
};

// The bytes of an even number of hex digits; nullopt for anything else.
std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc{} || end != hex.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The rows of the fixture, "<source> <key> <hex bytes>"; '#' starts a comment line. A line of
// any other shape is a failure, so that a damaged file cannot pass by losing its rows.
std::vector<CapturedKey> readCapturedKeys(std::istream& in) {
    std::vector<CapturedKey> rows;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        CapturedKey row;
        row.line = line;
        std::string hex, extra;
        if (!(fields >> row.source >> row.name >> hex) || fields >> extra) {
            ADD_FAILURE() << "line " << line << " is not <source> <key> <hex bytes>: " << text;
            continue;
        }
        const std::optional<std::string> bytes = bytesOfHex(hex);
        if (!bytes) {
            ADD_FAILURE() << "line " << line << " has bad hex bytes: " << text;
            continue;
        }
        row.bytes = *bytes;
        rows.push_back(row);
    }
    return rows;
}

TEST(KeyDecoder, SequencesCapturedFromRealTerminals) {
    std::ifstream file(TERMINAL_KEYS_FILE);
    ASSERT_TRUE(file) << "cannot read " << TERMINAL_KEYS_FILE;
    const std::vector<CapturedKey> rows = readCapturedKeys(file);
    ASSERT_GE(rows.size(), 40u) << TERMINAL_KEYS_FILE << " has too few keys to tell anything";

    std::set<std::string_view> namesSeen;
    for (const CapturedKey& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.source + " " + row.name + " " +
                     ::testing::PrintToString(row.bytes));
        const auto named = std::find_if(std::begin(CapturedKeyNames), std::end(CapturedKeyNames),
                                        [&](const auto& entry) { return entry.first == row.name; });
        if (named == std::end(CapturedKeyNames)) {
            ADD_FAILURE() << "a key name this test does not know";
            continue;
        }
        namesSeen.insert(named->first);
        const Key expected = named->second;
        // ESC is also the first byte of every sequence: followed by a byte it is Alt and that
        // key, and alone with more to come it waits for the rest. It is the Esc key once nothing
        // has followed in time, which is when the caller decodes it as bytes that end there.
        const DecodedKey decoded =
            expected == Key::Escape ? decodeKey(row.bytes, false) : decodeKey(row.bytes + "x", true);
        EXPECT_EQ(decoded.key, expected) << "decoded as " << nameOfKey(decoded.key);
        EXPECT_EQ(decoded.length, row.bytes.size());
    }
    for (const auto& [name, key] : CapturedKeyNames) {
        EXPECT_TRUE(namesSeen.count(name)) << name << " was captured from no terminal";
    }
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
        // a garbled cursor report arriving late: parameter bytes after an intermediate byte
        {"\x1b[9999999999;-5R", Key::Unknown},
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
