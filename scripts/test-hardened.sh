#!/usr/bin/env bash
# The checks that need instrumented builds or another compiler, each in a build folder of its own:
#   asan   unit and API tests of a g++ build under AddressSanitizer and UndefinedBehaviorSanitizer
#   clang  a clang build of everything (sanitizers and fuzz hooks on), its unit tests
#   fuzz   every libFuzzer target in tests/fuzz for FUZZ_SECONDS each (default 15)
# With no step named all three run. A long fuzz run: FUZZ_SECONDS=600 bash scripts/test-hardened.sh fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan clang fuzz)
fuzz_seconds="${FUZZ_SECONDS:-15}"
jobs="$(nproc)"

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Leaks are checked in the unit tests; the program itself is ended by signals in the API tests.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A failed allocation must reach the program, whose own answer to it is under test.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1"

configure() {  # folder, compiler, extra flags, further cmake arguments
  local folder="$1" compiler="$2" flags="$3"
  shift 3
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_CXX_FLAGS="-O1 -g $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >/dev/null
}

step_asan() {
  echo "== g++ with AddressSanitizer and UndefinedBehaviorSanitizer: unit and API tests"
  configure build-asan g++ "$sanitize"
  cmake --build build-asan -j "$jobs" --target korvanta unit_tests
  (cd build-asan && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1" ctest --output-on-failure -j "$jobs" -E '^(api|ui)\.')
  (cd build-asan && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure -j "$jobs" -R '^api\.')
}

build_clang() {  # targets
  configure build-clang clang++ "$sanitize -fsanitize=fuzzer-no-link" -DKORVANTA_FUZZ=ON
  cmake --build build-clang -j "$jobs" --target "$@"
}

step_clang() {
  echo "== clang build of everything, unit tests under the sanitizers"
  build_clang all
  (cd build-clang && ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1" ctest --output-on-failure -j "$jobs" -E '^(api|ui)\.')
}

step_fuzz() {
  echo "== fuzz targets, ${fuzz_seconds} s each"
  local targets=()
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
  build_clang "${targets[@]}"
  mkdir -p build-clang/fuzz-artifacts
  local failed=()
  for target in "${targets[@]}"; do
    local name="${target#fuzz_}"
    local corpus="build-clang/fuzz-corpus/$name"
    local inputs=("$corpus")
    mkdir -p "$corpus"
    [ -d "tests/fuzz/seeds/$name" ] && inputs+=("tests/fuzz/seeds/$name")
    local options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix="build-clang/fuzz-artifacts/$name-")
    [ -f "tests/fuzz/$name.dict" ] && options+=(-dict="tests/fuzz/$name.dict")
    echo "-- $target"
    if ! ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=1" "build-clang/tests/fuzz/$target" "${options[@]}" "${inputs[@]}" \
        >"build-clang/fuzz-artifacts/$name.log" 2>&1; then
      tail -n 60 "build-clang/fuzz-artifacts/$name.log"
      failed+=("$target")
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov: .* ft: ' "build-clang/fuzz-artifacts/$name.log" | tail -n 3
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets that failed: ${failed[*]} (inputs in build-clang/fuzz-artifacts/)"
    return 1
  fi
}

for step in "${steps[@]}"; do
  case "$step" in
    asan) step_asan ;;
    clang) step_clang ;;
    fuzz) step_fuzz ;;
    *) echo "Unknown step: $step (asan, clang, fuzz)" >&2; exit 2 ;;
  esac
done
