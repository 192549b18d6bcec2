#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time each.
set -euo pipefail
dir="$1"
seconds="${2:-15}"
shopt -s nullglob
found=0
for target in "$dir"/fuzz/*_fuzz; do
  found=1
  name="$(basename "$target")"
  corpus="$(mktemp -d)"
  seeds="$(dirname "$0")/../fuzz/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
