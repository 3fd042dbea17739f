#!/usr/bin/env bash
# The service files of packaging/systemd, as systemd reads them: every line
# accepted by `systemd-analyze verify` (which prints a warning and still
# exits 0 for a setting it ignores, so any output fails here), the settings a
# robot relies on present, and each ExecStart's options accepted by the built
# program. The units name the installed programs (/usr/local/bin); the copies
# verified here name the built ones instead, the one change made.
# Usage: systemd_units.sh <packaging/systemd> <build bin dir> <scratch dir>
set -euo pipefail
units=$1 bin=$(cd "$2" && pwd) work=$3
rm -rf "$work" && mkdir -p "$work"
failed=0

verify() {  # verify <unit file>: no output, status 0
  local output
  if ! output=$(cd "$(dirname "$1")" && systemd-analyze verify "$(basename "$1")" 2>&1) || [ -n "$output" ]; then
    echo "$output"
    return 1
  fi
}

for unit in camera-recorder.service camera-viewer.service; do
  [ -f "$units/$unit" ] || { echo "missing: $units/$unit"; failed=1; continue; }
  sed "s|/usr/local/bin/|$bin/|" "$units/$unit" >"$work/$unit"
  if ! verify "$work/$unit"; then
    echo "FAIL $unit: systemd-analyze verify"
    failed=1
  fi
  for setting in '^User=camera$' '^WorkingDirectory=/var/lib/' '^StateDirectory=' '^KillSignal=SIG(INT|TERM)$' \
                 '^Restart=on-failure$' '^LimitNOFILE=[0-9]+$' '^StandardInput=null$' '^WantedBy=multi-user.target$'; do
    grep -Eq "$setting" "$units/$unit" || { echo "FAIL $unit: no line matching $setting"; failed=1; }
  done
  # The program parses every option of its command line before --help.
  read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$work/$unit")"
  if ! "${command[@]}" --help >/dev/null 2>"$work/$unit.err"; then
    echo "FAIL $unit: its program refuses the options of ExecStart:"
    cat "$work/$unit.err"
    failed=1
  fi
done

# The check itself: a setting systemd ignores must fail it.
printf '[Service]\nExecStart=/bin/true\nKillSignal=SIGNOPE\n' >"$work/broken.service"
if verify "$work/broken.service" >/dev/null; then
  echo "FAIL: a unit with a bad KillSignal passed the check"
  failed=1
fi

[ $failed -eq 0 ] && echo "both units verified"
exit $failed
