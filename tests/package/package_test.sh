#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package, checked by Debian's tools,
# unpacked into a temporary root and run from there. Skipped only when a Debian tool it needs
# is missing (scripts/bootstrap installs them).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli man file readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "package test: SKIPPED: $tool is missing (scripts/bootstrap installs it)"
    exit 0
  fi
done

failures=0
fail() {
  echo "package test: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "package test: ok: $*"; }
# check WHAT COMMAND...: passes or fails WHAT by the command's status.
check() {
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

work="$(mktemp -d)"
zavo_pid=
cleanup() {
  if [ -n "$zavo_pid" ]; then kill -KILL "$zavo_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

deb="$("$root/scripts/package" | tail -n 1)" || { echo "package test: FAIL: scripts/package" >&2; exit 1; }
version="$(sed -n 's/^project(zavo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"

# --- The package file and its control data.
check "file name $(basename "$deb") is zavo_${version}_${arch}.deb" \
  [ "$(basename "$deb")" = "zavo_${version}_${arch}.deb" ]
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
  [[ ",$depends" == *", $library ("* || ",$depends" == *",$library ("* ]] ||
    fail "Depends lacks $library: $depends"
done
lintian_options=(--fail-on error,warning)
[ "$(id -u)" -eq 0 ] && lintian_options+=(--allow-root)
check "lintian reports no errors or warnings" lintian "${lintian_options[@]}" "$deb"

dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"

# --- Debian's hardening on every binary: read-only relocations bound at start, position
# independent, stack protector, and every source built with _FORTIFY_SOURCE (zavo-cli makes
# no call the fortified library could check, so its binary shows no checked function).
while IFS= read -r binary; do
  name="${binary#"$work/root"}"
  dynamic="$(readelf -d "$binary")"
  segments="$(readelf -lW "$binary")"
  symbols="$(readelf --dyn-syms -W "$binary")"
  [[ "$dynamic" == *"BIND_NOW"* || "$dynamic" == *"FLAGS_1"*"NOW"* ]] || fail "$name is not bound now"
  [[ "$segments" == *GNU_RELRO* ]] || fail "$name has no read-only relocations"
  [[ "$(readelf -h "$binary")" == *"DYN ("* ]] || fail "$name is not position independent"
  [[ "$symbols" == *__stack_chk_fail* ]] || fail "$name has no stack protector"
done < <(find "$work/root/usr" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' sh {} \; -print)
build="${ZAVO_PACKAGE_BUILD:-$root/build-package}"
check "the package's sources are built with _FORTIFY_SOURCE" \
  grep -q "^CMAKE_CXX_FLAGS:STRING=.*-D_FORTIFY_SOURCE=[23]" "$build/CMakeCache.txt"

# --- Desktop entry, metainfo, icons and manual pages as installed.
desktop="$usr/share/applications/org.zavo.Zavo.desktop"
metainfo="$usr/share/metainfo/org.zavo.Zavo.metainfo.xml"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "appstreamcli validate --no-net" appstreamcli validate --no-net "$metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
zcat "$usr/share/doc/zavo/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "changelog does not start at $version"
[ -s "$usr/share/doc/zavo/copyright" ] || fail "no copyright file"
file -b "$usr/share/icons/hicolor/scalable/apps/org.zavo.Zavo.svg" | grep -q SVG ||
  fail "scalable icon is no SVG"
for size in 16 24 32 48 64 128 256; do
  file -b "$usr/share/icons/hicolor/${size}x${size}/apps/org.zavo.Zavo.png" |
    grep -q "PNG image data, $size x $size," || fail "no ${size}x${size} PNG icon"
done
for program in zavo zavo-cli zavo-sim; do
  page="$usr/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    fail "no manual page for $program"
  elif warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" &&
       [ -z "$warnings" ]; then
    pass "man --warnings $program.1"
  else
    fail "man --warnings $program.1: $warnings"
  fi
done

# --- The monitor service: its unit, the group of its socket and the script that makes it.
unit="$usr/lib/systemd/system/zavo-mqtt@.service"
for line in "RuntimeDirectory=zavo/%i" "SupplementaryGroups=dialout zavo" "    --socket-group zavo"; do
  grep -qxF -- "$line" "$unit" 2>/dev/null || fail "the service unit lacks '$line'"
done
grep -qx "g zavo -" "$usr/lib/sysusers.d/zavo.conf" 2>/dev/null || fail "no sysusers entry for zavo"
dpkg-deb -e "$deb" "$work/control"
check "postinst creates the group zavo" grep -q "groupadd --system zavo" "$work/control/postinst"
check "postinst is a sound shell script" sh -n "$work/control/postinst"

# --- The programs from the unpacked root, with no display and a private configuration folder.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset ZAVO_HOME DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
config="$XDG_CONFIG_HOME/zavo"

# program | arguments | exit status | standard output (extended regex, whole output) | stderr
cases=(
  "zavo|--version|0|zavo $version|"
  "zavo|--help|0|Usage: zavo .*--simulate.*--chart FILE.*  $config/.*|"
  "zavo|/QWMVZ --version|0|zavo $version|"
  "zavo-sim|--version|0|zavo-sim $version|"
  "zavo-sim|--help|0|Usage: .*zavo-sim .*--link <PATH>.*|"
  "zavo-sim|--bogus|1||Unknown option 'bogus'"
  "zavo-cli|--version|0|zavo-cli $version|"
  "zavo-cli|--help|0|.*zavo-cli.*|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program arguments status out err <<<"$row"
  read -ra args <<<"$arguments"
  "$usr/bin/$program" "${args[@]}" >"$work/out" 2>"$work/err"
  got=$?
  stdout="$(tr '\n' ' ' <"$work/out" | sed 's/ $//')"
  stderr="$(cat "$work/err")"
  if [ "$got" -ne "$status" ]; then
    fail "$program $arguments: exit $got, expected $status; stderr: $stderr"
  elif ! [[ "$stdout" =~ ^${out}$ ]]; then
    fail "$program $arguments: stdout '$stdout' does not match '$out'"
  elif [ -z "$err" ] && [ -n "$stderr" ]; then
    fail "$program $arguments: unexpected stderr: $stderr"
  elif [ -n "$err" ] && [[ "$stderr" != *"$err"* ]]; then
    fail "$program $arguments: stderr '$stderr' lacks '$err'"
  else
    pass "$program $arguments"
  fi
done

# --- zavo offscreen against the simulated board: its files go to the configuration folder,
# and SIGTERM closes it as the user would, so ZAVO.ini is written.
QT_QPA_PLATFORM=offscreen "$usr/bin/zavo" --simulate --no-such-option \
  >"$work/zavo.out" 2>"$work/zavo.err" &
zavo_pid=$!
deadline=$((SECONDS + 60))
until [ -f "$config/thermistor.txt" ] || [ $SECONDS -ge $deadline ] ||
  ! kill -0 "$zavo_pid" 2>/dev/null; do
  sleep 0.1
done
if [ -f "$config/thermistor.txt" ] && kill -0 "$zavo_pid" 2>/dev/null; then
  kill -TERM "$zavo_pid"
  wait "$zavo_pid"
  status=$?
  zavo_pid=
  [ "$status" -eq 0 ] || fail "zavo ended with $status after SIGTERM"
  if grep -qx "Filename=$config/Temperature.log" "$config/ZAVO.ini" 2>/dev/null &&
     grep -qx "COM=COM1" "$config/ZAVO.ini"; then
    pass "zavo wrote ZAVO.ini into $config on SIGTERM"
  else
    fail "ZAVO.ini in $config: $(cat "$config/ZAVO.ini" 2>&1)"
  fi
else
  fail "zavo did not start up within 60 s: $(cat "$work/zavo.err")"
fi
check "unknown option reported with a hint to --help: $(cat "$work/zavo.err")" \
  grep -q "unknown option '--no-such-option'.*zavo --help" "$work/zavo.err"
beside="$(find "$usr/bin" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')"
[ "$beside" = "zavo zavo-cli zavo-sim " ] || fail "files beside the executable: $beside"

# --- The chart module: in the program's private library folder, loaded only for a chart.
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
module="$usr/lib/$multiarch/zavo/zavo-chart.so"
check "chart module installed as ${module#"$work/root"}" [ -f "$module" ]
check "zavo itself does not link the chart library" \
  sh -c '! ldd "$1" | grep -q libQt6Charts' sh "$usr/bin/zavo"
[[ ",$depends" == *"libqt6charts6 ("* ]] || fail "Depends lacks libqt6charts6: $depends"
# zavo --chart loads it from there (the viewer, or a box about the file: either way mapped).
echo "01.02.2024 10:00:00 21.5" >"$work/one.log"
QT_QPA_PLATFORM=offscreen "$usr/bin/zavo" --chart "$work/one.log" >/dev/null 2>&1 &
zavo_pid=$!
deadline=$((SECONDS + 30))
until grep -q zavo-chart.so "/proc/$zavo_pid/maps" 2>/dev/null || [ $SECONDS -ge $deadline ] ||
  ! kill -0 "$zavo_pid" 2>/dev/null; do
  sleep 0.1
done
check "zavo --chart FILE found the installed chart module" \
  grep -q "$module" "/proc/$zavo_pid/maps"
kill -KILL "$zavo_pid" 2>/dev/null
wait "$zavo_pid" 2>/dev/null
zavo_pid=

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: passed"
