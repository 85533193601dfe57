#!/usr/bin/env bash
# Builds and runs every test: the whole suite in the default build, the tests
# labelled asan under ASan+UBSan and those labelled tsan under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/build/.ccache}"
run_ctest() {
  # GL tests need a display; Xvfb gives one everywhere. -noreset: by default
  # the server resets whenever its last client leaves, and a test opening its
  # next window during that reset is refused the display.
  if [ -z "${DISPLAY:-}" ]; then xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest "$@"; else ctest "$@"; fi
}
scripts/build.sh default
run_ctest --preset default
for preset in asan tsan; do
  scripts/build.sh "$preset"
  run_ctest --preset "$preset" -L "^${preset}\$" --no-tests=ignore
done
