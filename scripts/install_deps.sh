#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with, skipping
# those already present. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config        # compiler and build
  ninja-build                      # the generator of the CMake presets
  lld                              # the linker of the run, test and sanitizer build trees
  libopencv-dev                    # images and windows
  libzip-dev                       # the virtual camera's log archive
  nlohmann-json3-dev               # the virtual camera's scenario files, recordings' JSON messages
  libzstd-dev                      # recordings: zstd-compressed MCAP chunks
  liblz4-dev                       # recordings: lz4-compressed MCAP chunks
  libdeflate-dev                   # recordings: fast CRC-32 of MCAP chunks
  libgtest-dev libgmock-dev        # unit and end-to-end tests
  libbenchmark-dev                 # benchmarks
  xvfb xauth x11-utils             # the smoke test with real windows (xwininfo lists them)
  unzip                            # checks the log archive in tests
  clang libclang-rt-14-dev         # libFuzzer and its sanitizers (./test.sh --full)
  libboost1.74-dev                 # camera_viewer's HTTP and WebSocket server (Boost.Beast, header-only)
  zlib1g-dev                       # camera_viewer's lossless depth stream
  nodejs                           # camera_viewer's page (npm ci of three.js) and its browser tests
  chromium                         # the browser of camera_viewer's tests (headless)
  clang-format                     # the format and check-format targets (14, the .clang-format's version)
  python3 python3-dev pybind11-dev # the tqcamera Python package (pybind11 extension)
  python3-numpy                    # tqcamera's arrays
  python3-setuptools python3-wheel python3-venv  # pip install ./python, offline, into a venv
  python3-pytest mypy              # tqcamera's tests, stubtest, mypy --strict of the samples
  python3-opencv                   # the Python samples' windows and snapshots
  python3-open3d pcl-tools         # the PCD interop test (readers we did not write)
  systemd                          # systemd-analyze verify checks the service files (packaging/systemd)
)
# npm ships with Debian's nodejs in a package of its own; a node installed
# another way brings its own npm.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
