#!/usr/bin/env bash
# Builds bmqac (default preset) and runs it on the bundled demo, a guest
# program of our own (demo/demo.c) translated by eegen, with the demo's disc
# image: it prints a message read from the disc, and in its window (a menu
# strip above the picture area) it shows the picture it draws through VIF1 DMA and the GS (a Gouraud strip
# transformed and kicked by a VU1 microprogram, and a textured sprite), its threads wait for vertical blanks on the EE
# kernel, the background changes colour every second of guest time, a short
# movie from its disc plays with its sound, and after ten seconds the demo
# ends the run. Without a display the window opens under Xvfb.
# Further arguments go to bmqac after the disc image.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -G Ninja >/dev/null
cmake --build --preset default -j "$(nproc)" --target bmqac
program=build/default/runtime/core/bmqac
demo=build/default/demo/bmqac_demo.elf
disc=build/default/demo/bmqac_demo.iso
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$demo" "$disc" "$@"
fi
exec "$program" "$demo" "$disc" "$@"
