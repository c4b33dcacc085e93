#!/usr/bin/env bash
# Renders the README's picture: the built-in sample fitted with 6 segments, as
# SVG, and as PNG through headless chromium. Run after a linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
build/linux/refhost/refhost fit --segments 6 --svg docs/sample.svg
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
width=$(sed -n 's/.*<svg [^>]*width="\([0-9.]*\)".*/\1/p' docs/sample.svg | head -1)
height=$(sed -n 's/.*<svg [^>]*height="\([0-9.]*\)".*/\1/p' docs/sample.svg | head -1)
chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars \
  --window-size="${width%.*},${height%.*}" --screenshot="$PWD/docs/sample.png" "file://$PWD/docs/sample.svg" 2>/dev/null
