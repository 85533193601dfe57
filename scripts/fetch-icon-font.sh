#!/usr/bin/env bash
# Fetches the ImGui backend's icon font, Font Awesome 6 Free Solid 6.1.1, from
# npm into the folder the build reads (.deps/ of the tree, or $BMQAC_DEPS_CACHE),
# checked by size and checksum. Only the font and its licence are kept; no
# node_modules. scripts/deps.sh runs this; the build itself never fetches.
set -euo pipefail
cd "$(dirname "$0")/.."
cache="${BMQAC_DEPS_CACHE:-$PWD/.deps}"
dest="$cache/fontawesome-free-6.1.1"
font="$dest/fa-solid-900.ttf"
size=388460
sha256=03f2986c0824c68bdaf1e16947352f5fe417d03741806097fa9ea7131fe3a019

good() {
  [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$size" ] && echo "$sha256  $1" | sha256sum -c --quiet - >/dev/null 2>&1
}

if good "$font"; then exit 0; fi
command -v npm >/dev/null || { echo "fetch-icon-font: npm is missing (scripts/deps.sh installs it)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @fortawesome/fontawesome-free@6.1.1 >/dev/null)
tar -xzf "$work"/fortawesome-fontawesome-free-6.1.1.tgz -C "$work" package/webfonts/fa-solid-900.ttf package/LICENSE.txt
if ! good "$work/package/webfonts/fa-solid-900.ttf"; then
  echo "fetch-icon-font: the npm package's fa-solid-900.ttf is not the expected file (size $size, sha256 $sha256)" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$work/package/LICENSE.txt" "$dest/LICENSE.txt"
cp "$work/package/webfonts/fa-solid-900.ttf" "$font.tmp"
mv "$font.tmp" "$font"
echo "fetch-icon-font: $font"
