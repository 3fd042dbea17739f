#!/usr/bin/env bash
# Usage: scripts/npm_ci.sh <folder>
# Installs the npm packages of <folder> exactly as its committed
# package-lock.json pins them (npm checks every package against the lock
# file's hash), with no install scripts run. Packages already in npm's cache
# are taken from it without asking the registry again; a failed download (a
# connection reset by the network) is tried again, three times in all.
set -uo pipefail
cd "$1" || exit 1
for attempt in 1 2 3; do
  npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error && exit 0
  [ "$attempt" -lt 3 ] || break
  echo "npm ci in $1 failed (attempt $attempt of 3); trying again in $((attempt * 5)) s" >&2
  sleep $((attempt * 5))
done
exit 1
