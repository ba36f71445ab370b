"""Answers from a redirected standard input: refusals and their messages, byte-by-byte editing
keys, and lines far longer than an answer can hold."""

from conftest import QUESTIONS, dialogue

STUDY = ["2", "1", "1", "1", "0,0.5,0,-1", "1"]
END = " 1 \r\n 1 \r\n  PFA=0.0000  CED=   0.00\r\n"


def head(lines=3):
    return "".join(q + "\r\n" for q in QUESTIONS[:lines])


def test_refusals_show_their_message_and_ask_again(study):
    answers = ["12,3", "abc", "2147483648", "5.5%", "2"] + STUDY[1:]
    completed = study.answer(answers)
    assert completed.returncode == 0
    assert completed.stdout.decode() == (
        head()
        + "? 12,3\r\n\r\nRedo from start\r\n"
        + "? abc\r\n\r\nRedo from start\r\n"
        + "? 2147483648\r\n\r\nOverflow\r\nRedo from start\r\n"
        + "? 5.5%\r\n\r\nType mismatch\r\nRedo from start\r\n"
        + dialogue(STUDY)[len(head()):] + END)


def test_control_bytes_act_as_their_keys(study):
    # BS deletes, Tab adds blanks, Esc erases the line, other control bytes store nothing.
    stdin = b"9\x08\x01 2\r\n" + b"".join(a.encode() + b"\r\n" for a in STUDY[1:4]) \
        + b"junk\x1b0,\t0.5,0,-1\r\n1\r\n"
    completed = study.run(stdin)
    out = completed.stdout.decode()
    assert out.startswith(head() + "?  2\r\n")
    assert "? 0,      0.5,0,-1\r\n" in out  # cursor 2: six blanks to column 8
    assert out.endswith(END)


def test_a_line_of_a_megabyte_keeps_its_first_255_characters(study):
    stdin = b"7" * (1 << 20) + b"\r\n" + b"".join(a.encode() + b"\r\n" for a in STUDY)
    completed = study.run(stdin, timeout=60)
    assert completed.returncode == 0
    assert completed.stdout.decode() == (
        head() + "? " + "7" * 255 + "\r\n\r\nOverflow\r\nRedo from start\r\n"
        + dialogue(STUDY)[len(head()):] + END)
