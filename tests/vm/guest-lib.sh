# Sourced by every group's guest script: results go to /rig/results, one line a check, and to
# standard output. U: the program, FW: the file sent, RIG: the window rig.
set -u
: > /rig/results
uptime_s() { cut -d' ' -f1 /proc/uptime; }
pass() { echo "ok $1" | tee -a /rig/results; }
fail() { echo "FAIL $1: $2" | tee -a /rig/results; }
# check NAME CONDITION...: the condition (a command) decides.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name" "$*"; fi; }
# until_true SECONDS COMMAND...: waits for what the program or the system says, with a ceiling so
# that a fault ends the group instead of the rig's time-out.
until_true() {
    local n=$(( $1 * 10 )); shift
    while (( n-- > 0 )); do "$@" && return 0; sleep 0.1; done
    return 1
}
latency() { cat "/sys/bus/usb-serial/devices/${1:-ttyUSB0}/latency_timer" 2>/dev/null; }
node_there() { [ -e "/dev/${1:-ttyUSB0}" ]; }
node_gone() { ! [ -e "/dev/${1:-ttyUSB0}" ]; }
# holds PID NODE: the process has the device open.
holds() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> /dev/$2\$"; }
holds_none() { ! ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q -- "-> /dev/$1\$"; }
# progress_past FILE N: the --json output has reached line N.
progress_past() {
    grep -o '"event":"progress"[^}]*"line":[0-9]*' "$1" 2>/dev/null | grep -o '[0-9]*$' |
        awk -v n="$2" '$1 >= n { found = 1 } END { exit !found }'
}
# Samples the latency timer while PID runs; prints every distinct value seen, in order.
sample_latency() {
    local pid=$1 node=${2:-ttyUSB0} last="" v
    while kill -0 "$pid" 2>/dev/null; do
        v=$(latency "$node"); [ "$v" != "$last" ] && { echo "$v"; last=$v; }
        sleep 0.02
    done
}
start_x() {
    Xvfb :7 -nolisten tcp -screen 0 1280x1024x24 > /rig/xvfb.log 2>&1 &
    until_true 30 [ -e /tmp/.X11-unix/X7 ] || { fail xvfb "no X server"; return 1; }
    export DISPLAY=:7 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/run/user/0
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
