"""Rule 5: `pip install --no-build-isolation ./python` into a fresh venv of
Debian's /usr/bin/python3 with the system's site packages works offline,
against the camera library installed by `cmake --install`; the installed
package finds the library through its RUNPATH, LD_LIBRARY_PATH still comes
first, and the stubs are installed with it."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

from conftest import BUILD_DIR, SOURCE_DIR, child_env, small_camera, write_scenario

FIRST_FRAME = """
import tqcamera
with tqcamera.open() as camera:
    camera.start()
    frame = camera.get_frame()
    print(tqcamera.__file__)
    print(frame.depth.shape)
for line in open("/proc/self/maps"):
    if "libTqCameraApi.so" in line:
        print(line.split()[-1])
        break
"""


def run(args: list[str], env: dict[str, str], cwd: Path, timeout: float = 300) -> str:
    done = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"{args}: {done.stdout}\n{done.stderr}"
    return done.stdout


def test_pip_installs_the_package_offline_against_an_installed_library(tmp_path: Path) -> None:
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", str(BUILD_DIR), "--component", "camera_api", "--prefix", str(prefix)],
        dict(os.environ), tmp_path)
    venv = tmp_path / "venv"
    run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], dict(os.environ),
        tmp_path)
    # The source folder as a user has it, without what a build left in it.
    shutil.copytree(SOURCE_DIR / "python", tmp_path / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VCAM_", "PIP_"))}
    env.update(TQ_CAMERA_SDK_DIR=str(prefix), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               # A quick compile: this checks the install, not the code's speed.
               CFLAGS="-O0 -g0")
    run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "./python"], env, tmp_path)

    installed = run([str(venv / "bin" / "python"), "-c", "import tqcamera, os; "
                     "print(os.path.dirname(tqcamera.__file__))"], child_env({"PYTHONPATH": ""}),
                    tmp_path).strip()
    package = Path(installed)
    assert package.is_relative_to(venv)
    assert {"py.typed", "_tqcamera.pyi", "__init__.py"} <= {p.name for p in package.iterdir()}
    (extension,) = package.glob("_tqcamera*.so")
    dynamic = run(["readelf", "-d", str(extension)], dict(os.environ), tmp_path)
    assert f"Library runpath: [{prefix / 'lib'}]" in dynamic
    assert "(RPATH)" not in dynamic and "[libTqCameraApi.so]" in dynamic

    scenario = write_scenario(tmp_path, {"cameras": [small_camera()]})
    env = child_env({"PYTHONPATH": "", "VCAM_SCENARIO": str(scenario)})
    lines = run([str(venv / "bin" / "python"), "-c", FIRST_FRAME], env, tmp_path).splitlines()
    assert lines[0].startswith(str(venv)) and lines[1] == "(24, 32)"
    assert lines[2] == str(prefix / "lib" / "libTqCameraApi.so")
    # LD_LIBRARY_PATH chooses another library, as a maker's would be chosen.
    env["LD_LIBRARY_PATH"] = str(BUILD_DIR / "lib")
    lines = run([str(venv / "bin" / "python"), "-c", FIRST_FRAME], env, tmp_path).splitlines()
    assert lines[2] == str(BUILD_DIR / "lib" / "libTqCameraApi.so")
