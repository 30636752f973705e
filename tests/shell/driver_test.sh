#!/usr/bin/env bash
# The driver's line protocol: answers by call id, unknown names, page-load and exit pseudo-calls.
set -u
driver=$1
failures=0
expect() {  # description, pattern, output
  if ! grep -qF -- "$2" <<<"$3"; then echo "FAIL $1: no [$2] in:"; echo "$3"; failures=$((failures + 1)); fi
}
out=$(printf '%s\n' \
  '{"call":1,"cmd":"set_inbox_count","args":{"count":3}}' \
  '{"call":2,"cmd":"nope","args":{}}' \
  'not json' \
  '{"call":3,"cmd":"__page_load"}' \
  '{"call":4,"cmd":"plugin:window|close","args":{}}' \
  '{"call":5,"cmd":"plugin:notification|notify","args":{"title":"t","body":"<b>"}}' \
  '{"call":6,"cmd":"app_update_status"}' | "$driver")
rc=$?
expect "answer" '{"call":1,"ok":null}' "$out"
expect "tray" '{"tray":{"title":"3","tooltip":"vostrel: 3 items need you"}}' "$out"
expect "unknown" '{"call":2,"err":"Command nope not found"}' "$out"
expect "malformed" '"err":"malformed call' "$out"
expect "page load" '{"call":3,"ok":null}' "$out"
expect "refused" '{"call":4,"err":"plugin:window|close not allowed' "$out"
expect "notification" '{"notification":{"title":"t","body":"<b>"}}' "$out"
expect "status" '{"call":6,"ok":{"version":"0.2.5"' "$out"
[ $rc -eq 0 ] || { echo "FAIL exit code $rc"; failures=$((failures + 1)); }
out=$(printf '%s\n' '{"call":1,"cmd":"__exit"}' '{"call":2,"cmd":"app_update_status"}' | "$driver"); rc=$?
expect "exit answers" '{"call":1,"ok":null}' "$out"
grep -q '"call":2' <<<"$out" && { echo "FAIL a call after __exit ran"; failures=$((failures + 1)); }
echo "$((10 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
