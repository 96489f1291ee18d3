#!/usr/bin/env bash
# The Windows package under Wine: package-cases.sh installer|zip
#   installer: installs silently (/S), runs the installed programs from where they were installed
#              (none of the kit's DLLs on the path), finds the Start menu's entry and the
#              uninstaller's registration, then uninstalls silently and finds the files gone;
#   zip:       the ZIP unpacked anywhere runs, with its plugins and translations.
# Environment: INSTALLER, ZIP (made by cpack in scripts/windows), WINEPREFIX.
set -uo pipefail
case_name=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH
fail() { echo "FAIL ($case_name): $*"; [ -f "$work/out.txt" ] && cat "$work/out.txt"; exit 1; }
drive_c="$WINEPREFIX/drive_c"

run_installed() {  # run_installed DIR: the installed command line answers from its own folder
    local bin=$1/bin
    [ -f "$bin/tovrel-utility.com" ] && [ -f "$bin/tovrel-utility.exe" ] || fail "no programs in $bin"
    [ -f "$1/plugins/platforms/qwindows.dll" ] || fail "no platform plugin in $1"
    ls "$1"/translations/qtbase_de.qm > /dev/null || fail "no translations in $1"
    wine "$bin/tovrel-utility.com" --version > "$work/out.txt" 2>&1 || fail "the installed program did not run"
    grep -qx 'Tovrel Utility [0-9.]*' "$work/out.txt" || fail "the installed program said something else"
    # Version information and the icon are in the window program itself.
    strings -el "$bin/tovrel-utility.exe" > "$work/strings.txt"
    grep -qx 'Tovrel Utility' "$work/strings.txt" || fail "no product name in the version information"
    grep -qx '[0-9]*\.[0-9]*\.[0-9]*\.0' "$work/strings.txt" || fail "no file version in the version information"
    x86_64-w64-mingw32-objdump -h "$bin/tovrel-utility.exe" | grep -q '\.rsrc' || fail "no resources (icon, version)"
}

case $case_name in
installer)
    [ -f "$INSTALLER" ] || fail "no installer $INSTALLER (scripts/windows makes it before the tests)"
    dir="$drive_c/Program Files/Tovrel Utility"
    # A run stopped half-way leaves an installation or its registration: start from neither.
    rm -rf "$dir"
    wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovrel Utility' /f > /dev/null 2>&1
    wine "$INSTALLER" /S || fail "the installer failed"
    run_installed "$dir"
    find "$drive_c" -path '*Start Menu/Programs/Tovrel Utility*' -name 'Tovrel Utility.lnk' | grep -q . ||
        fail "no Start menu entry"
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovrel Utility' /v UninstallString \
        > /dev/null 2>&1 || fail "not registered for uninstalling"
    [ -f "$dir/Uninstall.exe" ] || fail "no uninstaller"
    # The uninstaller copies itself away and removes the folder from there, after it has returned:
    # what it says is the folder emptied.
    wine "$dir/Uninstall.exe" /S || fail "the uninstaller failed"
    for i in $(seq 600); do [ -e "$dir/bin/tovrel-utility.exe" ] || break; sleep 0.1; done
    [ ! -e "$dir/bin/tovrel-utility.exe" ] || fail "the program is still there after uninstalling"
    [ ! -e "$dir/bin/Qt6Core.dll" ] || fail "Qt is still there after uninstalling" ;;
zip)
    [ -f "$ZIP" ] || fail "no ZIP $ZIP"
    (cd "$work" && unzip -q "$ZIP") || fail "unzip"
    run_installed "$(ls -d "$work"/tovrel-utility-*)" ;;
*)
    fail "no such case" ;;
esac
echo "ok ($case_name)"
