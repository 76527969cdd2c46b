#!/usr/bin/python3
"""Tests of plot-stats on small benchmark files: one chart per file, with the series drawn,
and clear failures for files it cannot plot."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(os.path.dirname(HERE), "plot-stats")
FIXTURES = os.path.join(HERE, "fixtures")
PLAIN = "Benchmark  1 BVHStackSize"
UNFILTERED = "Benchmark  1 BVHStackSize Unfiltered"
CLUSTERED = "Benchmark  1 StackMode Clustered"


def plot(*args):
    return subprocess.run(["/usr/bin/python3", TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=120)


def colours(path):
    image = numpy.asarray(Image.open(path).convert("RGB"))
    flat = image.reshape(-1, 3).astype(numpy.int32)
    return image.shape, len(numpy.unique((flat[:, 0] << 16) | (flat[:, 1] << 8) | flat[:, 2]))


def series_pixels(path, colour):
    """Pixels within 40 of a matplotlib default series colour."""
    image = numpy.asarray(Image.open(path).convert("RGB")).astype(numpy.int32)
    return int((numpy.abs(image - numpy.array(colour)).max(axis=2) < 40).sum())


class PlotStatsTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="plot-stats-test-")

    def tearDown(self):
        shutil.rmtree(self.out, ignore_errors=True)

    def test_a_folder_gives_one_chart_per_benchmark_file(self):
        result = plot("--out", self.out, FIXTURES)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = [os.path.join(self.out, n + ".png") for n in (PLAIN, UNFILTERED, CLUSTERED)]
        self.assertEqual(sorted(result.stdout.split("\n")[:-1]), sorted(expected))
        for path in expected:
            (height, width, _), count = colours(path)
            self.assertGreaterEqual(width, 400, path)
            self.assertGreaterEqual(height, 300, path)
            self.assertGreater(count, 50, "%s looks empty" % path)
        # The plain file has five series besides Progress, the unfiltered one twenty: the
        # unfiltered chart is the taller grid.
        self.assertGreater(colours(expected[1])[0][0], colours(expected[0])[0][0])
        # Series are drawn: the first series colour (blue C0) in the step chart, both bar
        # colours (C0 blue, C1 orange) in the cluster chart.
        self.assertGreater(series_pixels(expected[0], (31, 119, 180)), 200)
        self.assertGreater(series_pixels(expected[2], (31, 119, 180)), 2000)
        self.assertGreater(series_pixels(expected[2], (255, 127, 14)), 1000)

    def test_summary_draws_each_timing_against_the_swept_value_and_marks_overflow(self):
        # As penumbrix-run writes it: one row per configuration, a quoted option text, the
        # first two configurations overflowed, a timing that never changes.
        summary = os.path.join(self.out, "Benchmark  1 StackMode Summary.csv")
        with open(summary, "w", newline="") as f:
            f.write("FirstStep,LastStep,Steps,StackMode,ThreadMode,BVHStackSize,BufferExceeded,"
                    "RaycastShadowCS(ms) median,RaycastShadowCS(ms) min,RaycastShadowCS(ms) max,"
                    "ClearShadowMask(ms) median,ClearShadowMask(ms) min,ClearShadowMask(ms) max,\r\n")
            for n, (mode, over) in enumerate([("Local", "yes"), ("\"GlobalMemory(UAV, requires it)\"", "yes"),
                                              ("Local", "no"), ("GroupSharedA", "no")]):
                f.write("%d.00,%d.00,20,%s,NormalDispatch,12,%s,%.2f,%.2f,%.2f,0.05,0.05,0.05,\r\n" %
                        (20 * n, 20 * n + 19, mode, over, 5.0 + n, 4.0 + n, 7.0 + n))
        result = plot("--out", self.out, summary)
        self.assertEqual(result.returncode, 0, result.stderr)
        chart = os.path.join(self.out, "Benchmark  1 StackMode Summary.png")
        self.assertEqual(result.stdout, chart + "\n")
        self.assertGreater(series_pixels(chart, (31, 119, 180)), 100, "the ray-cast medians are drawn")
        self.assertGreater(series_pixels(chart, (255, 217, 217)), 1000, "the overflowed configurations are shaded")
        # The constant ClearShadowMask(ms) is left out: one panel, so the chart is a short one.
        self.assertLess(colours(chart)[0][0], 400)

    def test_charts_go_beside_the_file_by_default(self):
        copy = os.path.join(self.out, PLAIN + ".csv")
        shutil.copyfile(os.path.join(FIXTURES, PLAIN + ".csv"), copy)
        result = plot(copy)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.out, PLAIN + ".png")))

    def test_unplottable_files_are_reported_and_the_others_still_written(self):
        bad = os.path.join(self.out, "Benchmark  2 Odd.csv")
        with open(bad, "w", newline="") as f:
            f.write("A,B,\r\n1.00,2.00,\r\n")
        short = os.path.join(self.out, "Benchmark  3 Short.csv")
        with open(short, "w", newline="") as f:
            f.write("Progress,X,\r\n0.00,1.00,\r\n1.00,\r\n")
        charts = os.path.join(self.out, "charts")
        result = plot("--out", charts, bad, short, os.path.join(FIXTURES, PLAIN + ".csv"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("Odd.csv: neither a Progress column", result.stderr)
        self.assertIn("Short.csv: line 3 has 1 fields, the header 2", result.stderr)
        self.assertEqual(os.listdir(charts), [PLAIN + ".png"])

    def test_nothing_to_plot_is_a_usage_error(self):
        result = plot("--out", self.out, os.path.join(self.out, "missing"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("no such file or folder", result.stderr)
        self.assertIn("no CSV files found", result.stderr)


if __name__ == "__main__":
    unittest.main()
