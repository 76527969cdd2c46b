"""Shared pieces of the end-to-end tests: a throw-away working folder that looks like the
repository to the program (Shaders/ and Data/OBJ/ linked, a small stand-in for the City),
timeouts, image checks and log collection.

Runs with Debian's /usr/bin/python3 (numpy and PIL come with python3-matplotlib).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

SKIP = 77  # CTest's SKIP_RETURN_CODE of these tests


class Failure(Exception):
    pass


def log(text):
    sys.stdout.write("[%7.1fs] %s\n" % (time.monotonic() - START, text))
    sys.stdout.flush()


START = time.monotonic()


class Xvfb:
    """An X server of its own for a test: the display number it chose, and the environment that
    points the programs started under it there (no Wayland)."""

    def __init__(self, screen=(1920, 1200)):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % screen, "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.stop()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        log("Xvfb on display %s" % self.display)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def stop_on_terminate():
    """Turns SIGTERM (CTest's timeout) into a Failure, so the tests' clean-up still ends the
    programs and the X server they started."""
    def terminate(signum, frame):
        raise Failure("terminated by signal %d (a timeout?)" % signum)

    signal.signal(signal.SIGTERM, terminate)


def check(condition, text):
    if not condition:
        raise Failure(text)
    log("ok: " + text)


def wait_for(what, predicate, timeout, interval=0.25, alive=None):
    """Polls predicate until it returns a true value; fails after timeout seconds, or at once
    when alive (a Popen) has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if alive is not None and alive.poll() is not None:
            raise Failure("the program ended (exit code %s) while waiting for %s" % (alive.returncode, what))
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def require_tools(names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        sys.stdout.write("SKIP: missing %s (scripts/install-deps.sh installs them)\n" % ", ".join(missing))
        sys.exit(SKIP)


# --- the small City ---

def box_faces(lo, hi):
    """Six quads of an axis-aligned box, corners counter-clockwise seen from outside."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    return [
        [(x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0)],  # -x
        [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)],  # +x
        [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)],  # -y
        [(x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (x1, y1, z0)],  # +y
        [(x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0)],  # -z
        [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)],  # +z
    ]


def small_city_obj():
    """A 5 x 4 block of towers where the City's camera looks (the City is imported at scale
    10, so 1 unit here is 10 in the world), tall enough to throw long shadows."""
    lines = ["# Stand-in City of the end-to-end tests", "mtllib VeltmoorReexport.mtl", "usemtl tower", "g towers"]
    count = 0
    for i in range(5):
        for j in range(4):
            x, z = 95.0 + i * 20.0, -35.0 + j * 20.0
            height = 10.0 + ((i * 7 + j * 3) % 5) * 5.0
            for face in box_faces((x, 0.0, z), (x + 8.0, height, z + 8.0)):
                for v in face:
                    lines.append("v %g %g %g" % v)
                lines.append("f %d %d %d %d" % (count + 1, count + 2, count + 3, count + 4))
                count += 4
    return "\n".join(lines) + "\n"


def make_work_folder(source):
    """A temporary working folder with Shaders/ and Data/OBJ/ as the program expects them:
    the real shaders and ground quad, the small City and links to the other scenes."""
    work = tempfile.mkdtemp(prefix="penumbrix-e2e-")
    os.symlink(os.path.join(source, "Shaders"), os.path.join(work, "Shaders"))
    data = os.path.join(work, "Data", "OBJ")
    os.makedirs(os.path.join(data, "VeltmoorCity"))
    real = os.path.join(source, "Data", "OBJ")
    if not os.path.isfile(os.path.join(real, "Quad", "Quad.obj")):
        raise Failure("Data/OBJ/Quad/Quad.obj is missing: build the scene_assets target first")
    for name in os.listdir(real):
        if name != "VeltmoorCity":
            os.symlink(os.path.join(real, name), os.path.join(data, name))
    with open(os.path.join(data, "VeltmoorCity", "VeltmoorReexport.obj"), "w") as f:
        f.write(small_city_obj())
    with open(os.path.join(data, "VeltmoorCity", "VeltmoorReexport.mtl"), "w") as f:
        f.write("newmtl tower\nKd 0.8 0.75 0.7\n")
    return work


# --- images ---

def load_rgb(path):
    return numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.int16)


def describe(image):
    """(distinct colours, share of the most common colour, standard deviation of the grey values)."""
    flat = image.reshape(-1, 3)
    packed = (flat[:, 0].astype(numpy.int32) << 16) | (flat[:, 1].astype(numpy.int32) << 8) | flat[:, 2]
    _, counts = numpy.unique(packed, return_counts=True)
    grey = image.mean(axis=2)
    return len(counts), float(counts.max()) / len(packed), float(grey.std())


def not_blank(path, min_colours=8, max_share=0.85, min_std=8.0):
    """An image with some structure: several colours, none covering nearly all of it."""
    colours, share, std = describe(load_rgb(path))
    return (colours >= min_colours and share <= max_share and std >= min_std,
            "%d colours, the commonest on %.0f%%, grey deviation %.1f" % (colours, 100 * share, std))


def brighter_fraction(before, after, step=24):
    """Share of pixels whose grey value rose by more than step."""
    return float(((after.mean(axis=2) - before.mean(axis=2)) > step).mean())


def changed_fraction(a, b, step=24):
    return float((numpy.abs(a - b).max(axis=2) > step).mean())


def changed_pixels(a, b, rows, columns, step=24):
    """Pixels of the rows [top, bottom) and columns [left, right) that differ by more than step."""
    (top, bottom), (left, right) = rows, columns
    return int((numpy.abs(a[top:bottom, left:right] - b[top:bottom, left:right]).max(axis=2) > step).sum())


def keep(path, artifacts, name):
    os.makedirs(artifacts, exist_ok=True)
    target = os.path.join(artifacts, name)
    shutil.copyfile(path, target)
    return target


def run(command, timeout=30, **kwargs):
    return subprocess.run(command, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)
