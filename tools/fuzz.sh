#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time each. Each target keeps
# its corpus in the build folder between runs (fuzz/corpus/<target>), seeded
# from the checked-in corpus under fuzz/seeds/<target>.
set -euo pipefail
dir="$1"
seconds="${2:-15}"
seeds_root="$(cd "$(dirname "$0")/.." && pwd)/fuzz/seeds"
shopt -s nullglob
found=0
failed=0
for target in "$dir"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  found=1
  name="$(basename "$target")"
  corpus="$dir/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$seeds_root/$name" ] && seeds=("$seeds_root/$name")
  echo "fuzzing $name for ${seconds}s"
  # New inputs go to the first folder, the kept corpus; the seeds are read only.
  if ! "$target" -max_total_time="$seconds" -len_control=0 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$dir/fuzz/$name-" "$corpus" "${seeds[@]}" 2>&1 | tail -n 3; then
    failed=1
  fi
done
if [ "$found" = 0 ]; then
  echo "no fuzz targets built in $dir/fuzz" >&2
  exit 1
fi
exit "$failed"
