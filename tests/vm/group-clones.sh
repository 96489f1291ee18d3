# Two adapters that share one USB serial number (clones, CLONE1), both plugged in at boot.
. "$(dirname "${BASH_SOURCE[0]}")/guest-lib.sh"
# Whole updates the device must see, byte for byte (the host counts them in its log).
echo 2 > /rig/sessions.expected

check clones-two-nodes sh -c "[ -e /dev/ttyUSB0 ] && [ -e /dev/ttyUSB1 ]"
$U ports --json > ports.json 2> ports.err
check clones-ports-both-numbered [ "$(grep -o '"serial_number":"CLONE1"' ports.json | wc -l)" = 2 ]
check clones-ports-two-usb-paths sh -c "grep -q '\"usb_path\":\"1-1\"' ports.json && grep -q '\"usb_path\":\"1-2\"' ports.json"

# --- station --log: one name and one log per adapter, never one log for both
mkdir -p logs
$U station "$FW" --log logs > station.out 2> station.err & st=$!
until_true 60 sh -c '[ "$(grep -c "update complete" station.out)" -ge 2 ]'
kill -INT $st; wait $st; rc=$?
check clones-station-exit-0 [ $rc = 0 ]
check clones-station-tally grep -q "tally: 2 updates, 2 completed, 0 failed" station.out
names=$(grep 'update complete' station.out | cut -d: -f1 | sort -u | wc -l)
check clones-station-distinct-names [ "$names" = 2 ]
check clones-station-two-logs [ "$(ls logs | wc -l)" = 2 ]
for log in logs/*; do
    # Each log the record of one update: one start command written, one end record answered.
    check "clones-log-$(basename "$log")-one-update" [ "$(grep -c ':00000001FF' "$log")" = 1 ]
done
ls -l logs
for f in *.out *.err; do echo "--- $f"; tail -n 20 "$f"; done
