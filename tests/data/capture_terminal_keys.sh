#!/usr/bin/env bash
# Regenerates terminal_keys.txt, the key sequences the key decoder test checks, from two sources
# that know nothing of the decoder:
#   - the key capabilities of the terminfo entries of xterm, screen, tmux and the Linux console,
#     as infocmp prints them, with their escapes turned into bytes;
#   - the bytes tmux writes into a pane for send-keys of each key, read by a small recorder that
#     holds the pane's terminal in raw mode (and leaves the cursor keys in their normal mode).
# Run it by hand after a change of the terminals of interest, then review the difference:
#   tests/data/capture_terminal_keys.sh [output-file]   (default: terminal_keys.txt beside it)
# Needs bash, python3, infocmp and tmux. The tmux server it starts has a socket of its own in a
# temporary folder, and is the only one it stops.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=${1:-$here/terminal_keys.txt}
tmux_program=${TMUX_PROGRAM:-/usr/bin/tmux}
infocmp_program=${INFOCMP_PROGRAM:-/usr/bin/infocmp}
terminals=(xterm screen tmux linux)

# tmux send-keys name, and the name of the key in the fixture.
send_keys=(
    "Up Up" "Down Down" "Left Left" "Right Right" "Home Home" "End End"
    "IC Insert" "DC Delete" "PPage PageUp" "NPage PageDown"
    "C-Left CtrlLeft" "C-Right CtrlRight" "C-End CtrlEnd"
    "BSpace Backspace" "Tab Tab" "Enter Enter" "Escape Escape" "C-c CtrlC"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/capture-terminal-keys.XXXXXX")
socket=$work/tmux.socket
server_started=no
cleanup() {
    if [[ $server_started == yes ]]; then
        env -u TMUX "$tmux_program" -S "$socket" kill-server 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Prints "<source> <key> <hex>" for the key capabilities of the infocmp output on standard input.
cat >"$work/terminfo_keys.py" <<'PYTHON'
import sys

source = sys.argv[1]
capabilities = [
    ("kcuu1", "Up"), ("kcud1", "Down"), ("kcuf1", "Right"), ("kcub1", "Left"),
    ("khome", "Home"), ("kend", "End"), ("kich1", "Insert"), ("kdch1", "Delete"),
    ("kpp", "PageUp"), ("knp", "PageDown"), ("kbs", "Backspace"),
    ("kLFT5", "CtrlLeft"), ("kRIT5", "CtrlRight"), ("kEND5", "CtrlEnd"),
]
named_escapes = {"E": 0x1B, "e": 0x1B, "n": 0x0A, "l": 0x0A, "r": 0x0D, "t": 0x09,
                 "b": 0x08, "f": 0x0C, "s": 0x20}


def terminfo_bytes(text):
    """The bytes of a terminfo string: \\E, \\n and the like, \\nnn octal, ^X, \\x for x."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            i += 1
            c = text[i]
            if c in named_escapes:
                out.append(named_escapes[c])
            elif c in "01234567":
                digits = c
                while len(digits) < 3 and i + 1 < len(text) and text[i + 1] in "01234567":
                    i += 1
                    digits += text[i]
                value = int(digits, 8)
                out.append(value if value else 0x80)  # terminfo writes NUL as \200
            else:
                out.append(ord(c))  # \\ \^ \, \:
        elif c == "^":
            i += 1
            c = text[i]
            out.append(0x7F if c == "?" else ord(c.upper()) & 0x1F)
        else:
            out.append(ord(c))
        i += 1
    return bytes(out)


strings = {}
for line in sys.stdin:
    line = line.strip()
    if "=" not in line or not line.endswith(","):
        continue
    name, value = line[:-1].split("=", 1)
    strings[name] = value
for capability, key in capabilities:
    if capability in strings:  # an entry without the capability has no row
        print(source, key, terminfo_bytes(strings[capability]).hex())
PYTHON

# Holds its terminal in raw mode and writes each burst of input as one line of hex to the log,
# once no more has come for a moment. The first line, "ready", says raw mode is on.
cat >"$work/recorder.py" <<'PYTHON'
import os, select, sys, tty

log = open(sys.argv[1], "w", buffering=1)
tty.setraw(0)
log.write("ready\n")
pending = b""
while True:
    readable, _, _ = select.select([0], [], [], 0.2)
    if readable:
        data = os.read(0, 1024)
        if not data:
            break
        pending += data
    elif pending:
        log.write(pending.hex() + "\n")
        pending = b""
PYTHON

# Waits until the recorder's log has at least $1 lines.
wait_for_lines() {
    local wanted=$1 tries=0
    while (($(wc -l <"$work/recorder.log") < wanted)); do
        ((tries += 1))
        if ((tries > 200)); then
            echo "capture_terminal_keys: the recorder wrote nothing in 10 s" >&2
            exit 1
        fi
        sleep 0.05
    done
}

rows=$work/rows.txt
: >"$rows"

for terminal in "${terminals[@]}"; do
    "$infocmp_program" -1 -x "$terminal" >"$work/entry.txt"
    python3 "$work/terminfo_keys.py" "infocmp:$terminal" <"$work/entry.txt" >>"$rows"
done

tmux() { env -u TMUX "$tmux_program" -S "$socket" -f /dev/null "$@"; }
: >"$work/recorder.log"
tmux new-session -d -s keys -x 80 -y 24 "python3 '$work/recorder.py' '$work/recorder.log'"
server_started=yes
wait_for_lines 1
lines=1
for pair in "${send_keys[@]}"; do
    read -r tmux_name key <<<"$pair"
    tmux send-keys -t keys "$tmux_name"
    ((lines += 1))
    wait_for_lines "$lines"
    echo "tmux-send-keys $key $(tail -n 1 "$work/recorder.log")" >>"$rows"
done

{
    echo "# Key sequences of real terminals, one a line: <source> <key> <bytes in hex>."
    echo "# infocmp:<terminal>: the key capabilities of 'infocmp -1 -x <terminal>'"
    echo "#   ($("$infocmp_program" -V)); a capability the entry lacks has no row."
    echo "# tmux-send-keys: the bytes $("$tmux_program" -V) wrote into a pane, in the normal cursor"
    echo "#   mode, for 'send-keys <key>', read by a program holding the pane in raw mode."
    echo "# Made by tests/data/capture_terminal_keys.sh on $(date -u '+%Y-%m-%d %H:%M UTC');"
    echo "# run it again to refresh this file."
    cat "$rows"
} >"$work/terminal_keys.txt"
mv "$work/terminal_keys.txt" "$output"
echo "capture_terminal_keys: $(wc -l <"$rows") keys written to $output"
