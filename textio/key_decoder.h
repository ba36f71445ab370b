// The keys of the answer line editor, decoded from the bytes a terminal sends for them: single
// bytes for characters and control keys, escape sequences (CSI and SS3) for the cursor and
// editing keys. The decoder only tells which key stands at the front of the bytes; waiting for
// the rest of a sequence is the caller's business.
#pragma once

#include <cstddef>
#include <string_view>

namespace pagebin {

enum class Key {
    Character,  // a printable ASCII character
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    CtrlLeft,
    CtrlRight,
    CtrlEnd,
    Escape,
    Insert,
    Tab,
    CtrlC,
    Up,
    Down,
    PageUp,
    PageDown,
    Unknown,   // a control byte or an escape sequence the editor has no use for
    NonAscii,  // a character outside ASCII (a UTF-8 sequence or a stray byte of 128 or more)
};

// How long the rest of an escape sequence may take to arrive after its first bytes; an ESC
// followed by nothing within this time is the Esc key.
inline constexpr int SequenceRestMilliseconds = 50;

struct DecodedKey {
    Key key = Key::Unknown;
    char character = 0;      // the character of Key::Character
    std::size_t length = 0;  // bytes the key takes from the front; 0: the bytes end inside it
};

// The key at the front of `bytes` (which must not be empty). When the bytes end inside an
// escape sequence or a UTF-8 character, the result has length 0 if `moreMayFollow`; otherwise
// what is there is taken whole: a lone ESC as Escape, a cut sequence as Unknown, a cut UTF-8
// character as NonAscii.
DecodedKey decodeKey(std::string_view bytes, bool moreMayFollow);

// The key that one byte stands for on its own, without any sequence: ESC is Escape, every byte
// of 128 or more is NonAscii.
Key keyOfByte(unsigned char byte);

}  // namespace pagebin
