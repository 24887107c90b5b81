#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The archive's example, built for both widths with the archive's own files only (MinGW gcc
# with libTavroMgr.dll.a, clang and lld with the Microsoft-style TavroMgr.lib, and CMake with
# the archive's package files; the cross toolchain file searches only its own root, so the
# package's folder is named), run under Wine beside the archive's TavroMgr.dll and kit:
# first with no token server (no token, and the debugger notices of the library and the kit,
# once each), then against the archive's token server with one token.
# usage: run_example.sh ARCHIVE.zip WORK_DIR WINE_RUN SOURCE_DIR
set -u
archive=$1 work=$2 wine_run=$3 source=$4
export WINEDEBUG=-all
server_pid=""
fail() {
  echo "FAILED: $*" >&2
  [ -f "${log_dir:-.}/server.log" ] && sed 's/^/  server: /' "$log_dir/server.log" >&2
  exit 1
}
cleanup() {
  if [ -n "$server_pid" ]; then
    "$wine_run" "$top/kit/$arch/tavro-vtoken.exe" stop >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$server_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/unpacked" && cd "$work" || exit 1
(cd unpacked && cmake -E tar xf "$archive") || fail "cannot unpack $archive"
top=$(echo "$work"/unpacked/*)
[ -f "$top/example/list_tokens.c" ] || fail "no example/list_tokens.c in the archive"

for arch in x86 x64; do
  if [ $arch = x86 ]; then triple=i686-w64-mingw32; else triple=x86_64-w64-mingw32; fi
  run=$work/$arch
  log_dir=$run
  mkdir -p "$run" && cd "$run" || exit 1
  # As README-Windows.txt says, from the archive's top folder.
  (cd "$top" && $triple-gcc -I $arch/include example/list_tokens.c $arch/lib/libTavroMgr.dll.a \
    -o "$run/list_tokens_gcc.exe") || fail "$arch: gcc with libTavroMgr.dll.a"
  gcc_dir=$(dirname "$($triple-gcc-posix -print-libgcc-file-name)")
  (cd "$top" && clang --target=$triple -fuse-ld=lld -L"$gcc_dir" \
    -I $arch/include example/list_tokens.c $arch/lib/TavroMgr.lib -o "$run/list_tokens_lib.exe") ||
    fail "$arch: clang and lld with TavroMgr.lib"
  toolchain=$source/cmake/mingw-${triple%%-*}.cmake
  cmake -S "$top/example" -B cmake-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTavroMgr_DIR="$top/$arch/lib/cmake/TavroMgr" >cmake.log 2>&1 &&
    cmake --build cmake-build >>cmake.log 2>&1 ||
    { cat cmake.log; fail "$arch: CMake with the package"; }
  cp cmake-build/list_tokens.exe list_tokens_cmake.exe || exit 1
  cp "$top/$arch/bin/TavroMgr.dll" "$top/kit/$arch/hidvq.dll" "$top/kit/$arch/SetupApiVq.dll" . ||
    exit 1
  export TAVRO_VTOKEN="release-example-$arch-$$"

  # No server: no token, and each notice once.
  out=$(WINEDEBUG=-all,warn+debugstr "$wine_run" list_tokens_gcc.exe 2>&1 | tr -d '\r')
  grep -q "^no token found" <<<"$out" || fail "$arch: without a server: $out"
  for notice in "TavroMgr.dll: using the private library .*\\\\\\\\hidvq.dll" \
    "TavroMgr.dll: using the private library .*\\\\\\\\SetupApiVq.dll" \
    "SetupApiVq.dll (TavroMgr virtual-token kit): no token server answers"; do
    seen=$(grep -c "OutputDebugStringA \"$notice" <<<"$out")
    [ "$seen" -eq 1 ] || fail "$arch: the notice '$notice' came $seen times: $out"
  done

  "$wine_run" "$top/kit/$arch/tavro-vtoken.exe" serve --store "Z:$run/store" --token 2E41:7A15 \
    >server.log 2>&1 &
  server_pid=$!
  "$wine_run" "$top/kit/$arch/tavro-vtoken.exe" wait 60 >/dev/null || fail "$arch: no server"
  walk=$("$wine_run" "$top/kit/$arch/tavro-vtoken-probe.exe" walk | tr -d '\r')
  [ "$(awk '{print $1}' <<<"$walk")" = "2E41:7A15" ] || fail "$arch: the probe walked '$walk'"
  for program in list_tokens_gcc.exe list_tokens_lib.exe list_tokens_cmake.exe; do
    out=$("$wine_run" $program 2>&1 | tr -d '\r')
    grep -q "^1 token(s) found" <<<"$out" && grep -Eq '^token 0: [0-9a-f]{32} ' <<<"$out" ||
      fail "$arch: $program against the kit: $out"
    echo "$arch $program: $(tail -1 <<<"$out")"
  done
  "$wine_run" "$top/kit/$arch/tavro-vtoken.exe" stop >/dev/null || fail "$arch: stop"
  wait "$server_pid"
  server_pid=""
done
echo "the archive's example ran for both widths against the archive's kit"
