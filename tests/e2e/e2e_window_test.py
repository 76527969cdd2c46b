#!/usr/bin/python3
"""End-to-end test of the program penumbrix in its window, under Xvfb (no window manager).

From a temporary working folder (Shaders/ and Data/OBJ/ linked, the City replaced by a small
block of towers, so Cache/ and Stats/ land there) it checks that the program
  1. opens its window and renders the scene (the City's camera, a non-blank screenshot, kept
     under artifacts/e2e/),
  2. answers F4 with the camera and sun dumps on stderr,
  3. turns the camera on a right-button drag (the F4 dumps before and after),
  4. switches the shadow method with the key m (the shadowed pixels light up and the HUD line
     of g_ShadowMethod changes),
  4b. survives F5 on a shader the compiler crashes on: the error names the file, the program
     keeps running, and F5 after the fix recovers,
  5. runs the selected benchmark to its end on F3 and writes its CSV files under Stats/,
  6. ends with exit code 0 on Ctrl+Q, and, started again, on the window's close request.

    e2e_window_test.py --program PATH --close-helper PATH --source DIR --artifacts DIR

Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).
"""

import argparse
import math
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
CITY_YAW = 1.29158199  # the City's camera preset
# HUD rows (window pixels) of two lines of the tweakable listing: the statistics line at 11,
# the help from 44 to 77, then one line per 20 pixels from 99 with 11 more before the seventh.
HUD_RENDER_SCENE_ROWS = (97, 115)
HUD_SHADOW_METHOD_ROWS = (228, 246)
HUD_TEXT_COLUMNS = (40, 1000)
DUMP = re.compile(r"^(camera|sun)\.(SetPos|SetAngles|SetFov)\(([^)]*)\);$", re.M)


class Program:
    """One run of penumbrix in the working folder, its stderr in a log file."""

    def __init__(self, path, work, x, name):
        self.x = x
        self.log_path = os.path.join(work, name + ".stderr.log")
        self.log_file = open(self.log_path, "w")
        command = [path] if isinstance(path, str) else list(path)  # a list: the program behind a wrapper
        self.process = subprocess.Popen(command, cwd=work, env=x.env, stdout=self.log_file, stderr=self.log_file)
        log("started %s (pid %d)" % (name, self.process.pid))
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
            r = e2e.run(["xdotool", "search", "--name", "^Penumbrix"], env=self.x.env)
            ids = r.stdout.split()
            return ids[0] if r.returncode == 0 and ids else None

        self.window = wait_for("the Penumbrix window", search, timeout, 0.5, self.process)
        geometry = self.xdotool("getwindowgeometry", self.window)
        log("window %s: %s" % (self.window, " ".join(geometry.split())))
        return self.window

    def focus(self):
        # No window manager: put the pointer on the window and give it the keyboard focus.
        self.xdotool("mousemove", str(SCREEN[0] // 2), str(SCREEN[1] // 2))
        if self.xdotool("getwindowfocus").strip() != self.window:
            self.xdotool("windowfocus", self.window)
        time.sleep(0.5)

    def key(self, *keys):
        self.xdotool("key", "--delay", "120", *keys)

    def screenshot(self, path):
        raw = path + ".xwd"
        subprocess.run(["xwd", "-root", "-silent", "-display", self.x.display, "-out", raw], check=True,
                       timeout=60)
        subprocess.run(["convert", "xwd:" + raw, "-crop", "1920x1080+0+0", "+repage", "png:" + path], check=True,
                       timeout=60)
        os.remove(raw)
        return e2e.load_rgb(path)

    def dumps(self):
        """The F4 dumps so far: a list of {"camera": {...}, "sun": {...}}, each record with
        pos (x, y, z), yaw, pitch and fov."""
        records, current = [], {}
        for who, call, args in DUMP.findall(self.text()):
            values = [float(v.strip().rstrip("f")) for v in args.split(",")]
            entry = current.setdefault(who, {})
            if call == "SetPos":
                entry["pos"] = values
            elif call == "SetAngles":
                entry["yaw"], entry["pitch"] = values
            else:
                entry["fov"] = values[0]
                if who == "sun":
                    records.append(current)
                    current = {}
        return records

    def dump(self, count_before, timeout):
        self.key("F4")
        return wait_for("F4 dump %d on stderr" % (count_before + 1),
                        lambda: self.dumps()[count_before] if len(self.dumps()) > count_before else None,
                        timeout, 0.25, self.process)

    def wait_exit(self, what, timeout):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s after %s" % (timeout, what))
        check(code == 0, "%s ends the program with exit code 0 (got %d)" % (what, code))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                log("pid %d did not end after kill" % self.process.pid)
        if not self.log_file.closed:
            self.log_file.close()


def wait_for_scene(program, timeout):
    # The first frame loads the scene; its one mesh is built a few frames later.
    wait_for("the City's mesh to be built",
             lambda: re.search(r"SetOBJ\('Data/OBJ/VeltmoorCity/VeltmoorReexport\.obj'\)\s*\{\s*"
                               r"SimpleIndexedMesh:[^\n]*\n\s*RenderMesh:", program.text()),
             timeout, 0.5, program.process)


def yaw_turn(before, after):
    """Signed yaw change in (-pi, pi]."""
    d = (after - before) % (2 * math.pi)
    return d - 2 * math.pi if d > math.pi else d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--close-helper", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep-work", action="store_true", help="leave the working folder for inspection")
    args = parser.parse_args()
    e2e.stop_on_terminate()
    args.program = os.path.abspath(args.program)
    args.close_helper = os.path.abspath(args.close_helper)
    args.source = os.path.abspath(args.source)
    args.artifacts = os.path.abspath(args.artifacts)
    e2e.require_tools(["Xvfb", "xdotool", "xwd", "convert"])
    if not os.access(args.program, os.X_OK):
        raise Failure("no program at %s" % args.program)

    work = e2e.make_work_folder(args.source)
    # A copy of the shaders, so that step 4b can break one.
    os.remove(os.path.join(work, "Shaders"))
    shutil.copytree(os.path.join(args.source, "Shaders"), os.path.join(work, "Shaders"))
    shots = os.path.join(work, "shots")
    os.makedirs(shots)
    x = e2e.Xvfb(SCREEN)
    programs = []
    try:
        # --- 1. start and render ---
        program = Program(args.program, work, x, "penumbrix")
        programs.append(program)
        program.find_window(120)
        wait_for_scene(program, 240)
        time.sleep(3)  # a few frames with the mesh in place
        program.focus()

        # --- 2. F4 dumps ---
        first = program.dump(0, 60)
        check(set(first) == {"camera", "sun"} and all(len(first[w]) == 4 for w in first),
              "F4 writes the camera and the sun dump (SetPos, SetAngles, SetFov each) to stderr")
        check(abs(first["camera"]["yaw"] - CITY_YAW) < 1e-4,
              "the camera starts at the City's preset (yaw %.6f)" % first["camera"]["yaw"])

        program.screenshot(os.path.join(shots, "raycast.png"))
        ok, what = e2e.not_blank(os.path.join(shots, "raycast.png"))
        kept = e2e.keep(os.path.join(shots, "raycast.png"), args.artifacts, "penumbrix-window.png")
        check(ok, "the window shows the rendered scene, not a blank screen (%s); kept as %s" % (what, kept))

        # --- 3. right-button drag turns the camera ---
        program.xdotool("mousedown", "3")
        time.sleep(2.0)  # capture starts at the next control step
        for _ in range(10):
            program.xdotool("mousemove_relative", "--", "40", "0")
            time.sleep(0.3)
        time.sleep(1.5)
        program.xdotool("mouseup", "3")
        time.sleep(2.0)  # capture ends two control steps after the release
        second = program.dump(1, 60)
        turn = yaw_turn(first["camera"]["yaw"], second["camera"]["yaw"])
        check(turn > 0.05, "a right-drag to the right turns the camera right (yaw %+.3f rad)" % turn)
        check(second["sun"] == first["sun"], "the drag leaves the sun alone")
        check(abs(second["camera"]["pitch"] - first["camera"]["pitch"]) < 0.05 and
              second["camera"]["pos"] == first["camera"]["pos"],
              "a horizontal drag keeps the camera's pitch and position")

        # --- 4. m steps the shadow method (ray casting -> off) ---
        before = program.screenshot(os.path.join(shots, "before-m.png"))
        time.sleep(1.0)
        again = program.screenshot(os.path.join(shots, "before-m-again.png"))
        baseline = e2e.changed_fraction(before, again)
        program.key("m")
        after_path = os.path.join(shots, "after-m.png")

        def lit_up():
            fraction = e2e.brighter_fraction(before, program.screenshot(after_path))
            return fraction if fraction > 0.01 and fraction > 4 * baseline else None

        try:
            lit = wait_for("the shadows to go after the key m", lit_up, 60, 1.0, program.process)
        finally:
            if os.path.exists(after_path):
                e2e.keep(after_path, args.artifacts, "penumbrix-window-shadows-off.png")
        log("ok: the key m switches the shadows off: %.1f%% of the pixels light up (%.2f%% change on their own)" %
            (100 * lit, 100 * baseline))
        after = e2e.load_rgb(after_path)
        method_line = e2e.changed_pixels(before, after, HUD_SHADOW_METHOD_ROWS, HUD_TEXT_COLUMNS)
        scene_line = e2e.changed_pixels(before, after, HUD_RENDER_SCENE_ROWS, HUD_TEXT_COLUMNS)
        check(method_line >= 60 and scene_line <= 10,
              "the HUD's g_ShadowMethod line changes (%d pixels), its g_RenderScene line does not (%d)" %
              (method_line, scene_line))

        # --- 4b. F5 on a typo the compiler crashes on (a name declared twice with two types) ---
        compute = os.path.join(work, "Shaders", "ComputeShaders.hlsl")
        with open(compute, "rb") as f:
            original = f.read()
        with open(compute, "wb") as f:
            f.write(b"float4 g_Tint; float4 g_Tint[4];\n" + original)
        banner = "CRenderer::RefreshShaders() -----"
        banners = program.text().count(banner)
        program.key("F5")
        wait_for("the reload with the broken shader", lambda: program.text().count(banner) > banners, 120, 0.5,
                 program.process)
        time.sleep(1.0)
        check(program.process.poll() is None and
              "Shaders/ComputeShaders.hlsl: error: the shader compiler crashed on this source" in program.text(),
              "F5 on a shader the compiler crashes on gives an error naming the file; the program runs on")
        with open(compute, "wb") as f:
            f.write(original)
        errors = program.text().count("error: the shader compiler")
        program.key("F5")
        wait_for("the reload with the fixed shader", lambda: program.text().count(banner) > banners + 1, 120, 0.5,
                 program.process)
        check(program.text().count("error: the shader compiler") == errors, "F5 after the fix compiles again")

        # --- 5. F3 benchmark to its end (shadows off keeps it short on a software renderer) ---
        stats = os.path.join(work, "Stats")
        program.key("F3")
        names = ["Benchmark  1 BVHStackSize.csv", "Benchmark  1 BVHStackSize Unfiltered.csv"]

        def written():
            paths = [os.path.join(stats, n) for n in names]
            return all(os.path.isfile(p) and os.path.getsize(p) > 0 for p in paths)

        wait_for("the benchmark's CSV files under Stats/", written, 420, 1.0, program.process)
        time.sleep(1.0)
        with open(os.path.join(stats, names[0]), "rb") as f:
            plain = f.read().split(b"\r\n")
        check(plain[0] == b"Progress,FrameTime(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),BufferExceeded,"
              b"BVHStackSize,", "the benchmark file has the BVHStackSize columns")
        rows = [r for r in plain[1:] if r]
        check(len(rows) == 300, "one row per benchmark step (%d rows)" % len(rows))
        for name in names:
            e2e.keep(os.path.join(stats, name), args.artifacts, name.replace(" ", "_"))
        third = program.dump(2, 60)
        check(third["camera"] == second["camera"], "the camera stayed put during the benchmark")

        # --- 6a. Ctrl+Q ---
        program.focus()
        log("Ctrl+Q")
        program.key("ctrl+q")
        program.wait_exit("Ctrl+Q", 60)
        program.stop()

        # --- 6b. the close request of the window (a window manager's close button) ---
        program = Program(args.program, work, x, "penumbrix-close")
        programs.append(program)
        window = program.find_window(120)
        # The mesh now comes from the cache: wait for the scene on the screen.
        frame = os.path.join(shots, "second-start.png")
        wait_for("the scene in the second window",
                 lambda: program.screenshot(frame) is not None and e2e.not_blank(frame)[0], 120, 1.0,
                 program.process)
        time.sleep(2)
        result = e2e.run([args.close_helper, window], env=x.env)
        check(result.returncode == 0, "the close request was sent (%s)" % result.stderr.strip())
        log("close request sent")
        program.wait_exit("the close request", 60)
        log("PASSED")
        return 0
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        for p in programs:
            p.stop()
        x.stop()
        for p in programs:
            try:
                e2e.keep(p.log_path, args.artifacts, os.path.basename(p.log_path))
                tail = p.text()[-3000:]
                if tail:
                    sys.stdout.write("--- end of %s ---\n%s\n" % (os.path.basename(p.log_path), tail))
            except OSError as error:
                log("could not keep %s: %s" % (p.log_path, error))
        try:
            for name in os.listdir(shots):
                e2e.keep(os.path.join(shots, name), os.path.join(args.artifacts, "shots"), name)
        except OSError as error:
            log("could not keep the screenshots: %s" % error)
        if not args.keep_work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
