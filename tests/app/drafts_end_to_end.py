#!/usr/bin/env python3
"""The real program under Xvfb, its preview shown, ended by real signals:
SIGTERM, SIGHUP and SIGINT keep the text of every edited window as a draft in
the data folder (autosave writes only what it may), and the next start
reopens those windows with their text, marked edited. A draft goes once its
window is saved. Behind the "File has changed" question autosave may not
write: the signal keeps the typing and leaves the other program's file.
Usage: drafts_end_to_end.py path/to/quivera"""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import PATIENCE, finish, free_display, wait_for  # noqa: E402

ORIGINAL = "# Tides\n\nFirst paragraph.\n"


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="quivera-drafts-")
    display = free_display()
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_RUNTIME_DIR": home + "/run", "DISPLAY": display,
                "QTWEBENGINE_DISABLE_SANDBOX": "1", "QT_QPA_PLATFORM": "xcb"})
    os.makedirs(home + "/run", mode=0o700)
    os.makedirs(home + "/config/Zarnith Software")
    settings = home + "/config/Zarnith Software/Quivera.json"
    drafts_folder = home + "/data/Zarnith Software/Drafts"
    document = home + "/note.md"
    with open(document, "w") as f:
        f.write(ORIGINAL)

    def configure(autosave, merge=True):
        with open(settings, "w") as f:
            json.dump({"QVShowPreview": True, "QVSampleFileShown": True,
                       "enableOSAutoSave": autosave, "mergeFileChanges": merge}, f)

    def drafts():
        """The drafts on disk: their JSON objects by file name."""
        found = {}
        for name in glob.glob(drafts_folder + "/draft-*.json"):
            try:
                with open(name, encoding="utf-8") as f:
                    found[os.path.basename(name)] = json.load(f)
            except (OSError, ValueError):
                pass  # being replaced: the next look finds it whole
        return found

    def texts():
        return sorted(d["text"] for d in drafts().values())

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                              text=True).stdout.strip()

    def window_named(pattern):
        for candidate in xdotool("search", "--onlyvisible", "--name", pattern).splitlines():
            if xdotool("getwindowname", candidate):
                return candidate
        return None

    def focus(wid):
        xdotool("windowfocus", "--sync", wid)

    def settle(name):
        """Opens a new window with Ctrl+N and waits for it: every key sent
        before it has been handled then."""
        xdotool("key", "ctrl+n")
        if not wait_for(lambda: window_named("^%s" % name) is not None):
            raise RuntimeError("no new window %r" % name)

    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    process = None
    failures = []
    log = open(home + "/quivera.log", "w")

    def start(*arguments):
        return subprocess.Popen([program, *arguments], env=env, stdout=log, stderr=log)

    def end_by(sig, expected_drafts):
        process.send_signal(sig)
        try:
            status = process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            failures.append("%s did not end the program" % sig.name)
            process.kill()
            process.wait()
            return
        if status != -sig:
            failures.append("%s: exit status %d" % (sig.name, status))
        if texts() != sorted(expected_drafts):
            failures.append("after %s the drafts hold %r, not %r"
                            % (sig.name, texts(), sorted(expected_drafts)))

    try:
        if not wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:])):
            raise RuntimeError("Xvfb did not start")

        # 1. Autosave on: an untitled window's text is kept after the pause,
        # and SIGTERM keeps what was typed since.
        configure(True)
        process = start()
        if not wait_for(lambda: window_named("^Untitled") is not None):
            raise RuntimeError("no window appeared")
        focus(window_named("^Untitled"))
        xdotool("type", "--delay", "40", "Draft one.")
        if not wait_for(lambda: texts() == ["Draft one."]):
            failures.append("no draft after the pause: %r" % texts())
        xdotool("type", "--delay", "40", " Two.")
        settle("Untitled 2")
        end_by(signal.SIGTERM, ["Draft one. Two."])

        # 2. Autosave off, a file as well: the untitled window comes back
        # edited; SIGHUP keeps both texts and writes no file.
        configure(False)
        process = start(document)
        if not wait_for(lambda: window_named(r"^Untitled\*") is not None
                        and window_named("^note.md") is not None):
            failures.append("the draft's window did not come back edited: %r"
                            % xdotool("search", "--onlyvisible", "--name", "."))
            raise RuntimeError("no windows")
        note = window_named("^note.md")
        focus(note)
        xdotool("key", "--window", note, "ctrl+End")
        xdotool("type", "--delay", "40", "Edited.")
        settle("Untitled 2")
        end_by(signal.SIGHUP, ["Draft one. Two.", ORIGINAL + "Edited."])
        with open(document, encoding="utf-8") as f:
            if f.read() != ORIGINAL:
                failures.append("SIGHUP wrote the file with autosave off")
        paths = [d.get("path") for d in drafts().values()]
        if document not in paths:
            failures.append("the file's draft does not name it: %r" % paths)

        # 3. Both come back; the file's window saved drops its draft, and
        # SIGINT keeps the untitled one's new text.
        process = start()
        if not wait_for(lambda: window_named(r"^note.md\*") is not None
                        and window_named(r"^Untitled\*") is not None):
            raise RuntimeError("the drafts' windows did not come back edited")
        note = window_named("^note.md")
        focus(note)
        xdotool("key", "--window", note, "ctrl+s")
        if not wait_for(lambda: open(document, encoding="utf-8").read() == ORIGINAL + "Edited."):
            failures.append("Save wrote %r" % open(document, encoding="utf-8").read())
        if not wait_for(lambda: texts() == ["Draft one. Two."]):
            failures.append("the saved window's draft stayed: %r" % texts())
        untitled = window_named("^Untitled")
        focus(untitled)
        xdotool("key", "--window", untitled, "ctrl+End")
        xdotool("type", "--delay", "40", " Three.")
        settle("Untitled 2")
        end_by(signal.SIGINT, ["Draft one. Two. Three."])
        if oct(os.stat(drafts_folder).st_mode & 0o777) != oct(0o700):
            failures.append("the drafts folder is open to others")

        # 4. Autosave on, typing, then another program's version and its
        # "File has changed" question: autosave may not write, and SIGTERM
        # behind the question keeps the typing and leaves their file.
        configure(True, merge=False)
        for name in drafts():
            os.remove(os.path.join(drafts_folder, name))
        process = start(document)
        if not wait_for(lambda: window_named("^note.md") is not None):
            raise RuntimeError("no window for the file")
        note = window_named("^note.md")

        def program_windows():
            return set(xdotool("search", "--onlyvisible", "--pid", str(process.pid)).split())

        focus(note)
        xdotool("key", "--window", note, "ctrl+End")
        xdotool("type", "--delay", "40", "Mine.")
        settle("Untitled")  # well within the autosave pause
        before = program_windows()
        theirs = "Their version.\n"
        with open(document + ".new", "w") as f:
            f.write(theirs)
        os.rename(document + ".new", document)
        if not wait_for(lambda: program_windows() - before):
            failures.append("no question about the changed file")
        end_by(signal.SIGTERM, [ORIGINAL + "Edited.Mine."])
        with open(document, encoding="utf-8") as f:
            if f.read() != theirs:
                failures.append("the other program's file was written over")
    except RuntimeError as error:
        failures.append(str(error))
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        xvfb.terminate()
        xvfb.wait()
        log.close()
    return finish(failures, home, "drafts end-to-end: kept on SIGTERM, SIGHUP and SIGINT, "
                  "offered back, dropped once saved")


if __name__ == "__main__":
    sys.exit(main())
