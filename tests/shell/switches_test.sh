#!/usr/bin/env bash
# The two switches of the real binary, as whole processes with no display.
set -u
app=$1
unset DISPLAY WAYLAND_DISPLAY
failures=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; failures=$((failures + 1)); fi
}

out=$("$app" --version extra 2>/dev/null); rc=$?
check "--version output" "vostrel 0.2.5" "$out"
check "--version exit" 0 $rc
check "--version one line" 1 "$("$app" --version | wc -l)"

# No daemon can be found: a fresh HOME with no engine on PATH.
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
err=$(HOME=$home VOSTREL_HOME=$home/.vostrel PATH=/usr/bin:/bin timeout 120 "$app" --headless-check 2>&1 >/dev/null); rc=$?
check "--headless-check exit without daemon" 1 $rc
[ -n "$err" ] || { echo "FAIL headless-check printed no failure"; failures=$((failures + 1)); }
case "$err" in *"vostrel daemon answered"*) echo "FAIL headless-check claimed an answer"; failures=$((failures + 1));; esac

# Anything but the exact switch starts the window; without a display that fails, and never prints a version.
for arg in --VERSION -v --version=1 " --version"; do
  out=$(timeout 20 "$app" "$arg" 2>/dev/null)
  check "not a switch: $arg" "" "$out"
done
out=$(timeout 20 "$app" other --version 2>/dev/null)
check "switch as second argument" "" "$out"

echo "$((11 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
