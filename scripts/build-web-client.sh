#!/usr/bin/env bash
# Assembles the operators' web client into web_main/ of a home folder: our scripts from
# web/client/src and the libraries from web/client/node_modules, at the paths that the server's
# pages name (js/jquery.js, css/jquery-ui.css, ...). The libraries come from `npm ci` with the
# versions pinned in web/client/package-lock.json; nothing is fetched when the pages run.
#
#   scripts/build-web-client.sh HOME_FOLDER
#
# node_modules comes from scripts/install-deps.sh; missing or older than the lock file, it is an
# error here (the build and the tests never reach the network). Files of web_main/ that are not
# ours (user pages, pictures) are left alone; jquery-ui-user1.css is written only when missing,
# since it is the engineer's own theme.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLIENT=$ROOT/web/client
NM=$CLIENT/node_modules

if [ $# -ne 1 ]; then
  echo "usage: $0 HOME_FOLDER" >&2
  exit 2
fi
TARGET=$1
if [ ! -d "$TARGET" ]; then
  echo "build-web-client: $TARGET is not a folder" >&2
  exit 2
fi

if [ ! -f "$NM/.package-lock.json" ] || [ "$CLIENT/package-lock.json" -nt "$NM/.package-lock.json" ]; then
  echo "build-web-client: $NM is missing or outdated; run scripts/install-deps.sh" >&2
  exit 1
fi

# Source map references are dropped: the maps are not installed (the server does not serve them).
copy_lib() {
  sed -e '/^\/\/# sourceMappingURL=/d' "$1" >"$2"
}

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
mkdir -p "$OUT/js" "$OUT/css/images" "$OUT/licenses"

# Our scripts. vezur.js (control right) and no_tu.js (none) share the common part.
SRC=$CLIENT/src
cat "$SRC/common.js" "$SRC/control.js" >"$OUT/js/vezur.js"
cat "$SRC/common.js" "$SRC/no_control.js" >"$OUT/js/no_tu.js"
cp "$SRC/alarmpopup.js" "$SRC/alarms_fo.js" "$OUT/js/"
# The chart pages of the archives.
cp "$SRC/chart.html" "$SRC/chart_chg.html" "$OUT/"

# Libraries.
copy_lib "$NM/jquery/dist/jquery.min.js" "$OUT/js/jquery.js"
copy_lib "$NM/jquery-ui/dist/jquery-ui.min.js" "$OUT/js/jquery-ui.js"
copy_lib "$NM/angular/angular.min.js" "$OUT/js/angular.min.js"
copy_lib "$NM/toastr/build/toastr.min.js" "$OUT/js/toastr.js"
cp "$NM/toastr/build/toastr.min.css" "$OUT/css/toastr.css"
copy_lib "$NM/w2ui/w2ui-1.5.min.js" "$OUT/js/w2ui.min.js"
# Chart.js 2, whose options (xAxes, yAxes, tooltips) the chart documents carry; with moment for
# the time axis of the change charts.
copy_lib "$NM/chart.js/dist/Chart.bundle.min.js" "$OUT/js/Chart.bundle.min.js"
cp "$NM/w2ui/w2ui-1.5.min.css" "$OUT/css/w2ui.min.css"

# jQuery UI themes. The default ("white") is the base theme as css/jquery-ui.css; every other
# theme is css/jquery-ui-<name>.css with its pictures in css/images/<name>/ (same file names
# differ between themes). The configurator offers "gray", "pin" and "user1" beside "white".
THEMES=$NM/jquery-ui/dist/themes
cp "$THEMES/base/jquery-ui.min.css" "$OUT/css/jquery-ui.css"
cp "$THEMES/base/images/"* "$OUT/css/images/"
theme() {  # theme NAME JQUERY_UI_THEME
  mkdir -p "$OUT/css/images/$1"
  cp "$THEMES/$2/images/"* "$OUT/css/images/$1/"
  sed -e "s#url(\"images/#url(\"images/$1/#g" "$THEMES/$2/jquery-ui.min.css" >"$OUT/css/jquery-ui-$1.css"
}
for dir in "$THEMES"/*/; do
  name=$(basename "$dir")
  [ "$name" = base ] || theme "$name" "$name"
done
theme gray smoothness
theme pin redmond
if [ ! -f "$TARGET/web_main/css/jquery-ui-user1.css" ]; then
  cp "$OUT/css/jquery-ui.css" "$OUT/css/jquery-ui-user1.css"
fi

# Each library's licence file; for a package without one, its name, version and licence from its
# package.json.
for pkg in jquery jquery-ui angular toastr w2ui chart.js; do
  for f in "$NM/$pkg"/LICENSE*; do
    [ -f "$f" ] && cp "$f" "$OUT/licenses/$pkg.txt"
  done
  [ -f "$OUT/licenses/$pkg.txt" ] ||
    node -p "const p = require('$NM/$pkg/package.json'); p.name + ' ' + p.version + ', ' + (p.license || (p.licenses || []).map((l) => l.type).join(', ')) + ' license'" \
      >"$OUT/licenses/$pkg.txt"
done

mkdir -p "$TARGET/web_main"
cp -R "$OUT/." "$TARGET/web_main/"
echo "build-web-client: web client installed in $TARGET/web_main"
