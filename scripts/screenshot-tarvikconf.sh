#!/usr/bin/env bash
# Starts tarvikconf under Xvfb on a copy of a project folder and saves a PNG of the screen.
# Usage: scripts/screenshot-tarvikconf.sh TARVIKCONF PROJECT_DIR OUT.png
# Needs xvfb, x11-apps (xwd, xwininfo) and netpbm (xwdtopnm, pnmtopng).
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1400x700x24" "$0" --inside "$@"
fi
shift
conf="$1"; project="$2"; out="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$project"/. "$work"/
printf '[first]\r\nfirst=0\r\n' > "$work/f.ini"   # no quick-start question
"$conf" --dir "$work" &
pid=$!
for _ in $(seq 1 60); do
  sleep 0.5
  xwininfo -root -tree 2>/dev/null | grep -q "Конфигуратор" && break
done
sleep 2
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out"
kill "$pid"
wait "$pid" || true
echo "saved $out"
