#!/usr/bin/env python3
"""The real program started as the only client of an X server that ends as
its last client leaves (Xvfb -terminate): the look at the display before the
toolkit opens it leaves the server up, and the window comes up there, on
DISPLAY or on the display "-display" names. A start on another platform
("--platform offscreen") leaves the server untouched. A start whose display
is not set or not served ends with status 1 and a message that names the
display and how to choose another, not with the toolkit's abort. Usage:
start_end_to_end.py path/to/quivera"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import (PATIENCE, finish, fresh_home, stop, wait_for,  # noqa: E402
                        wait_for_display, xdotool_in)

# The arguments ("{display}" is the server's), whether DISPLAY names the
# server, and whether the program opens its window there.
STARTS = [
    ([], True, True),
    (["-display", "{display}"], False, True),
    (["--display", "{display}"], False, True),
    (["--platform", "offscreen"], True, False),
]


# Starts with no display to open: the arguments ("{display}" is one no server
# serves), DISPLAY and QT_QPA_PLATFORM (None: unset), and what the message says
# of the display.
NO_DISPLAY = [
    ([], None, "xcb", "DISPLAY is not set"),
    ([], None, None, "DISPLAY is not set"),
    (["notes.md"], "", "xcb", "DISPLAY is not set"),
    ([], "{display}", "xcb", '"{display}" (named by DISPLAY)'),
    (["-display", "{display}"], None, None, '"{display}" (named by -display)'),
    (["--display", "{display}"], ":0", "xcb:nograb", '"{display}" (named by -display)'),
    (["-display", "no-display"], None, "xcb", '"no-display" (named by -display)'),
    (["-platform", "xcb"], None, "offscreen", "DISPLAY is not set"),
    (["--platform", "XCB", "-display", "{display}"], None, "offscreen",
     '"{display}" (named by -display)'),
    (["-platform=offscreen"], None, None, '"-platform=offscreen" is not read'),
    (["--display={display}"], "{display}", "xcb", '"--display={display}" is not read'),
]


def catches_sigterm(pid):
    """Whether the process has its SIGTERM handler: the program sets it once
    its application is made, when the toolkit has its connection."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    return int(fields.get("SigCgt", "0").strip(), 16) >> (signal.SIGTERM - 1) & 1 == 1


def main():
    program = os.path.abspath(sys.argv[1])
    home, display, env = fresh_home("quivera-start-")
    xdotool = xdotool_in(env)
    failures = []
    with open(home + "/quivera.log", "w") as log:
        for arguments, display_set, shows_window in STARTS:
            arguments = [a.replace("{display}", display) for a in arguments]
            start_env = dict(env)
            if not display_set:
                del start_env["DISPLAY"]
            name = " ".join(["quivera", *arguments]) + ("" if display_set else " (no DISPLAY)")
            log.write("--- %s\n" % name)
            log.flush()
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten",
                                     "tcp", "-terminate"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            process = None
            try:
                wait_for_display(display)
                process = subprocess.Popen([program, *arguments], env=start_env, stdout=log,
                                           stderr=log)
                if not wait_for(lambda: process.poll() is not None or
                                catches_sigterm(process.pid)):
                    failures.append("%s: did not start" % name)
                elif process.poll() is not None:
                    failures.append("%s: ended at the start, status %d"
                                    % (name, process.returncode))
                elif xvfb.poll() is not None:
                    failures.append("%s: the X server ended at the start" % name)
                elif shows_window and not wait_for(lambda: xdotool(
                        "search", "--onlyvisible", "--pid", str(process.pid))):
                    failures.append("%s: no window on the X server" % name)
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(PATIENCE)
                    except subprocess.TimeoutExpired:
                        failures.append("%s: did not end on SIGTERM" % name)
            finally:
                stop([process], xvfb)
        for arguments, display_set, platform, said in NO_DISPLAY:
            arguments = [a.replace("{display}", display) for a in arguments]
            said = said.replace("{display}", display)
            start_env = dict(env)
            for name, value in (("DISPLAY", display_set), ("QT_QPA_PLATFORM", platform)):
                if value is None:
                    del start_env[name]
                else:
                    start_env[name] = value.replace("{display}", display)
            for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
                start_env.pop(name, None)
            name = "%s (DISPLAY %s, QT_QPA_PLATFORM %s)" % (
                " ".join(["quivera", *arguments]), start_env.get("DISPLAY", "unset"),
                start_env.get("QT_QPA_PLATFORM", "unset"))
            try:
                ended = subprocess.run([program, *arguments], env=start_env, capture_output=True,
                                       text=True, timeout=PATIENCE, cwd=home)
            except subprocess.TimeoutExpired:
                failures.append("%s: did not end" % name)
                continue
            log.write("--- %s\n%s" % (name, ended.stderr))
            if ended.returncode != 1:
                failures.append("%s: status %d, not 1" % (name, ended.returncode))
            for words in (said, "-display NAME", "-platform offscreen"):
                if words not in ended.stderr:
                    failures.append("%s: the message lacks %r: %r" % (name, words, ended.stderr))
            if "Reinstalling" in ended.stderr:
                failures.append("%s: the toolkit's message: %r" % (name, ended.stderr))
    return finish(failures, home, "start: the only client of its X server, which stays up; "
                  "no display: status 1 and a message")


if __name__ == "__main__":
    sys.exit(main())
