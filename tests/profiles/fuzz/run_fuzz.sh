#!/bin/bash
# Fuzzes the catalog reader with libFuzzer (clang) for a while.
#   tests/profiles/fuzz/run_fuzz.sh [SECONDS] [BUILD_DIR]
# Seeds: the shipped catalog and cut or damaged copies of it.  Prints
# libFuzzer's figures; exits non-zero when it found a crash, a hang or a
# broken promise (the input is left in BUILD_DIR/fuzz/).
set -euo pipefail
seconds=${1:-300}
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=${2:-$src/build-fuzz}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFFW_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j2 format_reader_fuzz

work=$build/fuzz
mkdir -p "$work/corpus" "$work/seeds"
catalog=$src/data/format.dat
cp "$catalog" "$work/seeds/full.dat"
head -c 2000 "$catalog" > "$work/seeds/cut.dat"
sed 's/<Width>640</<Width>6x0</' "$catalog" > "$work/seeds/badint.dat"
tr -d '\r' < "$catalog" > "$work/seeds/lf.dat"
head -n 40 "$catalog" | sed 's/category="1"/category="7"/' > "$work/seeds/one.dat"
echo '</Product>' >> "$work/seeds/one.dat"

cd "$work"
# -timeout catches hangs (no input may take 10 s); -rss_limit_mb memory blow-ups.
./format_reader_fuzz corpus seeds -dict="$src/tests/profiles/fuzz/format_reader.dict" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 2>&1 | tee "$work/last_run.log" | grep -E "^(#[0-9]+ *(DONE|INITED)|stat::|Done|==[0-9]+==ERROR|SUMMARY)"
exit "${PIPESTATUS[0]}"
