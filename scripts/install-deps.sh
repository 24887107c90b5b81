#!/usr/bin/env bash
# Installs every build and test dependency on Debian 12. Idempotent: skips what is present.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

native_pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
             libssl-dev clang libclang-rt-14-dev llvm g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
             valgrind fuse3 libfuse3-dev)
wine_pkgs=(wine wine64 wine32:i386)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  updated_arch=1
fi

for p in "${native_pkgs[@]}" "${wine_pkgs[@]}"; do
  have_pkg "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ] || [ -n "${updated_arch:-}" ]; then
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
else
  echo "all dependencies present"
fi

# Both cross compilers use the posix thread model (the toolchain files name the -posix
# compilers; the plain names follow for anyone calling them by hand).
if command -v update-alternatives >/dev/null; then
  for arch in i686 x86_64; do
    for t in gcc g++; do
      alt=/usr/bin/$arch-w64-mingw32-$t-posix
      [ -x "$alt" ] && $SUDO update-alternatives --set $arch-w64-mingw32-$t "$alt" >/dev/null 2>&1 || true
    done
  done
fi
