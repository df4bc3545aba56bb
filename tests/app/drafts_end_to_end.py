#!/usr/bin/env python3
"""The real program under Xvfb, its preview shown, ended by real signals:
SIGTERM, SIGHUP and SIGINT keep the text of every edited window as a draft in
the data folder (autosave writes only what it may), and the next start
reopens those windows with their text, marked edited. A draft goes once its
window is saved. Behind the "File has changed" question autosave may not
write: the signal keeps the typing, or the version autosave wrote, and leaves
the other program's file. A file's draft keeps the text its edits were made
on: the next start merges another program's change into it, or shows the
file and the draft's text side by side. Two instances on one home each keep
their own drafts. Usage: drafts_end_to_end.py path/to/quivera"""
import glob
import json
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import (PATIENCE, finish, fresh_home, start_xvfb, stop,  # noqa: E402
                        wait_for, wait_for_display, write_settings, xdotool_in)

ORIGINAL = "# Tides\n\nFirst paragraph.\n"


def read_draft(data):
    """A draft file's header line with its texts; a file of the first format
    is one JSON object."""
    end = data.find(b"\n")
    if end < 0:
        return json.loads(data.decode("utf-8"))
    draft = json.loads(data[:end].decode("utf-8"))
    body = data[end + 1:]
    size = int(draft["textSize"])
    if len(body) != size + int(draft.get("baseSize", "0")):
        raise ValueError("a draft of another size")
    draft["text"] = body[:size].decode("utf-8")
    if "baseSize" in draft:
        draft["base"] = body[size:].decode("utf-8")
    return draft


def main():
    program = sys.argv[1]
    home, display, env = fresh_home("quivera-drafts-")
    drafts_folder = home + "/data/Zarnith Software/Drafts"
    document = home + "/note.md"
    with open(document, "w") as f:
        f.write(ORIGINAL)

    def configure(autosave, merge=True):
        write_settings(home, {"QVShowPreview": True, "QVSampleFileShown": True,
                              "enableOSAutoSave": autosave, "mergeFileChanges": merge})

    def drafts():
        """The drafts on disk by file name: their headers, with the "text"
        (and the "base" where they keep one)."""
        found = {}
        for name in glob.glob(drafts_folder + "/draft-*.json"):
            try:
                with open(name, "rb") as f:
                    found[os.path.basename(name)] = read_draft(f.read())
            except (OSError, ValueError, KeyError):
                pass  # being replaced: the next look finds it whole
        return found

    def clear_drafts():
        for name in os.listdir(drafts_folder) if os.path.isdir(drafts_folder) else []:
            os.remove(os.path.join(drafts_folder, name))

    def texts():
        return sorted(d["text"] for d in drafts().values())

    xdotool = xdotool_in(env)

    def window_named(pattern):
        for candidate in xdotool("search", "--onlyvisible", "--name", pattern).splitlines():
            if xdotool("getwindowname", candidate):
                return candidate
        return None

    def focus(wid):
        xdotool("windowfocus", "--sync", wid)

    def type_at_end(wid, text):
        focus(wid)
        xdotool("key", "--window", wid, "ctrl+End")
        xdotool("type", "--delay", "40", text)

    def settle(name):
        """Opens a new window with Ctrl+N and waits for it: every key sent
        before it has been handled then."""
        xdotool("key", "ctrl+n")
        if not wait_for(lambda: window_named("^%s" % name) is not None):
            raise RuntimeError("no new window %r" % name)

    xvfb = start_xvfb(display)
    process = None
    failures = []
    log = open(home + "/quivera.log", "w")

    started = []

    def start(*arguments):
        started.append(subprocess.Popen([program, *arguments], env=env, stdout=log, stderr=log))
        return started[-1]

    def save_note():
        note = window_named("^note.md")
        focus(note)
        xdotool("key", "--window", note, "ctrl+s")

    def typed_into_document(text):
        """Starts the program on the document and types `text` at the end of
        its window; the process."""
        proc = start(document)
        if not wait_for(lambda: window_named("^note.md") is not None):
            raise RuntimeError("no window for the file")
        type_at_end(window_named("^note.md"), text)
        return proc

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
        wait_for_display(display)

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
        type_at_end(window_named("^note.md"), "Edited.")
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
        save_note()
        if not wait_for(lambda: open(document, encoding="utf-8").read() == ORIGINAL + "Edited."):
            failures.append("Save wrote %r" % open(document, encoding="utf-8").read())
        if not wait_for(lambda: texts() == ["Draft one. Two."]):
            failures.append("the saved window's draft stayed: %r" % texts())
        type_at_end(window_named("^Untitled"), " Three.")
        settle("Untitled 2")
        end_by(signal.SIGINT, ["Draft one. Two. Three."])
        if oct(os.stat(drafts_folder).st_mode & 0o777) != oct(0o700):
            failures.append("the drafts folder is open to others")

        # 4. Autosave on, typing, then another program's version and its
        # "File has changed" question: autosave may not write, and SIGTERM
        # behind the question keeps the typing and leaves their file.
        configure(True, merge=False)
        clear_drafts()
        process = typed_into_document("Mine.")

        def program_windows():
            return set(xdotool("search", "--onlyvisible", "--pid", str(process.pid)).split())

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

        def names_of(proc):
            return [xdotool("getwindowname", w) for w in
                    xdotool("search", "--onlyvisible", "--pid", str(proc.pid)).split()]

        def window_of(proc, pattern):
            for w in xdotool("search", "--all", "--onlyvisible", "--pid", str(proc.pid),
                             "--name", pattern).split():
                return w
            return None

        def replace_document(text):
            with open(document + ".new", "w") as f:
                f.write(text)
            os.rename(document + ".new", document)

        def read_document():
            with open(document, encoding="utf-8") as f:
                return f.read()

        # 5. Autosave wrote the typing, another program replaced the file and
        # "File has changed" is up: SIGTERM keeps the writer's version.
        clear_drafts()
        replace_document(ORIGINAL)
        process = typed_into_document("Saved.")
        if not wait_for(lambda: read_document() == ORIGINAL + "Saved."):
            failures.append("autosave did not write: %r" % read_document())
        before = program_windows()
        replace_document("Theirs again.\n")
        if not wait_for(lambda: program_windows() - before):
            failures.append("no question about the replaced file")
        end_by(signal.SIGTERM, [ORIGINAL + "Saved."])
        if read_document() != "Theirs again.\n":
            failures.append("the replaced file was written over: %r" % read_document())

        # 6. A file's draft keeps the text its edits were made on: another
        # program's change apart from them is merged in at the next start,
        # and Save writes both; a change of the same line leaves the file's
        # text in its window and the draft's in a second one, nothing written.
        configure(False)
        clear_drafts()
        replace_document(ORIGINAL)
        process = typed_into_document("Mine.")
        settle("Untitled")
        end_by(signal.SIGTERM, [ORIGINAL + "Mine."])
        replace_document("THEIR LINE\n" + ORIGINAL)
        process = start()
        if not wait_for(lambda: window_named(r"^note.md\*") is not None):
            raise RuntimeError("the draft's window did not come back edited")
        save_note()
        if not wait_for(lambda: read_document() == "THEIR LINE\n" + ORIGINAL + "Mine."):
            failures.append("the merged draft saved %r" % read_document())
        end_by(signal.SIGTERM, [])

        process = typed_into_document(" Mine.")
        settle("Untitled")
        kept_text = "THEIR LINE\n" + ORIGINAL + "Mine. Mine."
        end_by(signal.SIGTERM, [kept_text])
        theirs = "THEIR LINE\n" + ORIGINAL + "Their last line.\n"
        replace_document(theirs)
        process = start()
        if not wait_for(lambda: window_of(process, r"^note.md \(kept\)\*") is not None):
            failures.append("no window keeps the draft beside the file: %r" % names_of(process))
        names = names_of(process)
        if not any(n.startswith("note.md") and "(kept)" not in n and "*" not in n
                   for n in names):
            failures.append("no clean window shows the file: %r" % names)
        end_by(signal.SIGTERM, [kept_text])
        if read_document() != theirs:
            failures.append("the file was written: %r" % read_document())
        if any(d.get("path") for d in drafts().values()):
            failures.append("the kept text's draft still names the file")

        # 7. Two instances on one home: the second takes none of the first's
        # drafts; the first ended by SIGTERM, the second by SIGKILL, every
        # window's text is there at the next start.
        configure(True)
        clear_drafts()
        first = start()
        if not wait_for(lambda: window_of(first, "^Untitled") is not None):
            raise RuntimeError("no window of the first instance")
        focus(window_of(first, "^Untitled"))
        xdotool("type", "--delay", "40", "From the first.")
        if not wait_for(lambda: texts() == ["From the first."]):
            failures.append("no draft of the first instance: %r" % texts())
        second = start()
        if not wait_for(lambda: window_of(second, "^Untitled") is not None):
            raise RuntimeError("no window of the second instance")
        if any("*" in n for n in names_of(second)):
            failures.append("the second instance took the first's draft: %r" % names_of(second))
        focus(window_of(first, "^Untitled"))
        xdotool("type", "--delay", "40", " More.")
        focus(window_of(second, "^Untitled"))
        xdotool("type", "--delay", "40", "From the second.")
        if not wait_for(lambda: texts() == ["From the first. More.", "From the second."]):
            failures.append("the two instances' drafts: %r" % texts())
        process = first
        end_by(signal.SIGTERM, ["From the first. More.", "From the second."])
        second.kill()
        second.wait()
        if texts() != ["From the first. More.", "From the second."]:
            failures.append("after SIGKILL the drafts hold %r" % texts())
        process = start()
        if not wait_for(lambda: len([n for n in names_of(process)
                                     if re.match(r"Untitled( \d+)?\*", n)]) == 2):
            failures.append("the next start reopened %r" % names_of(process))
        end_by(signal.SIGTERM, ["From the first. More.", "From the second."])

        # 8. Two instances edit the same file: both windows' texts come back
        # at the next start, the second beside the first as "(kept)".
        configure(False)
        clear_drafts()
        replace_document(ORIGINAL)
        def typed_in_instance(text):
            """Starts an instance on the document, types `text` at the end of
            its window and opens its own new window, which it does once every
            key before has been handled; the process."""
            proc = start(document)
            if not wait_for(lambda: window_of(proc, "^note.md") is not None):
                raise RuntimeError("no window of the instance")
            type_at_end(window_of(proc, "^note.md"), text)
            xdotool("key", "ctrl+n")
            if not wait_for(lambda: window_of(proc, "^Untitled") is not None):
                raise RuntimeError("no new window of the instance")
            return proc

        first = typed_in_instance("One.")
        second = typed_in_instance("Two.")
        process = first
        end_by(signal.SIGTERM, [ORIGINAL + "One."])
        process = second
        end_by(signal.SIGTERM, [ORIGINAL + "One.", ORIGINAL + "Two."])
        process = start()
        if not wait_for(lambda: window_of(process, r"^note.md\*") is not None
                        and window_of(process, r"^note.md \(kept\)\*") is not None):
            failures.append("both windows of the file did not come back: %r" % names_of(process))
        end_by(signal.SIGTERM, [ORIGINAL + "One.", ORIGINAL + "Two."])
        if read_document() != ORIGINAL:
            failures.append("the file was written: %r" % read_document())

        # 9. More drafts than a start opens, and a file named at the start:
        # it opens the 20 kept last, then the file's window, and the alert
        # that says how many older ones wait comes up in front of them; once
        # closed, the file's window has the keys. The rest wait on disk,
        # through a signal, for a later start.
        write_settings(home, {"QVShowPreview": False, "QVSampleFileShown": True,
                              "enableOSAutoSave": False})
        clear_drafts()
        replace_document(ORIGINAL)
        many = ["Draft number %02d." % i for i in range(25)]
        for i, text in enumerate(many):
            body = text.encode("utf-8")
            header = json.dumps({"version": 2, "name": "Untitled", "type": "net.zarnith.text",
                                 "textSize": str(len(body))}, separators=(",", ":"))
            name = "%s/draft-%032x.json" % (drafts_folder, i + 1)
            with open(name, "wb") as f:
                f.write(header.encode("utf-8") + b"\n" + body)
            os.utime(name, (1_000_000 + i, 1_000_000 + i))

        def restored_windows():
            return len([n for n in names_of(process) if re.match(r"Untitled( \d+)?\*", n)])

        def alert_window():
            return window_of(process, "^Quivera$")

        process = start(document)
        if not wait_for(lambda: alert_window() is not None):
            failures.append("no alert about the drafts left: %r" % names_of(process))
        elif window_of(process, "^note.md") is None:
            failures.append("the alert came before the named file's window: %r"
                            % names_of(process))
        else:
            if restored_windows() != 20:
                failures.append("the start opened %d drafts' windows" % restored_windows())
            # Turned to with a click, the alert takes Escape.
            alert = alert_window()
            focus(alert)
            xdotool("mousemove", "--window", alert, "5", "5", "click", "1")
            xdotool("key", "Escape")
            if not wait_for(lambda: alert_window() is None):
                failures.append("the alert did not close")
            note = window_of(process, "^note.md")
            if not wait_for(lambda: xdotool("getwindowfocus") == note, 10):
                failures.append("after the alert the focus is in %r"
                                % xdotool("getwindowname", xdotool("getwindowfocus")))
            xdotool("type", "--delay", "40", "Keys.")
            # A new window opens once every key before has been handled.
            shown = len(names_of(process))
            xdotool("key", "ctrl+n")
            if not wait_for(lambda: len(names_of(process)) > shown):
                failures.append("no new window after the keys")
        process.send_signal(signal.SIGTERM)
        process.wait(PATIENCE)
        kept = list(drafts().values())
        if sorted(d["text"] for d in kept if not d.get("path")) != many:
            failures.append("after the start the untitled drafts hold %r"
                            % sorted(d["text"] for d in kept if not d.get("path")))
        if not any(d.get("path") == document and "Keys." in d["text"] for d in kept):
            failures.append("the keys typed after the alert went elsewhere: %r"
                            % [d["text"] for d in kept if "Keys." in d["text"]])
        # The five kept first waited, untouched.
        waiting = sorted(d["text"] for name, d in drafts().items()
                         if os.stat(os.path.join(drafts_folder, name)).st_mtime < 2_000_000)
        if waiting != many[:5]:
            failures.append("the drafts left waiting were %r" % waiting)
    except RuntimeError as error:
        failures.append(str(error))
    finally:
        stop(started, xvfb)
        log.close()
    return finish(failures, home, "drafts end-to-end: kept on SIGTERM, SIGHUP and SIGINT, "
                  "offered back with the file's changes merged or beside them, dropped once "
                  "saved, each instance's its own, two of one file both back, the 20 kept last a "
                  "start, the file named active after its alert")


if __name__ == "__main__":
    sys.exit(main())
