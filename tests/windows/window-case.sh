#!/usr/bin/env bash
# The window under Wine, drawn by Qt's Windows platform plugin into a virtual X server: the rig
# (the real window, its file dialog answered from its commands) connects to the one port it is
# given, updates the device simulator to "Tovrel update complete!" and has its picture taken.
# Environment: RIG (tovrel-rig.exe), RUN (wine-exe KIT PREFIX), DEVSIM, COM_DIR, TOVREL_PTYMODEM,
# SHOT (where the picture goes).
set -uo pipefail
work=$(mktemp -d)
pids=()
trap 'exec 3>&- 2>/dev/null; kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
read -ra run <<< "$RUN"
fail() { echo "FAIL (window): $*"; for f in "$work"/*.txt; do echo "--- $f"; tail -c 2000 "$f"; echo; done; exit 1; }
wait_for() {  # wait_for FILE PATTERN: until the file holds the pattern (the program said it)
    local i
    for i in $(seq 1200); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    fail "$1 never said $2"
}

head -c 640 /dev/zero | tr '\0' '\252' > "$work/fw.bin"
objcopy -I binary -O ihex "$work/fw.bin" "$work/fw.hex" || fail "objcopy"
rows=$(wc -l < "$work/fw.hex")

# Wine draws every window on the display its desktop took when its server started: the stage's
# (scripts/windows) when there is one, else a virtual X server of this test's own, which serves
# only when this test starts the Wine server.
if [ -z "${DISPLAY:-}" ]; then
    Xvfb -displayfd 4 -screen 0 1024x600x24 -nolisten tcp -noreset 4> "$work/display.txt" 2> "$work/xvfb.txt" &
    pids+=($!)
    wait_for "$work/display.txt" '^[0-9]'
    export DISPLAY=":$(head -1 "$work/display.txt")"
fi

"$DEVSIM" --link "$COM_DIR/com20" --expect "$work/fw.hex" --record "$work/sim.rec" > "$work/sim.txt" 2>&1 &
sim=$!
pids+=($sim)
wait_for "$work/sim.txt" '^ready'

mkfifo "$work/commands"
"${run[@]}" "$RIG" --port COM20=COM20 < "$work/commands" > "$work/rig.txt" 2> "$work/rig-err.txt" &
rig=$!
pids+=($rig)
exec 3> "$work/commands"
file=$(printf 'Z:%s' "$work/fw.hex" | tr / '\\')
printf 'file %s\nclick cmdBrowse\nclick btnUpdate\nuntil lblInfo Tovrel update complete!\nstate\n' "$file" >&3
wait_for "$work/rig.txt" '"controls"'
grep -q '"lblInfo":{[^}]*"text":"Tovrel update complete!"' "$work/rig.txt" || fail "the window does not say the update is complete"

# Wine makes the X window after Qt's own is shown: the window is pictured once the X server has it.
id=""
for i in $(seq 600); do
    id=$(xwininfo -name "Tovrel Utility" 2>/dev/null | awk '/Window id:/ {print $4}')
    [ -n "$id" ] && break
    sleep 0.05
done
[ -n "$id" ] || fail "no window called Tovrel Utility on the display"
import -window "$id" "$SHOT" || fail "no picture of the window"
colours=$(identify -format '%k' "$SHOT")
[ "$colours" -gt 8 ] || fail "the picture is nearly blank ($colours colours)"

echo quit >&3
exec 3>&-
wait "$rig" || fail "the rig ended with $?"
kill -TERM "$sim"; wait "$sim" 2>/dev/null
grep -q "summary accepted $rows of $rows repeats 0 unexpected 0" "$work/sim.rec" || fail "the device did not get the file exactly"
echo "ok (window): $SHOT"
