#!/usr/bin/env bash
# The Windows command line under Wine against the native simulator, through mapped COM ports:
#   cli-cases.sh CASE
# Each case has its own COM port (scripts/windows maps COM11-COM20 to links in $COM_DIR that the
# simulator makes), so cases run side by side. Expected bytes come from the simulator's --expect
# and --record, the update files from objcopy. Environment (from tests/windows/CMakeLists.txt):
# PROGRAM (the console .com), WINDOW_PROGRAM (the .exe), OBJDUMP, RUN (wine-exe KIT PREFIX),
# DEVSIM, COM_DIR, TOVREL_PTYMODEM.
set -uo pipefail
case_name=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
read -ra run <<< "$RUN"
fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.txt "$work"/*.rec; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }

# A firmware file as objcopy writes one: 40 rows of 16 bytes and the end record.
head -c 640 /dev/zero | tr '\0' '\125' > "$work/fw.bin"
objcopy -I binary -O ihex "$work/fw.bin" "$work/fw.hex" || fail "objcopy"
rows=$(wc -l < "$work/fw.hex")

# wait_for FILE PATTERN TRIES WHAT: until FILE (in the work folder) holds PATTERN, 50 ms a try;
# fails saying WHAT did not happen.
wait_for() {
    local i
    for i in $(seq "$3"); do grep -q -- "$2" "$work/$1" && return 0; sleep 0.05; done
    fail "$4"
}
sim() {  # sim N ARGS...: a simulator on COMN, its record in simN.rec; waits for its "ready"
    local n=$1; shift
    "$DEVSIM" --link "$COM_DIR/com$n" --record "$work/sim$n.rec" "$@" > "$work/sim$n.txt" 2>&1 &
    eval "sim_$n=$!"
    wait_for "sim$n.txt" '^ready' 200 "simulator on COM$n never said ready"
}
stop_sim() {  # stop_sim N: ends it as a bench would (SIGTERM), so its record gets its summary
    local pid; eval "pid=\$sim_$1"
    kill -TERM "$pid"; wait "$pid" 2>/dev/null
}
utility() {  # utility ARGS...: the program, its output in out.txt and err.txt, its code in $code
    "${run[@]}" "$PROGRAM" "$@" > "$work/out.txt" 2> "$work/err.txt"
    code=$?
}
expect_code() { [ "$code" = "$1" ] || fail "exit code $code, not $1"; }
expect_in() { grep -qF -- "$2" "$work/$1" || fail "$1 does not say: $2"; }

case $case_name in
update)
    sim 11 --expect "$work/fw.hex"
    utility update "$work/fw.hex" --port COM11 --json
    stop_sim 11
    expect_code 0
    expect_in sim11.rec "summary accepted $rows of $rows repeats 0 unexpected 0"
    # JSON lines end in LF alone: the stream is binary.
    if grep -q $'\r' "$work/out.txt"; then fail "CR in the JSON lines"; fi
    expect_in out.txt '"event":"done"' ;;
refused)
    sim 12 --expect "$work/fw.hex"
    printf ':10000000GGGG\n:00000001FF\n' > "$work/bad.hex"
    utility update "$work/bad.hex" --port COM12
    stop_sim 12
    expect_code 3
    # Nothing reached the device: the port was never opened, so neither a start nor a line came.
    if grep -q '^\(start\|line\)' "$work/sim12.rec"; then fail "the refused file reached the device"; fi ;;
silent)
    sim 13 --default silent
    utility update "$work/fw.hex" --port COM13 --timeout 1
    stop_sim 13
    expect_code 6 ;;
unplugged)
    sim 14 --expect "$work/fw.hex" --unplug-after-lines 5
    utility update "$work/fw.hex" --port COM14
    wait "$sim_14" 2>/dev/null
    expect_code 7 ;;
several)
    sim 15 --expect "$work/fw.hex"
    sim 16 --expect "$work/fw.hex"
    utility update "$work/fw.hex" --port COM15 --port COM16
    stop_sim 15
    stop_sim 16
    expect_code 0
    expect_in sim15.rec "summary accepted $rows of $rows repeats 0 unexpected 0"
    expect_in sim16.rec "summary accepted $rows of $rows repeats 0 unexpected 0" ;;
ports)
    sim 17
    utility ports --port COM17
    stop_sim 17
    expect_code 0
    expect_in out.txt 'COM17'
    expect_in out.txt 'opens now: yes'
    if grep -q 'tovrel-utility\.exe\|tovrel-utility\.com' "$work/out.txt" "$work/err.txt"; then fail "names itself with .exe"; fi ;;
check)
    utility check "$work/fw.hex"
    expect_code 0
    expect_in out.txt "$rows"
    printf ':10000000GGGG\n' > "$work/bad.hex"
    utility check "$work/bad.hex"
    expect_code 3 ;;
control)
    # Ctrl-C mid-update: Wine hands a console program's SIGINT to its console control handlers as
    # CTRL_C_EVENT, so this is the console's own event. It ends as SIGINT does on Linux.
    sim 18 --expect "$work/fw.hex" --process-ms 100 --report-accepted 5
    "${run[@]}" "$PROGRAM" update "$work/fw.hex" --port COM18 > "$work/out.txt" 2> "$work/err.txt" &
    utility_pid=$!
    wait_for sim18.txt '^accepted' 600 "the update never got under way"
    kill -INT "$utility_pid"
    wait "$utility_pid"
    code=$?
    stop_sim 18
    expect_code 130
    expect_in err.txt 'stopped by SIGINT at line'
    expect_in err.txt 'the device needs the update again' ;;
handoff)
    # Without a command the console program opens the window program beside it and returns:
    # the window runs on as a process of its own (offscreen here), which this case then ends.
    before=$(pgrep -f 'tovrel-utility\.exe$' | sort)
    QT_QPA_PLATFORM=offscreen "${run[@]}" "$PROGRAM" > "$work/out.txt" 2> "$work/err.txt"
    code=$?
    expect_code 0
    window=""
    for i in $(seq 400); do
        window=$(comm -13 <(echo "$before") <(pgrep -f 'tovrel-utility\.exe$' | sort) | head -1)
        [ -n "$window" ] && break
        sleep 0.05
    done
    [ -n "$window" ] || fail "no window program was started"
    kill "$window" ;;
subsystems)
    # The command line is a console program, so cmd.exe shows its output and waits for its code;
    # the window is a GUI one, so the Start menu opens it without a console window.
    "$OBJDUMP" -p "$PROGRAM" > "$work/com.txt"
    "$OBJDUMP" -p "$WINDOW_PROGRAM" > "$work/exe.txt"
    expect_in com.txt '(Windows CUI)'
    expect_in exe.txt '(Windows GUI)'
    [ "$(basename "$PROGRAM")" = tovrel-utility.com ] || fail "the console program is $(basename "$PROGRAM")" ;;
cmd)
    # cmd.exe, started in the programs' folder, runs "tovrel-utility" (PATHEXT: .COM before .EXE),
    # shows what it writes and hands its exit code on.
    dir=$(printf 'Z:%s' "$(dirname "$PROGRAM")" | tr / '\\')
    file=$(printf 'Z:%s' "$work/fw.hex" | tr / '\\')
    "${run[@]}" cmd /c "cd /d $dir & tovrel-utility --version & echo CODE=%ERRORLEVEL%" > "$work/out.txt" 2>&1
    expect_in out.txt 'Tovrel Utility '
    expect_in out.txt 'CODE=0'
    "${run[@]}" cmd /c "cd /d $dir & tovrel-utility check $file & echo CODE=%ERRORLEVEL%" > "$work/out.txt" 2>&1
    expect_in out.txt "$rows"
    expect_in out.txt 'CODE=0'
    "${run[@]}" cmd /c "cd /d $dir & tovrel-utility update $file.missing --port COM19 & echo CODE=%ERRORLEVEL%" > "$work/out.txt" 2>&1
    expect_in out.txt 'CODE=3'
    if grep -q 'tovrel-utility\.\(exe\|com\)' "$work/out.txt"; then fail "names itself with its suffix"; fi ;;
report)
    # A report replaces a regular file only, judged before the port is opened: a device's name
    # wherever it is written, a folder, the update file, the log in another letter case.
    refuse() {  # refuse WORDS ARGS...: usage error 2 that says WORDS
        local words=$1; shift
        utility update "$work/fw.hex" --port COM19 "$@"
        expect_code 2
        expect_in err.txt "$words"
    }
    refuse 'is a character device' --report NUL
    refuse 'is a character device' --report COM1
    refuse 'is a character device' --report "$work/nul"
    refuse 'is a folder' --report "$work"
    refuse 'names a folder' --report "$work/"
    refuse 'is the update file' --report "$work/FW.HEX"
    refuse 'is the log' --log "$work/run.log" --report "$work/RUN.LOG"
    # Nothing was opened or made by the refusals.
    [ -e "$work/run.log" ] && fail "a refused run made its log"
    # And a report that may be written is, whole, with LF line ends.
    sim 19 --expect "$work/fw.hex"
    utility update "$work/fw.hex" --port COM19 --log "$work/run.log" --report "$work/report.json"
    stop_sim 19
    expect_code 0
    expect_in sim19.rec "summary accepted $rows of $rows repeats 0 unexpected 0"
    expect_in report.json '"COM19"'
    # A name beyond ASCII is the file of that name.
    sim 19 --expect "$work/fw.hex"
    utility update "$work/fw.hex" --port COM19 --log "$work/journal-é.log" --report "$work/rapport-é.json"
    stop_sim 19
    expect_code 0
    [ -s "$work/rapport-é.json" ] || fail "no report named rapport-é.json"
    [ -s "$work/journal-é.log" ] || fail "no log named journal-é.log"
    if grep -q $'\r' "$work/report.json" "$work/run.log"; then fail "CR in the report or the log"; fi
    # The station's day record is judged the same way, and appended to: what was there stays.
    utility station "$work/fw.hex" --report NUL
    expect_code 2
    expect_in err.txt 'is a character device'
    printf '{"earlier":true}\n' > "$work/day.jsonl"
    printf 'COM19=\\\\.\\COM19 serial=W1\n' > "$work/ports.txt"
    sim 19 --expect "$work/fw.hex"
    TOVREL_PORTS_FILE="$work/ports.txt" "${run[@]}" "$PROGRAM" station "$work/fw.hex" --json \
        --report "$work/day.jsonl" > "$work/out.txt" 2> "$work/err.txt" &
    station_pid=$!
    wait_for out.txt '"event":"done"' 600 "the station never updated COM19"
    kill -INT "$station_pid"
    wait "$station_pid"
    code=$?
    stop_sim 19
    expect_code 0
    expect_in sim19.rec "summary accepted $rows of $rows repeats 0 unexpected 0"
    [ "$(head -1 "$work/day.jsonl")" = '{"earlier":true}' ] || fail "the day record lost what it held"
    [ "$(wc -l < "$work/day.jsonl")" = 2 ] || fail "the day record is not its first line and one more"
    sed -n 2p "$work/day.jsonl" | grep -q 'COM19' || fail "the day record's new line names no COM19" ;;
*)
    fail "no such case" ;;
esac
echo "ok ($case_name)"
