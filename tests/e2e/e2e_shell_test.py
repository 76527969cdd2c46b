#!/usr/bin/python3
"""End-to-end test of the program's shell: what penumbrix does before and after its window.

  1. `penumbrix --help` prints what the program is, its keys and where to go next; exit 0.
  2. Without a reachable display (DISPLAY unset, or naming a display nobody serves) it opens no
     window, prints one line and ends with exit code 1, instead of running unseen.
  3. Under Xvfb, after some frames, Ctrl+Q (File, Exit) and the close request end it with exit
     code 0, nothing reaches the window after it was destroyed (the window layer refuses such a
     use and says so), and no memory checker reports anything. CI also runs it with the sanitize
     build (AddressSanitizer); --wrapper runs the program under valgrind (minutes on llvmpipe).

    e2e_shell_test.py --program PATH --close-helper PATH --source DIR --artifacts DIR

Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as e2e  # noqa: E402
from e2e_common import Failure, check, log, wait_for  # noqa: E402
from e2e_window_test import SCREEN, Program  # noqa: E402

# What a memory checker prints when it finds a fault.
CHECKER_REPORTS = ("on the window after it was destroyed", "ERROR: AddressSanitizer", "runtime error:", "Invalid read", "Invalid write",
                   "Invalid free", "Conditional jump or move depends on uninitialised")


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    return env


def check_no_display(program, work, name, env):
    result = e2e.run([program], timeout=60, cwd=work, env=env)
    lines = result.stderr.splitlines()
    check(result.returncode == 1, "%s: exit code 1 (got %d)" % (name, result.returncode))
    check(len(lines) == 1 and lines[0].startswith("Penumbrix: no display: ") and "penumbrix-run" in lines[0],
          "%s: one line naming the runner (%r)" % (name, result.stderr))


def run_and_exit(args, work, x, name, how):
    program = Program(args.wrapper.split() + [args.program] if args.wrapper else args.program, work, x, name)
    try:
        window = program.find_window(180)
        wait_for("the first mesh to be built", lambda: "RenderMesh:" in program.text(), 240, 0.5, program.process)
        time.sleep(2)  # frames with the scene in place
        if how == "ctrl+q":
            program.focus()
            program.key("ctrl+q")
        else:
            result = e2e.run([args.close_helper, window], env=x.env)
            check(result.returncode == 0, "the close request was sent (%s)" % result.stderr.strip())
        program.wait_exit(how, 120)
        text = program.text()
        found = [r for r in CHECKER_REPORTS if r in text]
        check(not found, "%s: nothing used the destroyed window, no memory checker report (%s)" %
              (how, ", ".join(found) or "none"))
    finally:
        program.stop()
        e2e.keep(program.log_path, args.artifacts, "shell-" + os.path.basename(program.log_path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--close-helper", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--wrapper", default="", help="command the running program is started under (valgrind ...)")
    args = parser.parse_args()
    e2e.stop_on_terminate()
    args.program = os.path.abspath(args.program)
    args.close_helper = os.path.abspath(args.close_helper)
    args.source = os.path.abspath(args.source)
    args.artifacts = os.path.abspath(args.artifacts)
    e2e.require_tools(["Xvfb", "xdotool"] + args.wrapper.split()[:1])

    work = e2e.make_work_folder(args.source)
    x = None
    try:
        # --- 1. --help ---
        result = e2e.run([args.program, "--help"], cwd=work, env=without_display())
        check(result.returncode == 0, "--help ends with exit code 0 (got %d)" % result.returncode)
        check("Keys:" in result.stdout and "penumbrix-run" in result.stdout and "README" in result.stdout,
              "--help names the keys, the runner and the README")
        check(not os.path.exists(os.path.join(work, "Cache")), "--help loads nothing")

        # --- 2. no display ---
        check_no_display(args.program, work, "DISPLAY unset", without_display())
        check_no_display(args.program, work, "DISPLAY=:9753", dict(without_display(), DISPLAY=":9753"))

        # --- 3. the ways out of a running program ---
        x = e2e.Xvfb(SCREEN)
        run_and_exit(args, work, x, "penumbrix-exit", "ctrl+q")
        run_and_exit(args, work, x, "penumbrix-close", "close")
        log("PASSED")
        return 0
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        if x:
            x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
