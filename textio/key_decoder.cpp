// Keys as terminals send them (ESC = 0x1B, CSI = ESC [, SS3 = ESC O):
//
//   Enter        CR, LF                 Backspace   BS, DEL
//   Tab          HT                     Ctrl+C      ETX (3)
//   Esc          ESC with nothing after it within SequenceRestMilliseconds
//   Up           CSI A, SS3 A           Down        CSI B, SS3 B
//   Right        CSI C, SS3 C           Left        CSI D, SS3 D
//   Home         CSI H, SS3 H, CSI 1 ~, CSI 7 ~
//   End          CSI F, SS3 F, CSI 4 ~, CSI 8 ~
//   Ins          CSI 2 ~                Del         CSI 3 ~
//   PgUp         CSI 5 ~                PgDn        CSI 6 ~
//   Ctrl+Left    CSI 1 ; 5 D, CSI 5 D, SS3 d
//   Ctrl+Right   CSI 1 ; 5 C, CSI 5 C, SS3 c
//   Ctrl+End     CSI 1 ; 5 F, CSI 4 ; 5 ~, CSI 8 ^
//
// Any other sequence is taken whole and means nothing: CSI with its parameter bytes (0x30-0x3F)
// and intermediate bytes (0x20-0x2F) up to its final byte (0x40-0x7E), where the rxvt '$' after
// the parameters is final too and the Linux console's CSI [ takes one more byte; SS3 with one
// byte; ESC with one printable byte (a key pressed with Alt). A UTF-8 character (its lead byte
// and continuation bytes) and any other byte of 128 or more is NonAscii.
#include "textio/key_decoder.h"

namespace pagebin {

namespace {

constexpr unsigned char EscapeByte = 0x1B;

struct ByteRow {
    unsigned char byte;
    Key key;
};

constexpr ByteRow ControlBytes[] = {
    {'\r', Key::Enter}, {'\n', Key::Enter}, {0x08, Key::Backspace},    {0x7F, Key::Backspace},
    {'\t', Key::Tab},   {0x03, Key::CtrlC}, {EscapeByte, Key::Escape},
};

struct SequenceRow {
    std::string_view bytes;
    Key key;
};

constexpr SequenceRow Sequences[] = {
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
};

Key keyOfSequence(std::string_view bytes) {
    for (const SequenceRow& row : Sequences) {
        if (row.bytes == bytes) return row.key;
    }
    return Key::Unknown;
}

bool inRange(char c, unsigned char low, unsigned char high) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
}

// Length of the CSI sequence at the front of `bytes`, 0 when the bytes end inside it.
std::size_t controlSequenceLength(std::string_view bytes) {
    std::size_t i = 2;
    if (i < bytes.size() && bytes[i] == '[') return i + 1 < bytes.size() ? i + 2 : 0;
    while (i < bytes.size() && inRange(bytes[i], 0x30, 0x3F)) ++i;
    if (i < bytes.size() && bytes[i] == '$') return i + 1;
    while (i < bytes.size() && inRange(bytes[i], 0x20, 0x2F)) ++i;
    if (i == bytes.size()) return 0;
    // A byte that cannot stand in a sequence ends it early and is a key of its own.
    return inRange(bytes[i], 0x40, 0x7E) ? i + 1 : i;
}

DecodedKey decodeEscape(std::string_view bytes, bool moreMayFollow) {
    if (bytes.size() == 1) return {Key::Escape, 0, moreMayFollow ? std::size_t{0} : std::size_t{1}};
    std::size_t length = 0;
    if (bytes[1] == '[') {
        length = controlSequenceLength(bytes);
    } else if (bytes[1] == 'O') {
        length = bytes.size() >= 3 ? 3 : 0;
    } else if (inRange(bytes[1], 0x20, 0x7E)) {
        length = 2;
    } else {
        return {Key::Escape, 0, 1};
    }
    if (length == 0) {
        if (moreMayFollow) return {Key::Unknown, 0, 0};
        length = bytes.size();
    }
    return {keyOfSequence(bytes.substr(0, length)), 0, length};
}

std::size_t continuationBytes(unsigned char lead) {
    if (lead >= 0xC0 && lead < 0xE0) return 1;
    if (lead >= 0xE0 && lead < 0xF0) return 2;
    if (lead >= 0xF0 && lead < 0xF8) return 3;
    return 0;
}

DecodedKey decodeNonAscii(std::string_view bytes, bool moreMayFollow) {
    const std::size_t wanted = 1 + continuationBytes(static_cast<unsigned char>(bytes[0]));
    std::size_t length = 1;
    while (length < wanted && length < bytes.size() && inRange(bytes[length], 0x80, 0xBF)) ++length;
    if (length < wanted && length == bytes.size() && moreMayFollow) return {Key::NonAscii, 0, 0};
    return {Key::NonAscii, 0, length};
}

}  // namespace

Key keyOfByte(unsigned char byte) {
    for (const ByteRow& row : ControlBytes) {
        if (row.byte == byte) return row.key;
    }
    if (byte >= 0x20 && byte <= 0x7E) return Key::Character;
    return byte >= 0x80 ? Key::NonAscii : Key::Unknown;
}

DecodedKey decodeKey(std::string_view bytes, bool moreMayFollow) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first == EscapeByte) return decodeEscape(bytes, moreMayFollow);
    if (first >= 0x80) return decodeNonAscii(bytes, moreMayFollow);
    const Key key = keyOfByte(first);
    return {key, key == Key::Character ? bytes[0] : '\0', 1};
}

}  // namespace pagebin
