#!/usr/bin/env bash
# Builds the demo content into a fresh data folder and checks the demo mission's level tree.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
bash "$root/scripts/content.sh" "$build" "$data"
test -f "$data/missions/demo/objects.qvm"
# The mission's two model packs, with their containers.
for pack in common demo; do
  for f in "$pack.mtp" "textures/$pack.res" "models/$pack.res"; do test -f "$data/missions/demo/$f"; done
done
got=$("$build/tolvar-script" level "$data/missions/demo/objects.qvm")
want=$(cat "$root/tests/content/demo_level.txt")
if [ "$got" != "$want" ]; then
  echo "demo level tree differs:"; diff <(echo "$want") <(echo "$got"); exit 1
fi
echo "demo level: 1 passed, 0 failed"
