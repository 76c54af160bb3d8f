#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz, writes the seed corpus, and
# runs each target for a fixed time: the first argument, else FUZZ_SECONDS,
# else 60 seconds. Fails on any crash, leak, sanitizer report or timeout, and
# prints the executions each target ran.
#   bash fuzz/ci.sh [seconds]
# Each run starts from the seeds and the kept regression cases, so that its
# length does not grow with what earlier runs found; FUZZ_KEEP_CORPUS=1 keeps
# the inputs found in build/fuzz/corpus and starts from them as well.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
build=build/fuzz
targets=(data_file index_file dbase_import)

# The clang to build with: clang and clang++ on the PATH, else the newest
# clang-N and clang++-N there.
cc="" cxx=""
if command -v clang >/dev/null && command -v clang++ >/dev/null; then
  cc=clang cxx=clang++
else
  best=0
  for c in $(compgen -c clang++- | sort -u); do
    v="${c#clang++-}"
    if [[ "$v" =~ ^[0-9]+$ ]] && [ "$v" -gt "$best" ] && command -v "clang-$v" >/dev/null; then
      best="$v" cc="clang-$v" cxx="clang++-$v"
    fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz/ci.sh: no clang on the PATH (clang++, or clang++-N): install clang (./dev install ci)" >&2
  exit 1
fi
# libFuzzer comes with clang's runtime libraries, which Debian packages apart.
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer -o "$probe/probe" "$probe/probe.cpp" >"$probe/log" 2>&1; then
  major="$("$cxx" -dumpversion)"
  echo "fuzz/ci.sh: $cxx cannot link a libFuzzer target: install clang's runtime libraries" \
    "(Debian: libclang-rt-${major%%.*}-dev):" >&2
  cat "$probe/log" >&2
  exit 1
fi

CC="$cc" CXX="$cxx" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_FUZZ=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR:BOOL="${ZR_WARNINGS_AS_ERRORS:-OFF}" \
  -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF -DZR_BUILD_TOOLS=OFF -DZR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target zr_make_seeds "${targets[@]/#/fuzz_}"

rm -rf "$build/seeds"
"$build/fuzz/zr_make_seeds" "$build/seeds"

# Leaks are looked for after every input; a report ends the run at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=0
summary=()
for t in "${targets[@]}"; do
  if [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ]; then
    corpus="$build/corpus/$t"
  else
    corpus="$build/run/$t"
    rm -rf "$corpus"
  fi
  artifacts="$build/artifacts/$t"
  log="$build/fuzz-$t.log"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  # New inputs go into the first directory; the seeds and the kept regression
  # cases are read as well.
  dirs=("$corpus" "$build/seeds/$t")
  [ -d "tests/fuzz_cases/$t" ] && dirs+=("tests/fuzz_cases/$t")
  rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$t: ${execs:-?} executions in ${seconds}s, exit $rc")
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "fuzz_$t failed (exit $rc); the end of $log:" >&2
    tail -n 60 "$log" >&2
    ls -l "$artifacts" >&2 || true
  fi
done

printf '%s\n' "${summary[@]}"
exit "$failed"
