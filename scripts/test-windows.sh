#!/usr/bin/env bash
# The Windows build in CI: cross-compiles korvanta.exe and the unit tests into build-win/ with
# mingw-w64, then runs them under Wine: every unit test, and the black-box API test files that
# exercise the platform half (server, files, folders, drives, HTTPS, start-up), two at a time.
# Needs what scripts/install-deps.sh --tests installs; installs nothing itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-win"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvanta unit_tests test_stand_in

# A Wine prefix of our own, made once; no window, no debug output.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
# One server for all unit tests instead of one per program start; right after a fresh wineboot
# the server of the boot still runs and refuses the option, which is fine.
wineserver -p 60 2>/dev/null || true

# Unit tests that pin the Linux form of a path or the Linux half itself, each with the reason;
# tests/unit/platform/windows_test.cpp checks the Windows form of the same behaviour.
linux_only_units=(
  "SettingsTest.DefaultsLieBeneathTheDataRoot"                 # expects "/" between folder and name
  "SettingsTest.PathJoinAddsOneSeparator"                      # expects "/"; Windows joins with "\"
  "SettingsTest.ResolvePathJoinsOnlyRelativePaths"             # "/" paths; drive letters and UNC are tested apart
  "SettingsTest.LoadedPathsAreResolvedAndSavedAbsolute"        # "/" paths in the settings file
  "SettingsTest.SaveWritesTheWholeFileInItsFixedForm"          # "/" paths in the expected file text
  "SettingsTest.TokenSurvivesSaveAndLoadButNeverInTheClear"    # the Linux key file under XDG_CONFIG_HOME
  "SettingsTest.TokenThatCannotBeProtectedIsNeitherWrittenNorKept" # makes the Linux key folder unwritable
  "SettingsTest.TokenThatCannotBeUnprotectedLoadsAsNone"       # removes the Linux key file
  "StartupFallbackRoot.*"                                      # "/Korvanta"; the Windows form is tested apart
  "MigrationTest.FileStepTakesTheFirstCandidateAndKeepsTheRest" # compares "/" paths
  "CsvFileTest.ExportWritesTheFileBesideTheDatabase"           # compares a "/" path
  "FoldersTest.EntryInfoDoesNotFollowLinks"                    # symbolic links need a privilege on Windows
  "FoldersTest.ListingGivesFilesHiddenOnesTooButNoFolders"     # hidden means a leading dot on Linux only
  "FoldersTest.NoFolderIsMadeWhereDrivesAreMounted"            # /media and /mnt; a drive letter has no such folder
  "StoreTest.FollowFileReopensOnlyWhenTheFileIsGone"           # Windows cannot delete a database file while it is open
  "StoreTest.VanishedFileEmptiesCollectionAndDatabase"         # the same
  "StrbufAppendf.ZeroOrFailedExpansionAppendsNothing"          # a failing expansion of glibc's printf; MinGW's formats it
)
filter="-$(IFS=:; echo "${linux_only_units[*]}")"

status=0
echo "Unit tests under Wine:"
# The tests' temporary folders go to Wine's own temporary folder.
# With Xvfb installed they get an X server of their own, so the dialogs' tests can show a window.
screen=()
if command -v xvfb-run >/dev/null 2>&1; then screen=(xvfb-run -a -s "-nolisten tcp"); fi
if ! (cd "${TMPDIR:-/tmp}" && "${screen[@]}" wine "$build/unit_tests.exe" --gtest_brief=1 "--gtest_filter=$filter"); then
  status=1
fi

# Every API file runs under Wine; the cases Wine cannot show say so and skip themselves.
# lifecycle and window find their stand-in browsers through the prefix's registry
# (test_stand_in.exe, see tests/api/harness.mjs); durability kills fewer times under Wine,
# where every start takes seconds. The longest files come first, so the two lanes end together.
# Each file gets a copy of the prefix and so a wineserver of its own: Wine makes the sockets in
# the wineserver, and with one private loopback per file (unshare, as root) the files run side
# by side; without it they run one after the other.
api_files=(window lifecycle discogs durability server records backups migration hostile guard csv reports store-faults covers maintenance second_location)
export KORVANTA_BIN="$build/korvanta.exe"
wineserver -k 2>/dev/null || true
parallel=1
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then parallel=2; fi
echo "API tests under Wine: ${api_files[*]}"
run_api_file() {
  local file="$1" build="$2" parallel="$3"
  export WINEPREFIX="$build/prefix-$file"
  rm -rf "$WINEPREFIX" && cp -a "$build/wineprefix" "$WINEPREFIX"
  # A file that hangs under Wine fails after 5 minutes instead of holding the whole run.
  local command="timeout 300 node --test --test-reporter=spec tests/api/$file.test.mjs"
  if [ "$parallel" -gt 1 ]; then
    unshare -n sh -c "ip link set lo up && $command" >"$build/api-$file.log" 2>&1
  else
    sh -c "$command" >"$build/api-$file.log" 2>&1
  fi
  local result=$?
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  if [ $result -ne 0 ]; then
    # The log names each failed case and its assertion; CI shows only what is printed here.
    echo "FAILED under Wine: tests/api/$file.test.mjs (rc $result; the end of build-win/api-$file.log follows)"
    tail -n 80 "$build/api-$file.log"
  fi
  return $result
}
export -f run_api_file
printf '%s\n' "${api_files[@]}" | xargs -P "$parallel" -I{} bash -c 'run_api_file "$@"' _ {} "$build" "$parallel" || status=1
exit $status
