"""The program in a real pseudo-terminal of 25 lines by 80 columns, seen through a terminal
emulator: every byte it writes to the terminal is fed to a pyte screen, which also answers the
cursor-position request the program makes at start.

The clock is frozen with libfaketime preloaded straight into the program, with the settings the
faketime command would give it. The faketime command itself cannot be used here: it stays
behind as the terminal's session leader in the foreground process group, so a Ctrl+C typed on
the terminal kills it, and its end hangs up the terminal under the program.

The terminal settings are taken with `stty -g` on the terminal device itself: once by the shell
that starts the program, right before it becomes the program, and again after the program has
ended."""

import os
import signal
import subprocess
import termios
import threading
import time

import pexpect
import pyte

from conftest import CLOCK, PROGRAM, faketime_environment

ROWS = 25
COLUMNS = 80

ENTER = b"\r"
BACKSPACE = b"\x7f"
LEFT = b"\x1b[D"
CTRL_C = b"\x03"

# Records the terminal's settings and its device name, then becomes the program (same pid).
LAUNCHER = 'stty -g > "$0"; tty >> "$0"; exec "$@"'
LAUNCHER_TO_FILE = 'stty -g > "$0"; tty >> "$0"; exec "$1" > "$2"'


def as_bytes(keys):
    return keys.encode("latin-1") if isinstance(keys, str) else keys


class Terminal:
    """One program run in its own pseudo-terminal. With `standard_output`, the program's
    standard output goes to that file instead and only the terminal stays its standard input.
    `preload` names one more library to preload into the program, `program` another build of it
    to run. `cursor_report`, when given, is sent instead of the emulator's answer to the
    cursor-position request, `report_delay` seconds after the request. `term_name` is what TERM
    says (None: unset); "xterm" but for the tests of terminals the program cannot drive."""

    def __init__(self, home, standard_output=None, clock=CLOCK, preload=None, cursor_report=None, report_delay=0.0,
                 term_name="xterm", program=PROGRAM):
        self.home = home
        self.results = home / "vorel" / "data" / "pagebin.dat"
        self.standard_output = standard_output
        self._state_file = home.parent / "terminal-state"
        self._state_file.unlink(missing_ok=True)
        self._screen = pyte.Screen(COLUMNS, ROWS)
        self._screen.write_process_input = self._reply_to_program
        self._stream = pyte.ByteStream(self._screen)
        self._output = bytearray()
        self._changed = threading.Condition()
        self._prompts_answered = 0
        self._cursor_report = cursor_report
        self._report_delay = report_delay
        if standard_output is None:
            arguments = ["-c", LAUNCHER, str(self._state_file), program]
        else:
            arguments = ["-c", LAUNCHER_TO_FILE, str(self._state_file), program, str(standard_output)]
        environment = faketime_environment(home, clock)
        environment.pop("TERM")
        if term_name is not None:
            environment["TERM"] = term_name
        self._drivable = term_name not in (None, "", "dumb")
        if preload:
            environment["LD_PRELOAD"] += " " + preload
            environment["ASAN_OPTIONS"] += ":alloc_dealloc_mismatch=0"
        self._child = pexpect.spawn("/bin/sh", arguments, env=environment, dimensions=(ROWS, COLUMNS))
        self.pid = self._child.pid
        self._reader = threading.Thread(target=self._read_terminal, daemon=True)
        self._reader.start()

    # --- what the terminal shows -------------------------------------------------------------

    def _reply_to_program(self, text):
        reply = text.encode("latin-1") if self._cursor_report is None else self._cursor_report
        threading.Timer(self._report_delay, os.write, (self._child.child_fd, reply)).start()

    def _read_terminal(self):
        while True:
            try:
                data = os.read(self._child.child_fd, 4096)
            except OSError:
                data = b""
            with self._changed:
                if not data:
                    self._changed.notify_all()
                    return
                self._output += data
                self._stream.feed(data)
                self._changed.notify_all()

    def lines(self):
        """The 25 screen lines, trailing blanks removed."""
        with self._changed:
            return [line.rstrip() for line in self._screen.display]

    def cursor(self):
        """The cursor as (line, column), both counted from 1."""
        with self._changed:
            return self._screen.cursor.y + 1, self._screen.cursor.x + 1

    def output(self):
        """Every byte the program has written to the terminal so far."""
        with self._changed:
            return bytes(self._output)

    def screen_dump(self):
        return "\n".join(f"{number:2}|{line}" for number, line in enumerate(self.lines(), start=1))

    def wait_until(self, condition, what, timeout=5.0):
        """Waits until condition() holds, at most `timeout` seconds; raises with the screen."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"waited {timeout} s for {what}; the screen:\n{self.screen_dump()}")
                self._changed.wait(min(left, 0.02))

    def wait_for_text(self, text, timeout=5.0):
        """Waits until some screen line contains `text`; returns that line's number (from 1)."""
        found = []

        def shown():
            found[:] = [n for n, line in enumerate(self.lines(), start=1) if text in line]
            return bool(found)

        self.wait_until(shown, repr(text), timeout)
        return found[0]

    # --- typing --------------------------------------------------------------------------------

    def type(self, keys):
        os.write(self._child.child_fd, as_bytes(keys))

    def _prompts_shown(self):
        if self.standard_output is None:
            return self.output().count(b"? ")
        try:
            return self.standard_output.read_bytes().count(b"? ")
        except FileNotFoundError:
            return 0

    def editing(self):
        """True while the terminal is raw, as the line editor keeps it while a key is awaited; on a
        terminal the program cannot drive, the terminal itself edits the line, in its own mode."""
        return not self._drivable or not termios.tcgetattr(self._child.child_fd)[3] & termios.ISIG

    def wait_for_prompt(self, timeout=5.0):
        """Waits for the next prompt not yet answered, with its line editor awaiting keys."""
        wanted = self._prompts_answered + 1
        self.wait_until(lambda: self._prompts_shown() >= wanted and self.editing(), f"prompt {wanted}", timeout)
        self._prompts_answered = wanted

    def prompt_shown_again(self):
        """Notes that the last prompt was shown once more (after a stop): no new one to answer."""
        self._prompts_answered += 1

    def answer(self, keys="", enter=True):
        """Types `keys` (and Enter) at the next prompt."""
        self.wait_for_prompt()
        self.type(as_bytes(keys) + (ENTER if enter else b""))

    # --- the process ---------------------------------------------------------------------------

    def send_signal(self, number):
        os.kill(self.pid, number)

    def running(self):
        return self._child.isalive()

    def still_running_after(self, seconds):
        time.sleep(seconds)
        return self.running()

    def wait_for_exit(self, timeout=5.0, ended_by=None):
        """The exit status, once the program has ended and its last output is on the screen; with
        `ended_by`, the program must have died of that signal instead."""
        deadline = time.monotonic() + timeout
        while self._child.isalive():
            if time.monotonic() > deadline:
                raise TimeoutError(f"the program did not end within {timeout} s; the screen:\n{self.screen_dump()}")
            time.sleep(0.02)
        self._reader.join(max(deadline - time.monotonic(), 1.0))
        assert self._child.signalstatus == ended_by, f"ended by signal {self._child.signalstatus}"
        return self._child.exitstatus

    def press_key_until_exit(self, key=b"x", timeout=5.0):
        """Presses `key` every few tenths of a second until the program ends; its exit status."""
        deadline = time.monotonic() + timeout
        while self._child.isalive() and time.monotonic() < deadline:
            self.type(key)
            pressed = time.monotonic()
            while self._child.isalive() and time.monotonic() - pressed < 0.3:
                time.sleep(0.02)
        return self.wait_for_exit(max(deadline - time.monotonic(), 0.5))

    # --- the terminal's settings ---------------------------------------------------------------

    def _recorded_state(self):
        self.wait_until(lambda: self._state_file.exists() and self._state_file.read_text().count("\n") >= 2,
                        "the launcher's record of the terminal")
        settings, device = self._state_file.read_text().splitlines()[:2]
        return settings, device

    def settings_at_start(self):
        """`stty -g` of the terminal as it was right before the program started."""
        return self._recorded_state()[0]

    def device(self):
        """The terminal device the program runs on."""
        return self._recorded_state()[1]

    def settings_now(self):
        """`stty -g` of the terminal as it is now."""
        device = self._recorded_state()[1]
        descriptor = os.open(device, os.O_RDONLY | os.O_NOCTTY)
        try:
            completed = subprocess.run(["stty", "-g"], stdin=descriptor, capture_output=True, text=True, check=True)
        finally:
            os.close(descriptor)
        return completed.stdout.strip()

    def close(self):
        """Ends the program if it still runs (by its pid) and releases the terminal."""
        if self._child.isalive():
            os.kill(self.pid, signal.SIGKILL)
            self._child.wait()
        self._reader.join(2.0)
        self._child.close(force=False)
