#!/usr/bin/env bash
# Installs the mimic editor page into html/ of a home folder: the page template, load.html, our
# script and style sheet from configurator/editor_page, fabric from its node_modules (the version
# pinned in configurator/editor_page/package-lock.json) and the palette shapes into html/assets.
# Shapes the engineer saved there from the page are left alone; nothing is fetched at run time.
#
#   scripts/build-editor-page.sh HOME_FOLDER
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAGE=$ROOT/configurator/editor_page
NM=$PAGE/node_modules

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 HOME_FOLDER (an existing folder)" >&2
  exit 2
fi
if [ ! -f "$NM/.package-lock.json" ] || [ "$PAGE/package-lock.json" -nt "$NM/.package-lock.json" ]; then
  echo "build-editor-page: $NM is missing or outdated; run scripts/install-deps.sh" >&2
  exit 1
fi

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
mkdir -p "$OUT/js" "$OUT/css" "$OUT/assets" "$OUT/licenses"
cp "$PAGE/index.html" "$PAGE/load.html" "$OUT/"
cp "$PAGE/js/editor.js" "$OUT/js/"
cp "$PAGE/css/editor.css" "$OUT/css/"
cp "$PAGE/assets/"*.svg "$OUT/assets/"
cp "$NM/fabric/dist/fabric.min.js" "$OUT/js/fabric.min.js"
cp "$NM/fabric/LICENSE" "$OUT/licenses/fabric.txt"

mkdir -p "$1/html"
cp -R "$OUT/." "$1/html/"
echo "build-editor-page: mimic editor page installed in $1/html"
