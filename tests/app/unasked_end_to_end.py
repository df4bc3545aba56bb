#!/usr/bin/env python3
"""The real program under Xvfb, typed at through the window system while
another process rewrites the open file: the "File has changed" question comes
up in the middle of the typing and no key typed meanwhile is lost, and a dead
key and a letter typed while it is up compose for the text. Once the question
is answered with Escape (the window keeps its text), Ctrl+S writes every
typed character. Usage: unasked_end_to_end.py path/to/quivera [rounds]"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import (PATIENCE, finish, fresh_home, start_xvfb, stop,  # noqa: E402
                        wait_for, wait_for_display, write_settings, xdotool_in)

ORIGINAL = "# Harbour\n\nFirst line.\n"
# Repeated for three seconds of typing: the question comes while it is typed.
TYPED = "the quick brown fox jumps over the lazy dog and then some more words "


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    home, display, env = fresh_home("quivera-unasked-")
    # The preview shown: the window is slower, and the keys queue up.
    write_settings(home, {"QVShowPreview": True, "QVSampleFileShown": True,
                          "enableOSAutoSave": False, "mergeFileChanges": False})
    document = home + "/harbour.md"
    with open(document, "w") as f:
        f.write(ORIGINAL)

    def read():
        with open(document, encoding="utf-8") as f:
            return f.read()

    xdotool = xdotool_in(env)

    def frame_of(wid, smallest):
        out = xdotool("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        try:
            w, h = int(g["WIDTH"]), int(g["HEIGHT"])
        except (KeyError, ValueError):
            return False
        return w > smallest and h > smallest

    xvfb = start_xvfb(display)
    program_process = None
    failures = []
    try:
        wait_for_display(display)
        log = open(home + "/quivera.log", "w")
        program_process = subprocess.Popen([program, document], env=env, stdout=log, stderr=log)

        def windows():
            ids = xdotool("search", "--onlyvisible", "--pid", str(program_process.pid)).split()
            return [i for i in ids if frame_of(i, 40)]

        found = []
        if not wait_for(lambda: found.extend(i for i in windows() if frame_of(i, 200)) or found):
            raise RuntimeError("no window appeared")
        wid = found[0]

        def question():
            return next((i for i in windows() if i != wid), None)

        expected = ORIGINAL
        saved = ORIGINAL  # the version the window last read or wrote
        delay = 12  # milliseconds between keys
        typed = (TYPED * 100)[:3000 // delay]
        shown_while_typing = 0
        for round_number in range(1, rounds + 1):
            xdotool("windowfocus", "--sync", wid)
            xdotool("key", "--window", wid, "ctrl+End")
            time.sleep(0.5)
            typist = subprocess.Popen(["xdotool", "type", "--delay", str(delay), typed], env=env)
            # Another program rewrites the file while the keys go on.
            time.sleep(0.6)
            with open(document, "w") as f:
                f.write("Rewritten elsewhere, round %d.\n" % round_number)
            seen = []
            watcher = threading.Thread(
                target=lambda: wait_for(lambda: typist.poll() is not None or
                                        (question() is not None and not seen.append(1)), step=0.05))
            watcher.start()
            typist.wait()
            watcher.join()
            if seen:
                shown_while_typing += 1
            expected += typed
            if question() is not None:
                # A dead key and a letter, composed for the text.
                xdotool("key", "--delay", "12", "dead_acute", "e")
                expected += "\u00e9"
            if not wait_for(lambda: question() is not None):
                failures.append("round %d: no question after the file changed" % round_number)
                break
            box = question()
            time.sleep(1.5)  # the quiet moment after which the question takes its keys
            for _ in range(5):
                if not wait_for(lambda: xdotool("getwindowfocus") == box, 2):
                    xdotool("windowfocus", "--sync", box)
                xdotool("key", "Escape")
                if wait_for(lambda: question() is None, 5):
                    break
            if question() is not None:
                failures.append("round %d: the question did not close on Escape" % round_number)
                break
            # The window declined the other program's version, which a save
            # would not replace unasked: the version the window last read or
            # wrote goes back, and the window takes it as its own again.
            with open(document, "w", encoding="utf-8") as f:
                f.write(saved)
            xdotool("windowfocus", "--sync", wid)
            for _ in range(5):
                time.sleep(0.3)
                xdotool("key", "--window", wid, "ctrl+s")
                if not wait_for(lambda: read() == expected or question() is not None,
                                PATIENCE / 4) or question() is None:
                    break
                # Asked before the window saw its version back: not yet.
                xdotool("key", "Escape")
                wait_for(lambda: question() is None, 5)
            if read() != expected:
                text = read()
                failures.append("round %d: %d characters lost, the text ends %r, not %r"
                                % (round_number, len(expected) - len(text), text[-40:],
                                   expected[-40:]))
                expected = text
            saved = read()
        print("the question came while keys were typed in %d of %d rounds"
              % (shown_while_typing, rounds))
        if shown_while_typing == 0 and not failures:
            failures.append("the question never came while keys were typed")
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "--window", wid, "ctrl+q")
        try:
            program_process.wait(PATIENCE / 2)
        except subprocess.TimeoutExpired:
            failures.append("the program did not quit once saved")
    finally:
        stop([program_process], xvfb)
    return finish(failures, home, "unasked question: no key lost while it came up")


if __name__ == "__main__":
    sys.exit(main())
