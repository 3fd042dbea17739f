"""Builds the _tqcamera extension for `pip install --no-build-isolation ./python`.

The camera library comes from the folder named by the environment variable
TQ_CAMERA_SDK_DIR, laid out as a maker's SDK is (and as `cmake --install`
installs the virtual camera): include/TqCameraApi.h and lib/libTqCameraApi.so.
The extension links the library by name with that lib folder as its RUNPATH,
as the programs do, so LD_LIBRARY_PATH still chooses another library at run
time. Needs only Debian's packages: python3-dev, pybind11-dev, python3-numpy,
python3-setuptools, python3-wheel.
"""

from __future__ import annotations

import os
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def camera_sdk() -> Path:
    folder = os.environ.get("TQ_CAMERA_SDK_DIR", "")
    if not folder:
        sys.exit("tqcamera: set TQ_CAMERA_SDK_DIR to the folder that holds include/TqCameraApi.h "
                 "and lib/libTqCameraApi.so (a maker's SDK, or the prefix that "
                 "`cmake --install build --component camera_api --prefix <folder>` filled)")
    sdk = Path(folder).resolve()
    for needed in (sdk / "include" / "TqCameraApi.h", sdk / "lib" / "libTqCameraApi.so"):
        if not needed.is_file():
            sys.exit(f"tqcamera: TQ_CAMERA_SDK_DIR={folder} lacks {needed}")
    return sdk


class single_unit_build_ext(build_ext):
    """Compiles the extension's sources as one translation unit, so that
    pybind11's headers are read once: a third of the compile time of one
    unit per file (scripts/configure_build.sh gives the CMake build the same
    with a unity build)."""

    def build_extension(self, ext: Extension) -> None:
        unit = Path(self.build_temp) / "tqcamera_all.cpp"
        unit.parent.mkdir(parents=True, exist_ok=True)
        unit.write_text("".join(f'#include "{HERE / source}"\n' for source in ext.sources))
        ext.sources = [str(unit)]
        super().build_extension(ext)


sdk = camera_sdk()
setup(
    ext_modules=[
        Extension(
            "tqcamera._tqcamera",
            sources=sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp")),
            include_dirs=[str(sdk / "include")],
            library_dirs=[str(sdk / "lib")],
            libraries=["TqCameraApi"],
            # RUNPATH, not RPATH: LD_LIBRARY_PATH comes first.
            runtime_library_dirs=[str(sdk / "lib")],
            extra_compile_args=["-std=c++20", "-fvisibility=hidden"],
            extra_link_args=["-Wl,--enable-new-dtags"],
            language="c++",
        )
    ],
    cmdclass={"build_ext": single_unit_build_ext},
)
