#!/usr/bin/python3
"""End-to-end test of the headless runner penumbrix-run (no display: EGL offscreen).

From a temporary working folder (Shaders/ and Data/OBJ/ linked, the City replaced by a small
block of towers) it checks that the runner
  1. refuses an unknown tweakable, option or argument with exit code 2 and names the valid ones,
     and gives up with exit code 1 on a scene whose mesh file is missing,
  2. renders the City with ray-cast shadows and writes a screenshot and a shadow mask whose
     shadowed pixels are where the screenshot is dark, and prints the GPU timing table; on a full
     disk it writes neither and exits 1,
  3. with the shadows off renders the shadowed parts lit,
  4. runs a benchmark to completion as F3 would and prints its CSV files under Stats/,
  5. (scripts/run.sh --headless) runs the default benchmark only when no mode is given,
  6. renders a generated OBJ file (--obj, z-up, scaled) through images, mask, timings with
     --repeat, a benchmark and the report, names the file and line of a broken one, and keeps
     the command-line forms (--name=value, --version, --quiet/--verbose).

    e2e_runner_test.py --runner PATH --source DIR --artifacts DIR
"""

import argparse
import csv
import os
import re
import resource
import shutil
import signal
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402
from e2e_common import Failure, check, log  # noqa: E402

SIZE = "480x270"


def runner(args, work, *options, timeout=300):
    result = e2e.run([args.runner] + list(options), timeout=timeout, cwd=work,
                     env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    log("penumbrix-run %s -> %d" % (" ".join(options), result.returncode))
    return result


def tower_obj():
    """A z-up tower on a low slab, 2 x 2 x 8 units: one box per "o", faces wound outward."""
    lines, base = [], 0
    for (x0, y0, z0, x1, y1, z1) in [(-1, -1, 0, 1, 1, 8), (-4, -4, 0, 4, 4, 0.25)]:
        corners = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
        lines += ["v %g %g %g" % c for c in corners]
        for a, b, c, d in [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]:
            lines.append("f %d %d %d %d" % tuple(base + i + 1 for i in (a, b, c, d)))
        base += 8
    return "\n".join(lines) + "\n"


def obj_scene(args, work):
    """6. A scene of the user's own OBJ files, from a folder outside the runtime folder."""
    models = tempfile.mkdtemp(prefix="penumbrix-e2e-obj-")
    try:
        obj_scene_in(args, work, models)
    finally:
        shutil.rmtree(models, ignore_errors=True)


def obj_scene_in(args, work, models):
    with open(os.path.join(models, "tower.obj"), "w") as f:
        f.write(tower_obj())
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}

    def run_obj(*options, timeout=300):
        result = e2e.run([args.runner] + list(options), timeout=timeout, cwd=models, env=env)
        log("(in models/) penumbrix-run %s -> %d" % (" ".join(options), result.returncode))
        return result

    # Images and mask, the file relative to the start folder, every option in the "=" form.
    common = ["--obj=tower.obj", "--up=z", "--scale=10", "--size=" + SIZE, "--no-hud"]
    result = run_obj(*common, "--frames=2", "--screenshot=tower.png", "--mask=tower-mask.png", "--print-camera")
    check(result.returncode == 0, "--obj renders a generated OBJ file" +
          ("" if result.returncode == 0 else ": " + result.stderr[-2000:]))
    loaded = re.search(r"^scene tower: loaded in \d+ frames, [\d.]+ s \((.*)\)$", result.stdout, re.M)
    check(loaded is not None, "the scene is named after the file")
    # Started outside any runtime folder, the runner uses the one beside its executable.
    runtime = loaded.group(1)
    camera = re.search(r"^camera: (--camera \S+ --sun \S+)$", result.stdout, re.M)
    check(camera is not None, "--print-camera prints the camera as arguments")
    check("Compiling Shader" not in result.stderr, "quiet without a terminal: no shader compile lines")
    cache = os.path.join(runtime, "Cache", "#" + "#".join(models.strip("/").split("/")) + "#tower.obj_1_10.000000.mesh")
    check(os.path.isfile(cache), "the mesh went through the mesh cache (%s)" % os.path.basename(cache))
    os.remove(cache)  # not to be left in a shared runtime folder; the next run writes it again
    shot, mask = os.path.join(models, "tower.png"), os.path.join(models, "tower-mask.png")
    image, visibility = e2e.load_rgb(shot), e2e.load_rgb(mask)[:, :, 0]
    shadowed = visibility < 128
    check(0.005 < shadowed.mean() < 0.6, "the tower casts a shadow: %.1f%% of the mask" % (100 * shadowed.mean()))
    grey = image.mean(axis=2)
    check(grey[shadowed].mean() + 10 < grey[~shadowed].mean(), "its shadow is dark in the screenshot")
    ground = (numpy.abs(image - image[-1, image.shape[1] // 2]).sum(axis=2) < 30).mean()
    check(ground > 0.2, "the ground quad lies under the tower (%.0f%% of the view)" % (100 * ground))
    # Without the HUD the text corner is the plain sky; with it, it carries the HUD's text.
    hud = run_obj(*[o for o in common if o != "--no-hud"], "--frames=1", "--screenshot=hud.png")
    corner = lambda img: int((img[:30, :200].min(axis=2) > 220).sum())  # noqa: E731  white text pixels
    with_hud = corner(e2e.load_rgb(os.path.join(models, "hud.png"))) if hud.returncode == 0 else -1
    check(corner(image) == 0 and with_hud > 50,
          "--no-hud leaves the HUD's text out (%d white pixels in the corner, %d with the HUD)" %
          (corner(image), with_hud))
    forward = run_obj(*common, "--frames=1", "--mask=forward-mask.png", "--set=g_DeferredShadows=on")
    check(forward.returncode == 0 and forward.stderr.count("forward mode") == 1,
          "a mask asked for in the forward mode gives one warning")
    e2e.keep(shot, args.artifacts, "runner-obj.png")
    e2e.keep(mask, args.artifacts, "runner-obj-mask.png")
    # The printed camera reproduces the picture.
    again = run_obj(*common, "--frames=2", "--screenshot=again.png", *camera.group(1).split())
    check(again.returncode == 0 and numpy.abs(e2e.load_rgb(os.path.join(models, "again.png")) - image).max() <= 2,
          "--camera and --sun as printed give the same screenshot")

    # Timings, repeated: a spread over the runs beside every median.
    result = run_obj(*common, "--frames", "3", "--repeat", "2", "--timings", "--verbose")
    check(result.returncode == 0 and re.search(r"^runs: 2, their median frame times from", result.stdout, re.M),
          "--repeat 2 prints the spread of the runs' frame times")
    check(re.search(r"^RaycastShadowCS\(ms\)\s+6\s+(\S+\s+){4}2\s+\S+\s+\S+$", result.stdout, re.M) is not None,
          "the timing table gives 6 frames and the two runs' median range:\n" + result.stdout)
    check("Compiling Shader" in result.stderr, "--verbose passes the shader compile lines on")

    # A benchmark on the OBJ scene.
    result = run_obj(*common, "--frames", "0", "--set", "g_ShadowMethod=Off", "--benchmark",
                     "Alignment Spike to test Stats", timeout=400)
    files = re.findall(r"^benchmark file: (.*)$", result.stdout, re.M)
    check(result.returncode == 0 and len(files) == 2 and all(os.path.isfile(f) for f in files),
          "a benchmark runs on the OBJ scene and writes its files")

    # The report, when the build has Embree.
    result = run_obj(*common, "--report", "report", "--sun", "preset", "--frames", "1", "--repeat", "2",
                     timeout=400)
    if "needs Embree" in result.stderr:
        log("skipped the --obj report: this build has no Embree")
    else:
        check(result.returncode == 0, "--report measures the OBJ scene" +
              ("" if result.returncode == 0 else ": " + result.stderr[-2000:]))
        with open(os.path.join(models, "report", "report.csv")) as f:
            rows = list(csv.DictReader(f))
        preset = [r for r in rows if r["Covering"] == "0"]
        check(len(preset) == 3 and {r["Scene"] for r in rows} == {"tower"} and all(r["Runs"] == "2" for r in rows),
              "the report has three cases named after the file (and the shadow maps' covering ones), each run "
              "twice")
        raycast = [r for r in preset if r["Method"] == "BHV Raycast"][0]
        check(float(raycast["Error(%)"]) < 1.0 and raycast["ShadowCostMin(ms)"] and raycast["ShadowCostMax(ms)"],
              "the ray-cast case is near exact and its cost has a spread")
        check(os.path.isfile(os.path.join(models, "report", "tower-preset-raycast.png")),
              "the report's images are named after the file")
        with open(os.path.join(models, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        check(re.search(r"GPU: [^<]*OpenGL \d", page) is not None,
              "the report's header names the GPU device and its OpenGL version")

    # Broken files: the message names the file and, where there is one, the line.
    with open(os.path.join(models, "flat.obj"), "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n")
    with open(os.path.join(models, "range.obj"), "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 2147483648\n")
    for name, mention in [("missing.obj", "missing.obj: no such file"), ("flat.obj", "/flat.obj: no faces"),
                          ("range.obj", "/range.obj:5: face number outside the signed 32-bit range")]:
        result = run_obj("--obj", "tower.obj", "--obj", name, "--size", "160x90", "--frames", "1", timeout=120)
        check(result.returncode == 1 and mention in result.stderr,
              "--obj %s fails with exit code 1: %s" % (name, mention) +
              ("" if mention in result.stderr else " (stderr: %s)" % result.stderr[-500:]))

    version = run_obj("--version", timeout=30)
    check(version.returncode == 0 and re.match(r"^penumbrix-run \d+\.\d+\.\d+ \(commit \S+\)$", version.stdout),
          "--version prints the version and the commit (%s)" % version.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    e2e.stop_on_terminate()
    args.runner = os.path.abspath(args.runner)
    args.source = os.path.abspath(args.source)
    args.artifacts = os.path.abspath(args.artifacts)
    work = e2e.make_work_folder(args.source)
    try:
        # --- 1. bad command lines ---
        for options, mention in [(["--set", "g_ShadowMetod=Off"], "g_ShadowMethod"),
                                 (["--set", "g_ShadowMethod=Soft"], "\"BHV Raycast Shadows"),
                                 (["--scene", "Atlantis"], "\"ManyBenches\""),
                                 (["--frame", "3"], "unknown argument --frame")]:
            result = runner(args, work, *options, timeout=30)
            check(result.returncode == 2 and mention in result.stderr,
                  "%s is refused with exit code 2, naming %s" % (" ".join(options), mention))

        # --- a scene whose OBJ file is missing ends the run instead of waiting for it ---
        os.remove(os.path.join(work, "Data", "OBJ", "Bench"))
        result = runner(args, work, "--scene", "ManyBenches", "--size", SIZE, timeout=120)
        check(result.returncode == 1 and "could not load Data/OBJ/Bench/bench.obj" in result.stderr,
              "a scene whose mesh cannot be loaded fails with exit code 1 and names the file")

        # --- 2. ray-cast shadows ---
        shot = os.path.join(work, "raycast.png")
        mask = os.path.join(work, "raycast-mask.png")
        result = runner(args, work, "--scene", "City", "--frames", "4", "--size", SIZE, "--screenshot", shot,
                        "--mask", mask, "--timings")
        sys.stdout.write(result.stdout)
        check(result.returncode == 0,
              "the runner renders the City" + ("" if result.returncode == 0 else ": " + result.stderr[-2000:]))
        check("screenshot: %s" % shot in result.stdout and "shadow mask: %s" % mask in result.stdout,
              "it prints the paths of the images")
        check(re.search(r"^RaycastShadowCS\(ms\)\s+\d+\s+[\d.]+", result.stdout, re.M) is not None,
              "--timings prints the ray-cast pass in the GPU timing table")
        image, visibility = e2e.load_rgb(shot), e2e.load_rgb(mask)[:, :, 0]
        check(image.shape[:2] == (270, 480) and visibility.shape == (270, 480), "the images have the --size")
        ok, what = e2e.not_blank(shot)
        check(ok, "the screenshot is not blank (%s)" % what)
        shadowed = visibility < 128
        check(0.01 < shadowed.mean() < 0.8, "the towers cast shadows: %.1f%% of the mask" % (100 * shadowed.mean()))
        grey = image.mean(axis=2)
        check(grey[shadowed].mean() + 10 < grey[~shadowed].mean(),
              "shadowed pixels are darker in the screenshot (%.0f against %.0f)" %
              (grey[shadowed].mean(), grey[~shadowed].mean()))
        e2e.keep(shot, args.artifacts, "runner-raycast.png")
        e2e.keep(mask, args.artifacts, "runner-raycast-mask.png")

        # --- 2b. one measured frame: the timing table counts that frame only ---
        result = runner(args, work, "--scene", "City", "--frames", "1", "--size", SIZE, "--timings")
        counts = [int(n) for n in re.findall(r"^\S+\(ms\)\s+(\d+)\s", result.stdout, re.M)]
        check(result.returncode == 0 and counts and all(n == 1 for n in counts),
              "--frames 1 --timings counts one frame per series (%s)" % counts)

        # --- 2c. a full disk (a file size limit): no image is reported as written ---
        def full_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))

        full = os.path.join(work, "full.png")
        full_mask = os.path.join(work, "full-mask.png")
        result = e2e.run([args.runner, "--scene", "City", "--frames", "1", "--size", SIZE, "--screenshot", full,
                          "--mask", full_mask], timeout=300, cwd=work, preexec_fn=full_disk,
                         env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        check(result.returncode == 1 and not os.path.exists(full) and not os.path.exists(full_mask),
              "on a full disk the runner exits 1 and leaves no partial image (exit %d)" % result.returncode)
        check("could not write %s whole (File too large); the partial file was removed" % full in result.stderr
              and "could not write the screenshot %s" % full in result.stderr and
              "screenshot: " not in result.stdout, "it names the image and the reason")

        # --- 3. shadows off ---
        off = os.path.join(work, "off.png")
        off_mask = os.path.join(work, "off-mask.png")
        result = runner(args, work, "--scene", "City", "--set", "g_ShadowMethod=Off", "--frames", "2", "--size",
                        SIZE, "--screenshot", off, "--mask", off_mask)
        check(result.returncode == 0, "the runner renders with g_ShadowMethod=Off")
        check(e2e.brighter_fraction(image, e2e.load_rgb(off)) > 0.5 * shadowed.mean(),
              "without shadows the shadowed parts light up")

        # --- 4. benchmark ---
        result = runner(args, work, "--scene", "City", "--set", "g_ShadowMethod=Off", "--frames", "0", "--size",
                        SIZE, "--benchmark", "Alignment Spike to test Stats", timeout=400)
        sys.stdout.write(result.stdout)
        check(result.returncode == 0, "the benchmark runs to its end")
        files = re.findall(r"^benchmark file: (.*)$", result.stdout, re.M)
        expected = {os.path.join(work, "Stats", "Benchmark  1 Alignment Spike to test Stats%s.csv" % s)
                    for s in ("", " Unfiltered")}
        check(set(files) == expected, "it prints the two CSV files under Stats/ (%s)" % files)
        with open(os.path.join(work, "Stats", "Benchmark  1 Alignment Spike to test Stats.csv"), "rb") as f:
            lines = f.read().split(b"\r\n")
        check(lines[0] == b"Progress,FrameTime(ms),PauseMode,PauseCS(ms),PausePS(ms),PauseCPU(ms),FrameTimeGPU(ms),",
              "the benchmark file has the benchmark's columns")
        check(len([r for r in lines[1:] if r]) == 300, "one row per step")
        # Without a terminal the long passes report their progress a line per tenth.
        passes = re.findall(r"^benchmark Alignment Spike to test Stats pass (\d)/2: (\d+)%$", result.stderr, re.M)
        check(("2", "50") in passes and ("2", "90") in passes and ("1", "10") in passes,
              "the benchmark passes print progress lines on stderr (%d lines)" % len(passes))
        check(not re.search(r"\[[#.]{30}\]", result.stderr), "no progress bar without a terminal")

        # --- 5. scripts/run.sh --headless, in a copy of the tree that links the built binaries ---
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(args.source, "scripts", "run.sh"), os.path.join(tree, "scripts", "run.sh"))
        for name in ("Shaders", "Data", "tools"):
            os.symlink(os.path.join(work, name) if name == "Data" else os.path.join(args.source, name),
                       os.path.join(tree, name))
        os.makedirs(os.path.join(tree, "build"))
        os.symlink(os.path.dirname(os.path.abspath(args.runner)), os.path.join(tree, "build", "release"))
        env = dict(os.environ, PENUMBRIX_NO_BUILD="1")
        script = os.path.join(tree, "scripts", "run.sh")
        helped = e2e.run([script, "--headless", "--help"], timeout=60, env=env)
        usage = e2e.run([args.runner, "--help"], timeout=60)
        check(helped.returncode == 0 and helped.stdout == usage.stdout,
              "run.sh --headless --help prints the runner's help and nothing else")
        ran = e2e.run([script, "--headless", "--scene", "SingleHouse", "--size", "160x90", "--frames", "1",
                       "--benchmark", "Alignment Spike to test Stats"], timeout=400, env=env)
        shot = os.path.join(tree, "artifacts", "run", "singlehouse.png")
        check(ran.returncode == 0 and "Screenshot: %s\n" % shot in ran.stdout and os.path.isfile(shot),
              "run.sh --headless --scene SingleHouse names its images after the scene" +
              ("" if ran.returncode == 0 else ": " + ran.stderr[-2000:]))
        check("No display: rendering SingleHouse" in ran.stderr and "city" not in ran.stdout.lower(),
              "run.sh says which scene it renders and mentions no City file")
        check("benchmark file: " in ran.stdout and "then the benchmark Alignment Spike to test Stats" in ran.stderr,
              "run.sh runs the benchmark it was given and says so")
        quick = e2e.run([script, "--headless", "--scene", "SingleHouse", "--size", "160x90", "--frames", "1",
                         "--timings"], timeout=400, env=env)
        check(quick.returncode == 0 and "benchmark" not in quick.stdout and "benchmark" not in quick.stderr
              and re.search(r"^FrameTimeGPU\(ms\)", quick.stdout, re.M) is not None,
              "run.sh --headless --timings runs no benchmark and does not say it will" +
              ("" if quick.returncode == 0 else ": " + quick.stderr[-2000:]))

        obj_scene(args, work)
        log("PASSED")
        return 0
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
