# A bench PC: a built-in ttyS0 and one adapter (A1B2C3D4 on root port 1), the device answering
# each line after a few milliseconds so that an update can be caught in its middle.
. "$(dirname "${BASH_SOURCE[0]}")/guest-lib.sh"
# Whole updates the device must see, byte for byte (the host counts them in its log).
echo 7 > /rig/sessions.expected
SERIAL=A1B2C3D4

# --- ports --json: what the real driver and udev say
$U ports --json > ports.json 2> ports.err
check ports-driver grep -q '"name":"ttyUSB0".*"driver":"ftdi_sio"' ports.json
check ports-serial-number grep -q "\"serial_number\":\"$SERIAL\"" ports.json
check ports-usb-path grep -q '"usb_path":"1-1"' ports.json
before=$(latency)
check ports-latency-timer grep -q "\"latency_timer_ms\":$before[,}]" ports.json

# --- one complete update per way of naming the port; the timer 1 while held, then as it was
byid=$(ls /dev/serial/by-id/*$SERIAL* 2>/dev/null | head -1)
check by-id-link [ -n "$byid" ]
n=0
for port in ttyUSB0 "serial:$SERIAL" usb:1-1 "$byid"; do
    n=$((n + 1))
    way=$port; [ "$port" = "$byid" ] && way=by-id
    $U update "$FW" --port "$port" > update$n.out 2> update$n.err & pid=$!
    sample_latency $pid > latency$n.seen
    wait $pid; rc=$?
    check "update-through-$way-exit-0" [ $rc = 0 ]
    check "update-through-$way-complete" grep -q "Tovrel update complete! 301 lines" update$n.out
    check "update-through-$way-latency-1-while-held" grep -qx 1 latency$n.seen
    check "update-through-$way-latency-back" [ "$(latency)" = "$before" ]
done
echo "updates-done $n" >> /rig/marks

# --- SIGTERM in the middle: the timer put back
$U update "$FW" --port ttyUSB0 --json > term.out 2> term.err & pid=$!
until_true 30 progress_past term.out 20
check sigterm-caught-mid-update progress_past term.out 20
check sigterm-latency-1-while-held [ "$(latency)" = 1 ]
kill -TERM $pid; wait $pid; rc=$?
echo "sigterm exit $rc" >> /rig/marks
check sigterm-exit-143 [ $rc = 143 ]
check sigterm-says-the-line grep -Eq 'stopped by SIGTERM at line [0-9]+ of 301; the device needs the update again' term.out
check sigterm-latency-back [ "$(latency)" = "$before" ]
check sigterm-port-free holds_none ttyUSB0

# --- the device lost mid-update: exit 7 and the line it stopped at
$U update "$FW" --port ttyUSB0 --json > lost.out 2> lost.err & pid=$!
until_true 30 progress_past lost.out 20
echo "$(uptime_s) unplug: $(rig-ctl unplug)"
wait $pid; rc=$?
check lost-exit-7 [ $rc = 7 ]
check lost-says-the-line grep -Eq 'disconnected from port ttyUSB0 at line [0-9]+ of 301' lost.out lost.err
line=$(grep -Eo 'at line [0-9]+ of 301' lost.out lost.err | head -1 | grep -Eo '[0-9]+' | head -1)
check lost-line-past-where-it-was-seen [ "${line:-0}" -ge 20 ]
echo "lost at line ${line:-?}" >> /rig/marks

# --- update --wait: the adapter plugged in later
$U update "$FW" --port "serial:$SERIAL" --wait --timeout 60 > wait.out 2> wait.err & pid=$!
until_true 10 grep -qi wait wait.err wait.out
check wait-still-waiting kill -0 $pid
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
wait $pid; rc=$?
check wait-exit-0 [ $rc = 0 ]
check wait-complete grep -q "Tovrel update complete! 301 lines" wait.out
echo "updates-done $((n + 1))" >> /rig/marks

# --- the window beside ttyS0, the adapter plugged in later; the port held by it (exit 5);
#     unplug and replug
start_x
echo "$(uptime_s) unplug: $(rig-ctl unplug)"
until_true 10 node_gone
$U > window.out 2> window.err & win=$!
# The window has read the list (ttyS0 alone) once its open handler ran: its X window is mapped.
until_true 30 sh -c "xwininfo -root -tree 2>/dev/null | grep -q 'Tovrel'"
check window-beside-ttyS0-mapped sh -c "xwininfo -root -tree | grep -q 'Tovrel'"
check window-leaves-ttyS0-alone sh -c "! ls -l /proc/$win/fd | grep -q ttyS0"
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
until_true 20 holds $win ttyUSB0
check window-takes-adapter-plugged-beside-ttyS0 holds $win ttyUSB0
check window-latency-1-while-held [ "$(latency)" = 1 ]
$U update "$FW" --port ttyUSB0 > held.out 2> held.err; rc=$?
check held-port-exit-5 [ $rc = 5 ]
echo "$(uptime_s) unplug: $(rig-ctl unplug)"
until_true 20 sh -c "! ls -l /proc/$win/fd | grep -q ttyUSB0"
check window-lets-go-on-unplug sh -c "! ls -l /proc/$win/fd | grep -q ttyUSB0"
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
until_true 20 holds $win ttyUSB0
check window-takes-adapter-again-on-replug holds $win ttyUSB0
kill -TERM $win; wait $win
check window-sigterm-latency-back [ "$(latency)" = "$before" ]
$U > window2.out 2> window2.err & win=$!
until_true 20 holds $win ttyUSB0
check window-takes-adapter-beside-ttyS0-at-start holds $win ttyUSB0
kill -TERM $win; wait $win

# --- station across an unplug and a plug
$U station "$FW" > station.out 2> station.err & st=$!
until_true 60 sh -c '[ "$(grep -c "update complete" station.out)" -ge 1 ]'
echo "$(uptime_s) unplug: $(rig-ctl unplug)"
until_true 10 node_gone
echo "$(uptime_s) plug: $(rig-ctl plug 1)"
until_true 60 sh -c '[ "$(grep -c "update complete" station.out)" -ge 2 ]'
kill -INT $st; wait $st; rc=$?
check station-exit-0 [ $rc = 0 ]
check station-two-updates-across-replug grep -q "tally: 2 updates, 2 completed, 0 failed" station.out
for f in *.out *.err marks; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
