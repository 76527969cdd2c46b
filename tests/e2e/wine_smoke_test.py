#!/usr/bin/python3
"""Smoke test of the Windows program penumbrix.exe under Wine and Xvfb (no window manager).

Wine's HLSL compiler accepts only a small part of the language, so the working folder's
Shaders/ holds stand-ins (tests/e2e/wine_shaders: the same files and entry points, trivial
bodies); Data/OBJ/ is the Linux build's, with the City replaced by a small block of towers.
It checks that the program
  1. opens its window (title, class "Penumbrix") and sets up Direct3D 11 (every shader
     compiles, the stand-ins and the text renderer's own as far as Wine allows),
  2. loads the City and renders frames into the window (screenshots differ from the
     background and are kept under artifacts/e2e/),
  3. reacts to a key: F4 writes the camera and sun dumps to the debug output,
  4. ends with exit code 0 on File, Exit chosen from its menu with the keyboard (Alt, F, X).
The program's debug output (OutputDebugString, also written to stderr) is kept as a log; the
messages the stand-ins cause are listed in the log as expected messages.

    wine_smoke_test.py --program PATH --emulator WINE --source DIR --artifacts DIR

Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402
from e2e_common import Failure, check, log, wait_for  # noqa: E402

SCREEN = (1920, 1200)
TITLE = "^Penumbrix \\(Shadows through Ray casting\\)"
DUMP = re.compile(r"^(camera|sun)\.(SetPos|SetAngles|SetFov)\(([^)]*)\);\r?$", re.M)
CITY_BUILT = re.compile(r"SetOBJ\('Data\\OBJ\\VeltmoorCity\\VeltmoorReexport\.obj'\)\s*\{\s*"
                        r"SimpleIndexedMesh:[^\n]*\n\s*RenderMesh:")
# What the stand-ins and Wine's compiler make the program say; anything else of this kind fails.
EXPECTED_MESSAGES = [
    # The text renderer's built-in shader uses discard (and SampleLevel): Wine's compiler stops
    # at the first; the HUD is not drawn under Wine.
    re.compile(r"^<anonymous>:\d+:\d+: E5000: syntax error, unexpected KW_DISCARD\r?$", re.M),
]
UNEXPECTED = re.compile(r"(error|failed|not bound|Unhandled|page fault)", re.I)


def make_work_folder(source):
    work = e2e.make_work_folder(source)
    shaders = os.path.join(work, "Shaders")
    os.remove(shaders)  # the link to the real shaders
    shutil.copytree(os.path.join(source, "tests", "e2e", "wine_shaders"), shaders)
    return work


class Program:
    def __init__(self, emulator, path, work, x):
        self.x = x
        self.log_path = os.path.join(work, "penumbrix.log")
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen([emulator, path], cwd=work, env=x.env, stdout=self.log_file,
                                        stderr=self.log_file)
        log("started %s under %s (pid %d)" % (path, emulator, self.process.pid))
        self.window = None

    def text(self):
        if not self.log_file.closed:
            self.log_file.flush()
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    def xdotool(self, *args, timeout=30):
        result = e2e.run(["xdotool"] + list(args), timeout=timeout, env=self.x.env)
        if result.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def find_window(self, timeout):
        def search():
            r = e2e.run(["xdotool", "search", "--name", TITLE], env=self.x.env)
            ids = r.stdout.split()
            return ids[0] if r.returncode == 0 and ids else None

        self.window = wait_for("the Penumbrix window", search, timeout, 0.5, self.process)
        log("window %s: %s" % (self.window, " ".join(self.xdotool("getwindowgeometry", self.window).split())))
        return self.window

    def focus(self):
        geometry = self.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in geometry.split())
        self.xdotool("mousemove", str(int(values["X"]) + 600), str(int(values["Y"]) + 500))
        self.xdotool("windowfocus", self.window)
        time.sleep(0.5)

    def key(self, *keys):
        self.xdotool("key", "--delay", "150", *keys)

    def screenshot(self, path):
        raw = path + ".xwd"
        subprocess.run(["xwd", "-id", self.window, "-silent", "-display", self.x.display, "-out", raw], check=True,
                       timeout=60)
        subprocess.run(["convert", "xwd:" + raw, "png:" + path], check=True, timeout=60)
        os.remove(raw)
        return e2e.load_rgb(path)

    def dumps(self):
        return DUMP.findall(self.text())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                log("pid %d did not end after kill" % self.process.pid)
        if not self.log_file.closed:
            self.log_file.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep-work", action="store_true", help="leave the working folder for inspection")
    args = parser.parse_args()
    e2e.stop_on_terminate()
    args.program = os.path.abspath(args.program)
    args.source = os.path.abspath(args.source)
    args.artifacts = os.path.abspath(args.artifacts)
    e2e.require_tools(["Xvfb", "xdotool", "xwd", "convert", args.emulator])
    if not os.path.isfile(args.program):
        raise Failure("no program at %s" % args.program)

    work = make_work_folder(args.source)
    shots = os.path.join(work, "shots")
    os.makedirs(shots)
    x = e2e.Xvfb(SCREEN)
    program = None
    try:
        # --- 1. start: window and device ---
        program = Program(args.emulator, args.program, work, x)
        program.find_window(180)
        wait_for("the renderer's set-up (the shader list)", lambda: "CRenderer::RefreshShaders()" in program.text(),
                 180, 0.5, program.process)

        # --- 2. the City and frames ---
        wait_for("the City's mesh to be built", lambda: CITY_BUILT.search(program.text()), 240, 0.5,
                 program.process)
        time.sleep(3)
        program.focus()
        second = program.screenshot(os.path.join(shots, "frame.png"))
        kept = e2e.keep(os.path.join(shots, "frame.png"), args.artifacts, "penumbrix-wine-window.png")
        colours, share, std = e2e.describe(second)
        log("window image: %d colours, the commonest on %.0f%%; kept as %s" % (colours, 100 * share, kept))
        # Below the menu bar: the presented frames, not the class's white background brush.
        client = second[40:, :]
        white = float((client.min(axis=2) >= 250).mean())
        check(white < 0.5 and e2e.describe(client)[0] >= 2,
              "the window shows presented frames (%.0f%% white, %d colours)" % (100 * white, e2e.describe(client)[0]))
        log("not checked under Wine: the HUD (the text renderer's shader does not compile there)")
        check(program.process.poll() is None, "the program is still running after its first frames")

        # --- 3. a key ---
        program.key("F4")
        dumps = wait_for("the F4 dump", lambda: len(program.dumps()) >= 6 and program.dumps(), 60, 0.25,
                         program.process)
        check({who for who, _, _ in dumps} == {"camera", "sun"},
              "F4 writes the camera and the sun dump (SetPos, SetAngles, SetFov each)")

        # --- 4. File, Exit from the menu ---
        program.key("alt+f")
        time.sleep(1)
        program.key("x")
        try:
            code = program.process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 60 s after File, Exit")
        check(code == 0, "File, Exit ends the program with exit code 0 (got %d)" % code)

        # --- the program's messages ---
        text = program.text()
        expected = []
        for pattern in EXPECTED_MESSAGES:
            expected += [m.group(0).strip() for m in pattern.finditer(text)]
            text = pattern.sub("", text)
        for line in expected:
            log("expected message: %s" % line)
        unexpected = [line for line in text.splitlines() if UNEXPECTED.search(line)]
        check(not unexpected, "no other error messages (%s)" % "; ".join(unexpected[:5]))
        return 0
    finally:
        if program:
            program.stop()
            log("the program's output is kept as %s" % e2e.keep(program.log_path, args.artifacts, "penumbrix-wine.log"))
        x.stop()
        if not args.keep_work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        log("FAILED: %s" % failure)
        sys.exit(1)
