#!/usr/bin/env bash
# Time from starting `scripts/run` (or the app itself) until its main window is mapped, on a checkout
# that is already set up and built. Variants run alternately, each in a fresh HOME under one Xvfb:
#   after   this checkout's scripts/run
#   before  scripts/run of another commit (BEFORE_REV, default HEAD~1), run against this checkout
#   app     build/vostrel-desktop alone: the app's own start, the floor for both
# Usage: bench/run/second_run.sh [runs] [variant...]   (default: 5 runs of after, before and app)
set -euo pipefail
checkout=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"; fi
runs=${1:-5}; shift || true
variants=("$@"); ((${#variants[@]})) || variants=(after before app)

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# The earlier scripts, made to work on this checkout: only where they cd to and how they call each other change.
if [[ " ${variants[*]} " == *" before "* ]]; then
  mkdir -p "$work/before"
  for s in run setup build; do
    git -C "$checkout" show "${BEFORE_REV:-HEAD~1}:scripts/$s" |
      sed -e "s|^cd \"\$(dirname \"\$0\")/..\"|cd \"$checkout\"|" -e "s|^scripts/\(setup\|build\)$|$work/before/\1|" >"$work/before/$s"
    chmod +x "$work/before/$s"
  done
fi
command_of() {
  case $1 in
    after) echo "$checkout/scripts/run" ;;
    before) echo "$work/before/run" ;;
    app) echo "env PATH=$checkout/standin-engine/bin:$PATH WEBKIT_DISABLE_DMABUF_RENDERER=1 $checkout/build/vostrel-desktop" ;;
  esac
}

real_home=$HOME
one() {
  local home; home=$(mktemp -d "$work/home.XXXX")
  local start; start=$(date +%s%N)
  # npm and ccache keep their caches where they were; everything the app writes goes to the fresh home.
  HOME=$home npm_config_cache=$real_home/.npm CCACHE_DIR=${CCACHE_DIR:-$real_home/.cache/ccache} \
    setsid $(command_of "$1") >"$home/out.log" 2>&1 &
  local pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -q '"vostrel": (.* 1280x800'; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended before its window; see $home/out.log" >&2; cat "$home/out.log" >&2; exit 1; }
    sleep 0.02
  done
  local end; end=$(date +%s%N)
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  HOME=$home "$checkout/standin-engine/bin/vostrel" daemon stop >/dev/null 2>&1 || true
  echo $(((end - start) / 1000000))
}

declare -A times
for ((i = 0; i < runs; i++)); do
  for v in "${variants[@]}"; do times[$v]+="$(one "$v") "; done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${variants[@]}"; do
  sorted=$(tr ' ' '\n' <<<"${times[$v]}" | grep . | sort -n)
  n=$(wc -l <<<"$sorted")
  printf '%-7s ms to the window: min %s, median %s, max %s   (%s)\n' "$v" "$(head -1 <<<"$sorted")" \
    "$(sed -n "$(((n + 1) / 2))p" <<<"$sorted")" "$(tail -1 <<<"$sorted")" "${times[$v]% }"
done
