#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time each, as many at once
# as there are cores. Each target keeps its corpus in the build folder between
# runs (fuzz/corpus/<target>), seeded from the checked-in corpus under
# fuzz/seeds/<target>.
set -euo pipefail
dir="$1"
seconds="${2:-15}"
seeds_root="$(cd "$(dirname "$0")/.." && pwd)/fuzz/seeds"
shopt -s nullglob

targets=()
for target in "$dir"/fuzz/*_fuzz; do
  [ -x "$target" ] && targets+=("$target")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built in $dir/fuzz" >&2
  exit 1
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

fuzz_one() {
  local target="$1" name corpus
  name="$(basename "$target")"
  corpus="$dir/fuzz/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$seeds_root/$name" ] && seeds=("$seeds_root/$name")
  # New inputs go to the first folder, the kept corpus; the seeds are read only.
  if "$target" -max_total_time="$seconds" -len_control=0 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$dir/fuzz/$name-" "$corpus" "${seeds[@]}" > "$logs/$name.log" 2>&1; then
    echo ok > "$logs/$name.status"
  else
    echo failed > "$logs/$name.status"
  fi
}

running=0
for target in "${targets[@]}"; do
  echo "fuzzing $(basename "$target") for ${seconds}s"
  fuzz_one "$target" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$(( running - 1 ))
  fi
done
wait

failed=0
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  status="$(cat "$logs/$name.status" 2>/dev/null || echo failed)"
  echo "== $name: $status"
  tail -n 3 "$logs/$name.log"
  [ "$status" = ok ] || failed=1
done
exit "$failed"
