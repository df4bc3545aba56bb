#!/usr/bin/env python3
"""The real program under Xvfb: typed through real key events, saved with
Ctrl+S, the quit review on Ctrl+Q with unsaved edits, and a clean exit once
saved. A screenshot shows text in the editor's half and a rendered page in the
preview's; Ctrl+Shift+= (Shift+= types "+" on the server's US layout) zooms
the preview and leaves the editor. Keys typed after a menu closed with Escape,
after a row chosen in the action palette and after the review's Cancel all
reach the file. Usage: end_to_end.py path/to/quivera"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_image  # noqa: E402

# Taller than the window: typing at the end scrolls the editor, and the
# window is then torn down scrolled, which once signalled a freed scroller.
ORIGINAL = "# Notes\n\n" + "".join("Paragraph %d.\n\n" % i for i in range(1, 81)) + "First line.\n"


# How long to wait for what must come: a busy machine may be slow, never this
# slow. Only a fault makes a wait run out.
PATIENCE = 60


def wait_for(predicate, timeout=PATIENCE, step=0.2):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def free_display():
    for n in range(90, 140):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    raise RuntimeError("no free display")


def fresh_home(prefix):
    """A new home folder with its runtime and settings folders, a free display
    and the environment that runs the program there on that display under
    Xvfb: (home, display, env)."""
    home = tempfile.mkdtemp(prefix=prefix)
    display = free_display()
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_RUNTIME_DIR": home + "/run", "DISPLAY": display,
                "QTWEBENGINE_DISABLE_SANDBOX": "1", "QT_QPA_PLATFORM": "xcb"})
    os.makedirs(home + "/run", mode=0o700)
    os.makedirs(os.path.dirname(settings_file(home)))
    return home, display, env


def settings_file(home):
    return home + "/config/Zarnith Software/Quivera.json"


def write_settings(home, settings):
    with open(settings_file(home), "w") as f:
        json.dump(settings, f)


def start_xvfb(display):
    return subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_display(display):
    if not wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:])):
        raise RuntimeError("Xvfb did not start")


def xdotool_in(env):
    """A function that runs xdotool with `env` and answers its output,
    stripped."""

    def xdotool(*args, check=False):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                              check=check).stdout.strip()
    return xdotool


def stop(processes, xvfb):
    """Kills those of `processes` still running (None for one never started),
    then ends Xvfb."""
    for each in processes:
        if each and each.poll() is None:
            each.kill()
            each.wait()
    xvfb.terminate()
    xvfb.wait()


def finish(failures, home, passed):
    """Prints the failures with the program's log and keeps `home`, or says
    `passed` and removes it; the exit status."""
    if failures:
        print("\n".join(failures))
        print("kept for inspection:", home)
        with open(home + "/quivera.log") as f:
            print(f.read()[-3000:])
        return 1
    shutil.rmtree(home, ignore_errors=True)
    print(passed)
    return 0


def main():
    program = sys.argv[1]
    home, display, env = fresh_home("quivera-e2e-")
    write_settings(home, {"QVShowPreview": True})
    document = home + "/note.md"
    with open(document, "w") as f:
        f.write(ORIGINAL)
    xdotool = xdotool_in(env)

    xvfb = start_xvfb(display)
    program_process = None
    failures = []
    try:
        wait_for_display(display)
        log = open(home + "/quivera.log", "w")
        program_process = subprocess.Popen([program, document], env=env, stdout=log, stderr=log)

        def geometry_of(wid, smallest=200):
            """The window's frame on the screen, or None while it has none."""
            out = xdotool("getwindowgeometry", "--shell", wid)
            g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            try:
                x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            except (KeyError, ValueError):
                return None
            return (x, y, w, h) if w > smallest and h > smallest else None

        def window_id():
            # Only a mapped top-level window with a real frame: Qt also makes
            # hidden helper windows that carry the title.
            out = xdotool("search", "--onlyvisible", "--name", "note.md", check=False)
            for candidate in out.splitlines():
                if geometry_of(candidate):
                    return candidate
            return None

        found = []

        def window_appeared():
            found[:] = [window_id()]
            return found[0] is not None

        if not wait_for(window_appeared):
            raise RuntimeError("no window appeared")
        wid = found[0]
        time.sleep(3)  # the page's first load
        xdotool("windowfocus", "--sync", wid, check=False)
        xdotool("key", "--window", wid, "ctrl+End")
        xdotool("type", "--delay", "40", "Typed text.")
        xdotool("key", "--window", wid, "ctrl+s")
        expected = ORIGINAL + "Typed text."
        if not wait_for(lambda: open(document, encoding="utf-8").read() == expected):
            failures.append("saved bytes: %r" % open(document, encoding="utf-8").read())

        wait_for(lambda: geometry_of(wid) is not None)
        frame = geometry_of(wid)
        if frame is None:
            raise RuntimeError("the window has no geometry: %r"
                               % xdotool("getwindowgeometry", "--shell", wid))
        x0, y0, w, h = frame
        shot = home + "/screen.xwd"

        def inks():
            """Dark pixels in the editor's half and the preview's, grabbed now."""
            with open(shot, "wb") as f:
                subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=f, check=True)
            rows = xwd_image.read_xwd(shot)

            def dark_pixels(left, right):
                count = 0
                for y in range(y0 + 40, min(y0 + h, len(rows)), 2):
                    row = rows[y]
                    for x in range(left, min(right, len(row)), 2):
                        r, g_, b = row[x]
                        if r + g_ + b < 300:
                            count += 1
                return count

            return rows, dark_pixels(x0, x0 + w // 2 - 20), dark_pixels(x0 + w // 2 + 20, x0 + w - 20)

        # The preview follows the edit when it has loaded and laid out the page.
        grabbed_ink = []

        def both_inked():
            grabbed_ink[:] = [inks()]
            return min(grabbed_ink[0][1:]) >= 50

        wait_for(both_inked, step=1)
        rows, editor_ink, preview_ink = grabbed_ink[0]
        xwd_image.write_png(rows, home + "/screen.png")
        if editor_ink < 50:
            failures.append("no text in the editor's half (%d dark pixels)" % editor_ink)
        if preview_ink < 50:
            failures.append("no rendered page in the preview's half (%d dark pixels)" % preview_ink)

        # The preview's zoom keys: the page grows, the editor's text does not.
        def halves(path):
            with open(path, "wb") as f:
                subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=f, check=True)
            image = xwd_image.read_xwd(path)
            cut = lambda left, right: [row[left:right] for row in image[y0 + 40:y0 + h]]
            return image, cut(x0, x0 + w // 2 - 20), cut(x0 + w // 2 + 20, x0 + w - 20)

        _, editor_before, preview_before = halves(home + "/zoom-before.xwd")
        grabbed = []

        def preview_becomes(equal_to, differs):
            grabbed[:] = [halves(home + "/zoom-after.xwd")]
            return (grabbed[0][2] != equal_to) == differs

        xdotool("key", "--window", wid, "ctrl+shift+equal")
        if not wait_for(lambda: preview_becomes(preview_before, True), step=0.5):
            failures.append("Ctrl+Shift+= did not zoom the preview")
        else:
            image, editor_after, preview_zoomed = grabbed[0]
            xwd_image.write_png(image, home + "/zoom-after.png")
            # The caret may blink between the two grabs: count dark pixels.
            ink = lambda half: sum(r + g_ + b < 300 for row in half for r, g_, b in row)
            if abs(ink(editor_after) - ink(editor_before)) > 40:
                failures.append("Ctrl+Shift+= changed the editor (%d -> %d dark pixels)"
                                % (ink(editor_before), ink(editor_after)))
            xdotool("key", "--window", wid, "ctrl+shift+0")
            if not wait_for(lambda: preview_becomes(preview_before, False), step=0.5):
                failures.append("Ctrl+Shift+0 did not restore the preview's zoom")
            xdotool("key", "--window", wid, "ctrl+shift+minus")
            if not wait_for(lambda: preview_becomes(preview_before, True), step=0.5):
                failures.append("Ctrl+Shift+- did not zoom the preview out")
            elif grabbed[0][2] == preview_zoomed:
                failures.append("Ctrl+Shift+- zoomed the preview in")

        # The keys stay with the editor: a menu opened by the mouse and closed
        # with Escape, and a row chosen in the action palette, lose none.
        def other_windows():
            ids = xdotool("search", "--onlyvisible", "--pid", str(program_process.pid),
                          check=False).split()
            return {i for i in ids if i != wid and geometry_of(i, 20)}

        def opens_and_closes(action, close_key, what):
            """Runs action, waits for a new window of the program, closes it
            with the key; False (with a failure noted) when that fails."""
            before = other_windows()
            action()
            new = []
            if not wait_for(lambda: new.extend(other_windows() - before) or new):
                failures.append("%s did not open" % what)
                return False
            xdotool("key", close_key)
            if not wait_for(lambda: not (other_windows() & set(new))):
                failures.append("%s did not close on %s" % (what, close_key))
                xdotool("key", close_key)
                return False
            return True

        def menu_title_centres():
            """The centres of the menu bar's titles, left to right."""
            path = home + "/menubar.xwd"
            with open(path, "wb") as f:
                subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=f, check=True)
            image = xwd_image.read_xwd(path)
            inked = [any(sum(image[y][x]) < 300 for y in range(y0 + 3, y0 + 21))
                     for x in range(x0, x0 + w // 2)]
            centres, start, gap = [], None, 0
            for i, dark in enumerate(inked + [False] * 8):
                if dark:
                    start = i if start is None else start
                    gap, end = 0, i
                elif start is not None:
                    gap += 1
                    if gap > 6:
                        centres.append(x0 + (start + end) // 2)
                        start = None
            return centres

        xdotool("mousemove", "--sync", str(x0 + w // 4), str(y0 + h // 2), check=False)
        xdotool("click", "1", check=False)
        xdotool("key", "--window", wid, "ctrl+End")
        xdotool("type", "--delay", "40", "a")
        titles = menu_title_centres()
        if len(titles) < 4:
            failures.append("menu bar titles not found: %r" % titles)
        else:
            # Quivera, File, Edit, Format: the fourth title.
            def open_format():
                xdotool("mousemove", "--sync", str(titles[3]), str(y0 + 12), check=False)
                xdotool("click", "1", check=False)
            opens_and_closes(open_format, "Escape", "the Format menu")
        xdotool("type", "--delay", "40", "b")
        opens_and_closes(lambda: xdotool("key", "ctrl+shift+a"), "Return", "the action palette")
        xdotool("type", "--delay", "40", "c")
        expected += "abc"
        xdotool("key", "--window", wid, "ctrl+s")
        if not wait_for(lambda: open(document, encoding="utf-8").read() == expected):
            failures.append("keys after a menu and the palette: %r"
                            % open(document, encoding="utf-8").read()[-20:])
            expected = open(document, encoding="utf-8").read()

        # Unsaved edits: Ctrl+Q brings the review and the program stays.
        xdotool("type", "--delay", "40", "!")
        xdotool("key", "--window", wid, "ctrl+q")
        def review_window():
            # The review is the program's other mapped window with a frame.
            ids = xdotool("search", "--onlyvisible", "--pid", str(program_process.pid),
                          check=False).split()
            return next((i for i in ids if i != wid and geometry_of(i, 40)), None)

        def describe_windows():
            ids = xdotool("search", "--onlyvisible", "--pid", str(program_process.pid),
                          check=False).split()
            return ", ".join("%s %r %r" % (i, xdotool("getwindowname", i), geometry_of(i, 1))
                             for i in ids)

        if not wait_for(lambda: review_window() is not None):
            failures.append("no quit review with unsaved edits")
        if program_process.poll() is not None:
            failures.append("the program quit with unsaved edits")
        else:
            closed_by_key = False
            for _ in range(5):  # Cancel; the review takes the focus a little late
                review = review_window()
                if review is None:
                    break
                # The review takes the focus as it shows. When it has not,
                # focus the main window, then the review: without a window
                # manager, only a real focus change makes the program take
                # the review as its focused window.
                if not wait_for(lambda: xdotool("getwindowfocus") == review, 2):
                    xdotool("windowfocus", "--sync", wid, check=False)
                    time.sleep(0.2)
                    xdotool("windowfocus", "--sync", review, check=False)
                    time.sleep(0.2)
                xdotool("key", "Escape", check=False)
                if wait_for(lambda: review_window() is None, 10):
                    closed_by_key = True
                    break
                # Without a window manager the program sometimes keeps its
                # key focus on the blocked window: click Cancel, the
                # rightmost button at the bottom of the review, instead.
                frame = geometry_of(review, 40)
                if frame:
                    rx, ry, rw, rh = frame
                    xdotool("mousemove", "--sync", str(rx + rw - 52), str(ry + rh - 24),
                            check=False)
                    xdotool("click", "1", check=False)
                    print("the review took no key; answered by a click")
                    wait_for(lambda: review_window() is None, 10)
            if review_window() is not None:
                with open(home + "/review.xwd", "wb") as f:
                    subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=f, check=False)
                xwd_image.write_png(xwd_image.read_xwd(home + "/review.xwd"), home + "/review.png")
                failures.append("the quit review did not close on Cancel: " + describe_windows()
                                + "; focus " + xdotool("getwindowfocus"))
            time.sleep(1)
            # The alert gave the keys back to the editor. (When the review
            # needed a click, the server's focus and the program's disagreed
            # already: nothing to learn from the next key then.)
            expected += "!"
            if closed_by_key:
                xdotool("type", "--delay", "40", "d")
                expected += "d"
            xdotool("windowfocus", "--sync", wid, check=False)
            xdotool("key", "--window", wid, "ctrl+s")
            if not wait_for(lambda: open(document, encoding="utf-8").read() == expected):
                failures.append("keys after an alert: %r"
                                % open(document, encoding="utf-8").read()[-20:])
            status = None
            for _ in range(3):  # a key sent while the focus moves can be lost
                xdotool("windowfocus", "--sync", wid, check=False)
                xdotool("key", "--window", wid, "ctrl+q")
                try:
                    status = program_process.wait(PATIENCE / 3)
                    break
                except subprocess.TimeoutExpired:
                    pass
            if status is None:
                failures.append("the program did not quit once saved")
            elif status != 0:
                failures.append("exit status %d" % status)
        if open(document, encoding="utf-8").read() != expected:
            failures.append("final bytes: %r" % open(document, encoding="utf-8").read())
    finally:
        stop([program_process], xvfb)
    return finish(failures, home, "end-to-end: typed, saved, reviewed and quit")


if __name__ == "__main__":
    sys.exit(main())
