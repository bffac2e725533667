#!/usr/bin/env bash
# Runs every benchmark program of an optimised build.
set -eu
build=${1:-build/release}
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmark programs built"
