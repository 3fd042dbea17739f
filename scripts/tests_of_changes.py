#!/usr/bin/env python3
"""Usage: scripts/tests_of_changes.py <build dir> <stamp file> [ctest options...]

Prints a CTest name pattern (for -R and -E) of the tests that exercise what
the last build changed: every test whose program (the test executable) was
linked after the stamp file was touched, and every test in the folder of a
program in <build dir>/bin linked after it (tests/unit/<program>,
tests/e2e/<program>). ./test.sh runs these first, so a fault in the file just
edited shows within a minute, then the rest of the suite.

Prints nothing when there is no stamp, when nothing changed, or when the
change reaches most of the suite (a library every test links, a fresh build):
then one run of the whole suite is as quick.
"""
import json
import os
import re
import subprocess
import sys


def newer(path, than):
    try:
        return os.stat(path).st_mtime > than
    except OSError:
        return False


def main():
    build_dir, stamp = sys.argv[1], sys.argv[2]
    ctest_options = sys.argv[3:]
    try:
        since = os.stat(stamp).st_mtime
    except OSError:
        return 0

    bin_dir = os.path.join(build_dir, "bin")
    programs = set()
    if os.path.isdir(bin_dir):
        programs = {name for name in os.listdir(bin_dir) if newer(os.path.join(bin_dir, name), since)}

    listing = subprocess.run(
        ["ctest", "--test-dir", build_dir, "--show-only=json-v1", *ctest_options],
        check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout)["tests"]

    first = []
    for test in tests:
        command = test.get("command") or [""]
        folder = ""
        for prop in test.get("properties", []):
            if prop["name"] == "WORKING_DIRECTORY":
                folder = os.path.basename(prop["value"])
        if newer(command[0], since) or folder in programs:
            first.append(test["name"])

    if not first or len(first) * 2 > len(tests):
        return 0
    print("^(" + "|".join(re.escape(name) for name in first) + ")$")
    return 0


if __name__ == "__main__":
    sys.exit(main())
