#!/usr/bin/env bash
# Fails when an include runs against the layers of the tree:
#   platform  <-  core  <-  subsystems  <-  programs (apps, tools)
# and, inside core and the IEC library, against the order of their rooms: a room includes only
# itself and the rooms listed before it in CORE_ROOMS or IEC_ROOMS. Files under a tests/ folder may also include the shared test
# peers of tests/; bench/, fuzz/ and tests/ themselves may include anything. The plug-ins of plg/
# are loaded by the hosts and share only the interface header with them: they include the platform
# layer, plg/ itself, links/plugin_api.h, the bindings of the OPC UA client and server libraries
# (links/opcua/opc_ua_client_binding.h, opc_ua_server_lib.h) and the MQTT client with its payload
# reader (links/mqtt/mqtt_client.h, mqtt_payload.h), which need only the platform; nothing else of
# the tree. The IEC master plug-ins of plugins/ also take the IEC object library, the FT1.2 link
# (iec/, iec101_slave/link/) and the plug-ins' shared frame parts (plg/frame/), never the core.
# Usage: scripts/check-layers.sh [source root]; prints every offending include.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

CORE_ROOMS="base store project values consumers archive notify service"
IEC_ROOMS="base types config signals asdu apdu link station"
PROGRAMS="apps tools"

grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' \
    --exclude-dir=build --exclude-dir=node_modules --exclude-dir=.git . |
awk -v rooms="$CORE_ROOMS" -v iecrooms="$IEC_ROOMS" -v programs="$PROGRAMS" '
function layer(top,   i) {
    if (top == "platform") return 0
    if (top == "core") return 1
    if (top == "bench" || top == "fuzz" || top == "tests") return -1
    if (top in program) return 3
    return 2
}
BEGIN {
    n = split(rooms, r, " "); for (i = 1; i <= n; i++) room["core", r[i]] = i
    n = split(iecrooms, r, " "); for (i = 1; i <= n; i++) room["iec", r[i]] = i
    n = split(programs, p, " "); for (i = 1; i <= n; i++) program[p[i]] = 1
    bad = 0
}
{
    sub(/^\.\//, "")
    split($0, f, ":"); file = f[1]; line = f[2]
    target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
    split(file, fp, "/"); split(target, tp, "/")
    from = layer(fp[1])
    if (from < 0) next
    if (tp[1] == "tests") {
        if (file !~ /\/tests\//) { print file ":" line ": only tests include " target; bad = 1 }
        next
    }
    if (fp[1] == "plg" && tp[1] != "platform" && tp[1] != "plg" && target != "links/plugin_api.h" &&
        target != "links/opcua/opc_ua_client_binding.h" && target != "links/opcua/opc_ua_server_lib.h" &&
        target != "links/mqtt/mqtt_client.h" && target != "links/mqtt/mqtt_payload.h") {
        print file ":" line ": a plug-in includes " target " (only platform/, links/plugin_api.h, the OPC UA library bindings and links/mqtt/mqtt_client.h, mqtt_payload.h)"; bad = 1; next
    }
    if (fp[1] == "plugins" && tp[1] != "platform" && tp[1] != "plugins" && tp[1] != "iec" &&
        target !~ /^iec101_slave\/link\// && target !~ /^plg\/frame\// && target != "plg/web/web_frame.h" &&
        target != "links/plugin_api.h") {
        print file ":" line ": a plug-in includes " target " (only platform/, iec/, iec101_slave/link/, plg/frame/, plg/web/web_frame.h and links/plugin_api.h)"; bad = 1; next
    }
    to = layer(tp[1])
    if (to < 0) { print file ":" line ": includes " target " from outside the layers"; bad = 1; next }
    if (to > from) { print file ":" line ": " fp[1] " includes " target " of a higher layer"; bad = 1; next }
    if ((fp[1] == "core" || fp[1] == "iec") && tp[1] == fp[1]) {
        top = fp[1]
        if (!((top, fp[2]) in room)) { print file ": " top " file outside the rooms"; bad = 1 }
        else if (!((top, tp[2]) in room)) { print file ":" line ": includes " target ", in no " top " room"; bad = 1 }
        else if (room[top, tp[2]] > room[top, fp[2]])
            { print file ":" line ": " top " room " fp[2] " includes " target " of a higher room"; bad = 1 }
    }
}
END {
    if (bad) { print "check-layers: includes against the layers (docs/architecture.md)" > "/dev/stderr"; exit 1 }
}'
