#!/usr/bin/env bash
# Builds the default preset and runs the main job: for now, the bundled guest
# program tests/guest/hello is loaded through the runtime's ELF loader into
# guest memory, and the loader's report is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
exec build/default/tools/guestload/guestload build/default/tests/guest/guest_hello.elf "$@"
