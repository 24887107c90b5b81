#!/usr/bin/env bash
# The Debian packages, from build to purge: builds them (cmake --workflow --preset
# linux-release), builds them again from a copy of the sources elsewhere and compares the two
# byte for byte, runs lintian (no errors), installs them with apt-get, builds
# examples/list_tokens.c with pkg-config and with CMake against the installed files, lists a
# token served by the installed tavro-vtoken, renders every installed manual page without a
# formatter warning, then purges them and checks that none of their files remains.
# Needs root (apt-get, and FUSE for the virtual token) and scripts/install-deps.sh --all.
# usage: scripts/test-packages.sh [--no-reproducible]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

reproducible=1
case ${1:-} in
  "") ;;
  --no-reproducible) reproducible=0 ;;
  -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "test-packages.sh: unknown option '$1'" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "test-packages.sh: run as root (it installs and purges packages)" >&2
  exit 2
fi

packages=(libtavromgr1 libtavromgr-dev tavro tavro-vtoken)
build=build/linux-release
work=$PWD/build/packages-test
export DEBIAN_FRONTEND=noninteractive

fail() { echo "test-packages: FAIL: $*" >&2; exit 1; }
server_pid=""
purge_on_exit=0
stop_server() {
  if [ -n "$server_pid" ]; then
    tavro-vtoken stop >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  if [ "$purge_on_exit" = 1 ]; then
    apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
note() { printf -- '--- %s\n' "$*"; }

# Two builds of one commit get the same time stamps.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${packages[@]}"; do
  if installed "$p"; then
    note "purging $p left by an earlier run"
    apt-get purge -y -q "$p" >/dev/null
  fi
done

note "building the packages"
rm -f "$build"/*.deb
cmake --workflow --preset linux-release >"$work.log" 2>&1 ||
  { tail -n 30 "$work.log"; fail "the build failed"; }
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build/${p}_"*.deb 2>/dev/null || true)
  [ -n "$deb" ] || fail "no package $p in $build"
  debs+=("$deb")
done

if [ "$reproducible" = 1 ]; then
  note "building them again from a copy of the sources, elsewhere"
  # A server killed in an earlier run leaves its FUSE mount behind.
  umount -l "$work/vtoken/dev" 2>/dev/null || true
  rm -rf "$work"
  mkdir -p "$work/sources-copy"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . |
    tar -C "$work/sources-copy" -xf -
  second=$work/second-build
  {
    cmake -S "$work/sources-copy" --preset linux-release -B "$second" &&
      cmake --build "$second" -j "$(nproc)" &&
      (cd "$second" && cpack --config CPackConfig.cmake)
  } >"$work/second.log" 2>&1 || { tail -n 30 "$work/second.log"; fail "the second build failed"; }
  for deb in "${debs[@]}"; do
    cmp -s "$deb" "$second/$(basename "$deb")" ||
      fail "$(basename "$deb") differs between two builds"
  done
fi
mkdir -p "$work"

note "lintian"
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

note "installing"
# A failure from here on still purges what was installed.
purge_on_exit=1
apt-get install -y -q "${debs[@]/#/./}" >"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log"; fail "apt-get install failed"; }
for p in "${packages[@]}"; do installed "$p" || fail "$p is not installed"; done
# Every file the packages put down, for the check after the purge.
dpkg -L "${packages[@]}" | sort -u >"$work/files"

library=$(grep -m1 '/libtavromgr\.so\.1$' "$work/files") ||
  fail "libtavromgr1 holds no libtavromgr.so.1"
readelf -d "$library" | grep -q 'SONAME.*\[libtavromgr\.so\.1\]' ||
  fail "the library's SONAME is not libtavromgr.so.1"

lock=/run/lock/Global_88A7EDCC-C916-48be-8127-A10B245FCFF0.lock
[ -f "$lock" ] && [ "$(stat -c '%U:%G %a' "$lock")" = "root:root 666" ] ||
  fail "the exchange lock's file is not root's with mode 0666 after the install"
tmp_root=$work/tmpfiles-root
rm -rf "$tmp_root"
systemd-tmpfiles --create --root="$tmp_root" /usr/lib/tmpfiles.d/tavromgr.conf
[ "$(stat -c '%U:%G %a' "$tmp_root$lock" 2>/dev/null)" = "root:root 666" ] ||
  fail "the installed tmpfiles.d entry does not make the lock file root's with mode 0666"

note "building examples/list_tokens.c against the installed files"
cc -Wall -Werror examples/list_tokens.c $(pkg-config --cflags --libs tavromgr) \
  -o "$work/list_tokens" || fail "list_tokens does not build with pkg-config"
cmake -S examples -B "$work/examples" -G Ninja >"$work/examples.log" 2>&1 &&
  cmake --build "$work/examples" >>"$work/examples.log" 2>&1 ||
  { tail -n 20 "$work/examples.log"; fail "examples/ does not build with find_package"; }
ldd "$work/list_tokens" | grep -q '/libtavromgr.so.1 ' ||
  fail "list_tokens does not load the installed libtavromgr.so.1"

note "a token served by the installed tavro-vtoken"
export TAVRO_VTOKEN=packages-test-$$
export TAVRO_VTOKEN_ROOT=$work/vtoken
# A new store each run: the server plugs in the tokens stored there as well.
rm -rf "$work/vtoken-store"
mkdir -p "$work/vtoken-store"
/usr/bin/tavro-vtoken serve --store "$work/vtoken-store" --token 2E41:7A15 \
  >"$work/vtoken.log" 2>&1 &
server_pid=$!
/usr/bin/tavro-vtoken wait 30 >/dev/null ||
  { cat "$work/vtoken.log"; fail "tavro-vtoken does not answer"; }
listing=$(eval "$(/usr/bin/tavro-vtoken env)" && "$work/list_tokens") ||
  fail "list_tokens failed: $listing"
echo "$listing"
echo "$listing" | grep -q '^1 token(s) found$' || fail "list_tokens does not see the served token"
echo "$listing" | grep -Eq '^token 0: [0-9a-f]{32} ' || fail "list_tokens shows no identifier"
(eval "$(/usr/bin/tavro-vtoken env)" && /usr/bin/tavro uid >/dev/null) ||
  fail "the installed tavro does not see the served token"
stop_server

note "manual pages"
pages=0
while read -r file; do
  case $file in /usr/share/man/*) ;; *) continue ;; esac
  [ -f "$file" ] || continue
  warnings=$(MANWIDTH=80 man -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$file: $warnings"
  pages=$((pages + 1))
done <"$work/files"
# The two programs' pages, the overview, and a page for every function the header declares.
declared=$(grep -o 'TAVRO_CALL Tavro[A-Za-z]*(' /usr/include/tavromgr.h |
  sed 's/TAVRO_CALL //; s/(//')
names=(tavro tavro-vtoken tavromgr $declared)
[ ${#names[@]} -ge 23 ] || fail "the installed header declares only $((${#names[@]} - 3)) functions"
for name in "${names[@]}"; do
  grep -qx "/usr/share/man/man[13]/$name.[13].gz" "$work/files" || fail "no manual page $name"
done
echo "$pages pages render without a warning"

note "purging"
purge_on_exit=0
apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { tail -n 20 "$work/purge.log"; fail "apt-get purge failed"; }
left=()
while read -r path; do
  # Folders the system owns stay; anything that is not a folder must be gone.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && continue
    left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
for dir in /usr/share/doc/libtavromgr1 /usr/lib/x86_64-linux-gnu/cmake/TavroMgr; do
  [ ! -e "$dir" ] || fail "left after the purge: $dir"
done
[ ! -e "$lock" ] || echo "(the lock file stays: a process still has it open)"
echo "test-packages: all checks passed"
