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
  4. runs a benchmark to completion as F3 would and prints its CSV files under Stats/.

    e2e_runner_test.py --runner PATH --source DIR --artifacts DIR
"""

import argparse
import os
import re
import resource
import shutil
import signal
import sys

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
        log("PASSED")
        return 0
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
