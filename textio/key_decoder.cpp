// The sequences themselves are listed in host/terminal_sequences.h. Any other sequence is taken
// whole and means nothing: CSI with its parameter and intermediate bytes up to its final byte,
// SS3 with one byte, ESC with one printable byte (a key pressed with Alt). A UTF-8 character (its
// lead byte and continuation bytes) and any other byte of 128 or more is NonAscii.
#include "textio/key_decoder.h"

#include <span>

#include "host/terminal_sequences.h"

namespace pagebin {

namespace {

using namespace terminal;

struct ByteRow {
    char byte;
    Key key;
};

constexpr ByteRow ControlBytes[] = {
    {CarriageReturn, Key::Enter},
    {LineFeed, Key::Enter},
    {BackspaceAsBs, Key::Backspace},
    {BackspaceAsDel, Key::Backspace},
    {Tab, Key::Tab},
    {CtrlC, Key::CtrlC},
    {Escape, Key::Escape},
};

struct SequenceRow {
    std::span<const std::string_view> sequences;
    Key key;
};

constexpr SequenceRow Sequences[] = {
    {UpKeys, Key::Up},
    {DownKeys, Key::Down},
    {RightKeys, Key::Right},
    {LeftKeys, Key::Left},
    {HomeKeys, Key::Home},
    {EndKeys, Key::End},
    {InsertKeys, Key::Insert},
    {DeleteKeys, Key::Delete},
    {PageUpKeys, Key::PageUp},
    {PageDownKeys, Key::PageDown},
    {CtrlLeftKeys, Key::CtrlLeft},
    {CtrlRightKeys, Key::CtrlRight},
    {CtrlEndKeys, Key::CtrlEnd},
};

Key keyOfSequence(std::string_view bytes) {
    for (const SequenceRow& row : Sequences) {
        for (std::string_view sequence : row.sequences) {
            if (sequence == bytes) return row.key;
        }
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
    if (i < bytes.size() && bytes[i] == ControlSequenceIntroducer) return i + 1 < bytes.size() ? i + 2 : 0;
    while (i < bytes.size() && inRange(bytes[i], ParameterFirst, ParameterLast)) ++i;
    if (i < bytes.size() && bytes[i] == RxvtShiftFinal) return i + 1;
    // Intermediate bytes; parameter bytes after them make a malformed sequence (a garbled cursor
    // report such as CSI 9999999999 ; - 5 R), which is taken whole all the same.
    while (i < bytes.size() && inRange(bytes[i], IntermediateFirst, ParameterLast)) ++i;
    if (i == bytes.size()) return 0;
    // A byte that cannot stand in a sequence ends it early and is a key of its own.
    return inRange(bytes[i], FinalFirst, FinalLast) ? i + 1 : i;
}

DecodedKey decodeEscape(std::string_view bytes, bool moreMayFollow) {
    if (bytes.size() == 1) return {Key::Escape, 0, moreMayFollow ? std::size_t{0} : std::size_t{1}};
    std::size_t length = 0;
    if (bytes[1] == ControlSequenceIntroducer) {
        length = controlSequenceLength(bytes);
    } else if (bytes[1] == SingleShiftThree) {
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
        if (static_cast<unsigned char>(row.byte) == byte) return row.key;
    }
    if (byte >= 0x20 && byte <= 0x7E) return Key::Character;
    return byte >= 0x80 ? Key::NonAscii : Key::Unknown;
}

DecodedKey decodeKey(std::string_view bytes, bool moreMayFollow) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first == static_cast<unsigned char>(Escape)) return decodeEscape(bytes, moreMayFollow);
    if (first >= 0x80) return decodeNonAscii(bytes, moreMayFollow);
    const Key key = keyOfByte(first);
    return {key, key == Key::Character ? bytes[0] : '\0', 1};
}

}  // namespace pagebin
