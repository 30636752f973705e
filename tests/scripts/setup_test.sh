#!/usr/bin/env bash
# scripts/setup in a folder of its own, with stand-ins for dpkg-query, apt-get, sudo, node and npm first on
# PATH: it installs a package folder's npm packages only when they are missing or were made from another
# lock file or Node version, and asks apt-get only for the Debian packages that are missing.
set -u
source_dir=$1
failures=0
checks=0
check() {  # name, expected, actual
  checks=$((checks + 1))
  if [ "$2" != "$3" ]; then printf 'FAIL %s:\n  expected [%s]\n  got      [%s]\n' "$1" "$2" "$3"; failures=$((failures + 1)); fi
}

root=$(mktemp -d); trap 'rm -rf "$root"' EXIT
mkdir -p "$root/repo/scripts" "$root/bin"
cp "$source_dir/scripts/setup" "$root/repo/scripts/setup"
log=$root/calls
stub() {  # name, body
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$root/bin/$1"
  chmod +x "$root/bin/$1"
}
# Every package asked about is installed, except those named in STUB_MISSING.
stub dpkg-query 'for p in "$@"; do
  case $p in -*) continue;; esac
  case " ${STUB_MISSING:-} " in *" $p "*) echo "$p deinstall ok config-files";; *) echo "$p install ok installed";; esac
done'
stub apt-get 'echo "apt-get $*" >>"'"$log"'"'
stub sudo 'exec "$@"'
stub node 'echo "${STUB_NODE_VERSION:-v20.1.0}"'
# As `npm ci`: node_modules made anew; a failed install leaves it half made.
stub npm 'echo "npm ${PWD##*/} $*" >>"'"$log"'"
rm -rf node_modules && mkdir node_modules
[ -z "${STUB_NPM_FAILS:-}" ]'
for dir in web standin-engine e2e; do
  mkdir "$root/repo/$dir"
  echo "{\"name\": \"$dir\"}" >"$root/repo/$dir/package-lock.json"
done

# Runs setup with the given environment; answers the calls it made, one per line, in order.
run_setup() {
  : >"$log"
  env PATH="$root/bin:$PATH" "$@" "$root/repo/scripts/setup" >/dev/null 2>&1
  echo "exit $?"
  cat "$log"
}
npm_ci() { for dir in "$@"; do echo "npm $dir ci --no-audit --no-fund --loglevel=error"; done; }

check "a fresh clone installs every folder" "exit 0
$(npm_ci web standin-engine e2e)" "$(run_setup)"
check "nothing changed: nothing installs" "exit 0" "$(run_setup)"

echo '{"name": "web", "lockfileVersion": 3}' >"$root/repo/web/package-lock.json"
check "a changed lock file installs its folder again" "exit 0
$(npm_ci web)" "$(run_setup)"
check "once installed, it stays" "exit 0" "$(run_setup)"

rm -rf "$root/repo/standin-engine/node_modules"
check "a missing node_modules installs, its stamp unchanged" "exit 0
$(npm_ci standin-engine)" "$(run_setup)"

check "another Node version installs every folder" "exit 0
$(npm_ci web standin-engine e2e)" "$(run_setup STUB_NODE_VERSION=v22.0.0)"

# The install fails half way, its lock file unchanged: the stamp of the install before must not skip it.
rm -rf "$root/repo/e2e/node_modules"
check "a failed install stops setup" "exit 1
$(npm_ci e2e)" "$(run_setup STUB_NODE_VERSION=v22.0.0 STUB_NPM_FAILS=1)"
check "and installs again on the next run" "exit 0
$(npm_ci e2e)" "$(run_setup STUB_NODE_VERSION=v22.0.0)"

rm "$root/repo/web/package-lock.json"
check "a folder without a lock file installs nothing" "exit 0" "$(run_setup STUB_NODE_VERSION=v22.0.0)"

check "apt-get installs only the missing packages" "exit 0
apt-get update -q
apt-get install -y -q --no-install-recommends tmux xvfb" \
  "$(run_setup STUB_NODE_VERSION=v22.0.0 STUB_MISSING='xvfb tmux')"

echo "$((checks - failures)) passed, $failures failed"
[ $failures -eq 0 ]
