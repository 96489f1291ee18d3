# A PC with no built-in port (the console on virtio) and two adapters (A1B2C3D4 on root port 1,
# A1B2C3D5 on port 2), none plugged in at boot.
. "$(dirname "${BASH_SOURCE[0]}")/guest-lib.sh"
# Whole updates the device must see, byte for byte (the host counts them in its log).
echo 5 > /rig/sessions.expected
before=0

# --- the window alone with the adapter: taken when plugged in, and at start
start_x
$U > window1.out 2> window1.err & win=$!
until_true 30 sh -c "xwininfo -root -tree 2>/dev/null | grep -q 'Tovrel'"
check window-alone-mapped sh -c "xwininfo -root -tree | grep -q 'Tovrel'"
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
until_true 20 holds $win ttyUSB0
check window-alone-takes-adapter-plugged-in holds $win ttyUSB0
kill -TERM $win; wait $win
before=$(latency)
$U > window2.out 2> window2.err & win=$!
until_true 20 holds $win ttyUSB0
check window-alone-takes-adapter-at-start holds $win ttyUSB0
check window-alone-latency-1-while-held [ "$(latency)" = 1 ]
kill -TERM $win; wait $win
check window-alone-latency-back [ "$(latency)" = "$before" ]

# --- the window's update (through the rig, on the real driver): unplug mid-update, replug, again
mkfifo /tmp/rig.in /tmp/rig.out
"$RIG" --port ttyUSB0=/dev/ttyUSB0 < /tmp/rig.in > /tmp/rig.out 2> rig.err & rigpid=$!
exec 7> /tmp/rig.in 8< /tmp/rig.out
# One command, one line of JSON back.
rig() { echo "$*" >&7; local reply; read -r -t 60 reply <&8; echo "$reply" >> rig.replies; echo "$reply"; }
info() { rig state | grep -o '"lblInfo":{[^}]*}' | grep -o '"text":"[^"]*"' | cut -d'"' -f4; }
row() { rig state | grep -o '"SendFileRow":[0-9]*' | cut -d: -f2; }
rig_open() { rig state | grep -o '"serial":{[^}]*}' | grep -q '"open":true'; }
row_past() { [ "$(row)" -ge "$1" ] 2>/dev/null; }
info_starts() { info | grep -q "^$1"; }
rig file "$FW" > /dev/null
until_true 20 rig_open
check rig-connected-at-start rig_open
rig click cmdBrowse > /dev/null
rig click btnUpdate > /dev/null
until_true 30 row_past 20
r=$(row); echo "rig at row $r" >> marks
check rig-caught-mid-update [ "${r:-0}" -ge 20 ]
echo "$(uptime_s) unplug: $(rig-ctl unplug)"
until_true 20 info_starts 'Tovrel disconnected'
said=$(info); echo "rig said: $said" >> marks
check rig-lost-says-the-line grep -Eq '^Tovrel disconnected from port ttyUSB0 at line [0-9]+ of 301\. The device needs the update again' <<< "$said"
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
until_true 20 node_there
rig pick 1 > /dev/null
rig click btnConnect > /dev/null
check rig-reconnected rig_open
rig click btnUpdate > /dev/null
until_true 60 info_starts 'Tovrel update complete!'
said=$(info); echo "rig said: $said" >> marks
check rig-update-after-replug-complete grep -q '^Tovrel update complete!' <<< "$said"
rig quit > /dev/null
exec 7>&- 8<&-
wait $rigpid

# --- two adapters at once
echo "$(uptime_s) plug: $(rig-ctl plug 2 ftdi2)"
until_true 20 node_there ttyUSB1
$U update "$FW" --port ttyUSB0 --port ttyUSB1 > both.out 2> both.err; rc=$?
check two-at-once-exit-0 [ $rc = 0 ]
check two-at-once-both-complete [ "$(grep -Ec '^ttyUSB[01] (.*) +301/301 .* complete$' both.out)" = 2 ]

# --- SIGKILL of the workers' parent: the workers stop and put their timers back; what the
#     parent itself would have said (the summary, a report) is lost with it
$U update "$FW" --port ttyUSB0 --port ttyUSB1 --json > killed.out 2> killed.err & pid=$!
until_true 30 progress_past killed.out 20
check sigkill-caught-mid-update progress_past killed.out 20
check sigkill-latency-1-while-held [ "$(latency ttyUSB0)$(latency ttyUSB1)" = 11 ]
kill -KILL $pid; wait $pid 2>/dev/null
both_free() { holds_none ttyUSB0 && holds_none ttyUSB1; }
until_true 20 both_free
check sigkill-workers-let-go both_free
check sigkill-latency-back [ "$(latency ttyUSB0)$(latency ttyUSB1)" = "$before$before" ]
check sigkill-no-summary sh -c "! grep -q '\"event\":\"summary\"' killed.out"

# --- station with two adapters at once
$U station "$FW" > station.out 2> station.err & st=$!
until_true 60 sh -c '[ "$(grep -c "update complete" station.out)" -ge 2 ]'
kill -INT $st; wait $st; rc=$?
check station-two-at-once-exit-0 [ $rc = 0 ]
check station-two-at-once-tally grep -q "tally: 2 devices, 2 completed, 0 failed, 0 passed over (2 updates)" station.out
check station-two-at-once-both-numbers sh -c "grep -q A1B2C3D4 station.out && grep -q A1B2C3D5 station.out"
for f in *.out *.err marks rig.replies; do [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done
