#!/usr/bin/env bash
# The game's build at its real scale, run by hand (it takes most of an hour
# of CPU and several GB of memory per compiler process; CI does not run it).
#
# It writes an executable shaped like the supported game from the game's
# profile (bench/eegen/game_shaped_elf_main.cpp: code from 0x100000 to the
# profile's table end, a function at every bound address, reads of the data
# addresses, jump tables, an entry that calls functions across the code and
# then ends the run through a bound report stub), builds bmqac from it
# through the real game path (-DBMQAC_GAME_ELF with the real profile), and
# runs it. It prints:
#   - eegen's time on the executable and the size of its output;
#   - the compile time of the generated code on JOBS jobs (ccache off), the
#     command line of one generated unit (the flags the build uses), and the
#     peak memory of the largest single compiler process;
#   - whether bmqac loaded the executable ("ELF file loaded successfully")
#     and ran its entry to the exit call.
#
#   scripts/game-scale-build.sh            # JOBS=4, build dir build/game-scale
#   JOBS=8 BUILD_DIR=/tmp/gs scripts/game-scale-build.sh
#   PROFILE=other_profile.txt scripts/game-scale-build.sh   # another profile
#
# Check `free -g` first: each compiler process of the generated code needs
# about 2 GB; the script refuses to start with less than that per job
# available unless FORCE=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
build="${BUILD_DIR:-$root/build/game-scale}"
profile="${PROFILE:-$root/runtime/core/game_profile.txt}"
work="$build/game-shape"
elf="$work/GAME_SHAPED.ELF"
timing=/usr/bin/time
export CCACHE_DIR="${CCACHE_DIR:-$root/build/.ccache}"

for tool in cmake ninja xvfb-run "$timing"; do
  command -v "$tool" >/dev/null || { echo "game-scale-build: $tool is missing" >&2; exit 1; }
done

echo "== machine"
uptime
free -g
available_gb=$(awk '/MemAvailable/ {print int($2 / 1048576)}' /proc/meminfo)
if [ "$available_gb" -lt $((2 * jobs)) ] && [ "${FORCE:-0}" != 1 ]; then
  echo "game-scale-build: ${available_gb} GB available is less than 2 GB for each of $jobs jobs; lower JOBS or set FORCE=1" >&2
  exit 1
fi

echo "== tools and runtime (ccache on)"
mkdir -p "$work"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMQAC_GAME_ELF= >/dev/null
nice cmake --build "$build" -j "$jobs" --target game_shaped_elf eegen kiln_entry
"$build/bench/eegen/game_shaped_elf" "$profile" "$elf"

echo "== eegen"
rm -rf "$work/eegen-out"
"$timing" -f "eegen: %e s wall, %M KB peak" \
  "$build/tools/eegen/eegen" --elf "$elf" --bindings "$profile" --out "$work/eegen-out" >/dev/null
echo "output: $(find "$work/eegen-out" -type f | wc -l) files, $(du -sm "$work/eegen-out" | cut -f1) MiB"
grep -E '^(table|functions|host-functions) ' "$work/eegen-out/ee_manifest.txt"

echo "== the game build (-DBMQAC_GAME_ELF)"
cmake -S "$root" -B "$build" -G Ninja -DBMQAC_GAME_ELF="$elf" -DBMQAC_GAME_BINDINGS="$profile" >/dev/null
generated="runtime/core/bmqac_game_generated"
ninja -C "$build" "$generated/ee_manifest.txt" >/dev/null
echo "the build's command for one generated unit:"
ninja -C "$build" -t commands bmqac_game_generated | grep -m1 'ee_group_00\.cpp' || true
echo "the build's command for one huge unit:"
ninja -C "$build" -t commands bmqac_game_generated | grep -m1 'ee_huge_group_00\.cpp' || true
# The largest descendant's resident size is what GNU time reports for a
# process that only waits for its children: here one compiler process.
CCACHE_DISABLE=1 nice "$timing" -f "compile of the generated code on $jobs jobs: %e s wall, %M KB peak of one compiler process" \
  ninja -C "$build" -j "$jobs" bmqac_game_generated >/dev/null
nice cmake --build "$build" -j "$jobs" --target bmqac >/dev/null

echo "== run"
log="$work/run.log"
set +e
KILN_HIDDEN=1 KILN_MUTE=1 timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$build/runtime/core/bmqac" "$elf" >"$log" 2>&1
status=$?
set -e
grep -m1 -o 'ELF file loaded successfully[^L]*' "$log" || true
grep -m1 'Unimplemented PS2 stub called' "$log" || true
echo "bmqac exit status: $status"
if grep -q 'ELF file loaded successfully' "$log" && grep -q 'Unimplemented PS2 stub called: sceFsSemInit' "$log"; then
  echo "game-scale-build: bmqac loaded the executable and ran its entry to the exit call"
else
  echo "game-scale-build: the run did not reach the exit call; see $log" >&2
  exit 1
fi
