#!/usr/bin/env python3
"""Checks that every include in src/ points down the library layering.

Each folder under src/ belongs to one CMake library: the one named after the folder
("gfx/gl" -> penumbrix_gfx_gl, "gfx/hlsl" -> penumbrix_hlsl), or else the library that builds
most of the folder's sources. A file's `#include "folder/..."` must name its own library's
folder or the folder of a library that its target links, directly or through its
dependencies. The targets, their sources and their dependencies come from CMake's file API of a
configured build folder.

    scripts/check-includes.py [BUILD_DIR]     (default: build/release; configured when needed)

Prints one line per include that runs elsewhere ("file:line: ...") and exits 1 if there is any.
"""

import collections
import glob
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")


def load_codemodel(build):
    """Returns {target name: (set of source paths relative to ROOT, set of dependency names)}."""
    api = os.path.join(build, ".cmake", "api", "v1")
    query = os.path.join(api, "query", "codemodel-v2")
    if not os.path.exists(query):
        os.makedirs(os.path.dirname(query), exist_ok=True)
        open(query, "w").close()
    replies = sorted(glob.glob(os.path.join(api, "reply", "index-*.json")))
    if not replies:
        subprocess.run(["cmake", "-S", ROOT, "-B", build], check=True, stdout=subprocess.DEVNULL)
        replies = sorted(glob.glob(os.path.join(api, "reply", "index-*.json")))
    reply = os.path.dirname(replies[-1])
    index = json.load(open(replies[-1]))
    codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
    model = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        target = json.load(open(os.path.join(reply, entry["jsonFile"])))
        sources = {os.path.normpath(s["path"]) for s in target.get("sources", [])}
        deps = {d["id"].split("::")[0] for d in target.get("dependencies", [])}
        targets[entry["name"]] = (sources, deps)
    return targets


def folder_libraries(targets):
    """Maps each folder under src/ (relative to src/) to the library it belongs to."""
    counts = collections.defaultdict(collections.Counter)
    for name, (sources, _) in targets.items():
        if not name.startswith("penumbrix_"):
            continue
        for path in sources:
            if path.startswith("src" + os.sep):
                counts[os.path.dirname(path)[4:]][name] += 1
    owners = {}
    for folder, counter in counts.items():
        named = ["penumbrix_" + folder.replace(os.sep, "_"), "penumbrix_" + os.path.basename(folder)]
        owner = next((n for n in named if n in counter), None)
        owners[folder] = owner or counter.most_common(1)[0][0]
    # A folder without sources of its own (a subfolder of a library) belongs to its parent's.
    for folder in sorted({os.path.dirname(f) for f in owners if os.sep in f}):
        owners.setdefault(folder, None)
    return owners


def owner_of(folder, owners):
    while folder:
        if owners.get(folder):
            return owners[folder]
        folder = os.path.dirname(folder)
    return None


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
    targets = load_codemodel(build)
    owners = folder_libraries(targets)
    faults = 0
    for dirpath, _, files in sorted(os.walk(os.path.join(ROOT, "src"))):
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, file)
            rel = os.path.relpath(path, ROOT)
            library = owner_of(os.path.dirname(rel)[4:], owners)
            if library is None:
                continue
            allowed = {library} | targets[library][1]
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or "/" not in match.group(1):
                        continue
                    included = os.path.normpath(match.group(1))
                    target = owner_of(os.path.dirname(included), owners)
                    if target is None or target in allowed:
                        continue
                    print(f"{rel}:{number}: {library} includes \"{match.group(1)}\" of {target}, "
                          f"which it does not link")
                    faults += 1
    if faults:
        print(f"check-includes: {faults} include(s) point to libraries that are not linked")
        return 1
    print("check-includes: every include in src/ points to a linked library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
