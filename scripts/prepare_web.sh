#!/usr/bin/env bash
# Installs the npm packages of camera_viewer's page (three.js) and of its
# browser tests (puppeteer-core, pointed at Debian's chromium) exactly as their
# committed package-lock.json files pin them. Runs npm only when a lock file is
# newer than what was installed from it; the browser itself is never downloaded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for folder in tools/camera_viewer/web tests/e2e/camera_viewer; do
  dir=$root/$folder
  stamp=$dir/node_modules/.package-lock.json
  if [ -f "$stamp" ] && [ "$stamp" -nt "$dir/package-lock.json" ]; then
    continue
  fi
  echo "npm ci in $folder"
  PUPPETEER_SKIP_DOWNLOAD=1 "$root/scripts/npm_ci.sh" "$dir"
done
