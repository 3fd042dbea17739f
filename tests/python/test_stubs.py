"""Rule 4: the stubs shipped with the package describe the built extension
(mypy's stubtest), and the samples pass mypy --strict against them."""

from __future__ import annotations

import os
import subprocess

from conftest import BUILD_DIR, PYTHON, SAMPLES_DIR, SOURCE_DIR

CONFIG = SOURCE_DIR / "python" / "pyproject.toml"


def run(args: list[str]) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MYPYPATH=str(BUILD_DIR / "python"), PYTHONPATH=str(BUILD_DIR / "python"))
    return subprocess.run(args, cwd=BUILD_DIR / "python", env=env, capture_output=True, text=True,
                          timeout=120)


def test_stubs_match_the_built_extension() -> None:
    done = run([PYTHON, "-m", "mypy.stubtest", "tqcamera", "--mypy-config-file", str(CONFIG),
                "--allowlist", str(SOURCE_DIR / "tests" / "python" / "stubtest_allowlist.txt")])
    assert done.returncode == 0, done.stdout + done.stderr


def test_samples_pass_mypy_strict() -> None:
    samples = sorted(str(p) for p in SAMPLES_DIR.glob("*.py"))
    assert len(samples) == 4
    done = run([PYTHON, "-m", "mypy", "--strict", "--config-file", str(CONFIG),
                "--cache-dir", str(BUILD_DIR / "python" / "mypy_cache"), *samples])
    assert done.returncode == 0, done.stdout + done.stderr
