#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each, on its own
# corpus directory (kept between runs), and prints what each one found.
set -u
build=$(cd "${1:-build/fuzz}" && pwd)   # absolute: some targets change directory
seconds=${2:-60}
status=0
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/findings/$name"
  echo "== $name ($seconds s)"
  "$f" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=25 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$name/" "$corpus" > "$build/findings/$name.log" 2>&1
  rc=$?
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/findings/$name.log"
  if [ $rc -ne 0 ]; then
    status=1
    echo "   found something: $build/findings/$name.log"
    grep -E "ERROR|SUMMARY|runtime error" "$build/findings/$name.log" | head -5
  fi
done
exit $status
