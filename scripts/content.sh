#!/usr/bin/env bash
# Builds the demo content from content/ into a data folder: build-dir data-dir.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
data=$2
# The grab folder takes the pictures of keypad 8.
mkdir -p "$data" "$data/grab"
# The sources become the engine's formats; every other file is copied as it stands.
"$build/tolvar-content" "$root/content" "$data"
# Every script source is compiled in place; the game reads compiled scripts.
if [ -x "$build/tolvar-script" ]; then
  find "$data" -name '*.qsc' -print0 | while IFS= read -r -d '' f; do
    "$build/tolvar-script" compile "$f"
  done
fi
