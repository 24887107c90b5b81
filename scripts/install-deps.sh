#!/usr/bin/env bash
# Installs the build and test dependencies on Debian 12. Idempotent: skips what is present.
# usage: scripts/install-deps.sh [--native | --packages | --all]
#   --native    the native build, its tests and the tavro tool's tour: no Wine, no cross compiler
#   --packages  what --native installs, and what building and checking the Debian packages
#               needs (cmake --workflow --preset linux-release, scripts/test-packages.sh)
#   --all       (default) everything scripts/test.sh needs: adds MinGW-w64 and Wine for the
#               Windows builds, clang for the fuzzers and Google Benchmark
# The package manager's own output goes to build/install-deps.log, not to the screen.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case ${1:---all} in
  --native) mode=native ;;
  --packages) mode=packages ;;
  --all) mode=all ;;
  -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "install-deps.sh: unknown option '$1' (--native, --packages or --all)" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

native_pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libssl-dev
             fuse3 libfuse3-dev valgrind clang-format)
extra_pkgs=(libbenchmark-dev clang libclang-rt-14-dev llvm lld g++-mingw-w64-i686-posix
            g++-mingw-w64-x86-64-posix)
# Packages and their checks (Debian packages, manual pages, Authenticode signing).
packaging_pkgs=(dpkg-dev lintian fakeroot pandoc man-db groff-base osslsigncode openssl zip unzip)
wine_pkgs=(wine wine64 wine32:i386)
# The Python package's tests (run with the native ones) and its offline install, with Debian's
# interpreter /usr/bin/python3.
python_pkgs=(python3 python3-pytest python3-pip python3-setuptools python3-wheel python3-venv mypy)

wanted=("${native_pkgs[@]}" "${python_pkgs[@]}")
[ "$mode" = all ] && wanted+=("${extra_pkgs[@]}" "${wine_pkgs[@]}" "${packaging_pkgs[@]}")
[ "$mode" = packages ] && wanted+=("${packaging_pkgs[@]}")
# The library package's tmpfiles.d entry is applied with systemd-tmpfiles; a machine without
# systemd (a container) gets the standalone one.
if [ "$mode" != native ] && ! command -v systemd-tmpfiles >/dev/null; then
  wanted+=(systemd-standalone-tmpfiles)
fi

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

mkdir -p build
log=build/install-deps.log
: >"$log"
# Runs a package-manager command with its output in the log; on failure shows the log's end.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed: $*" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
    echo "install-deps: the whole output is in $log" >&2
    exit 1
  fi
}

# Wine's 32-bit side comes from the i386 architecture.
if [ "$mode" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  quietly $SUDO dpkg --add-architecture i386
  updated_arch=1
fi

need=()
for p in "${wanted[@]}"; do
  have_pkg "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ] || [ -n "${updated_arch:-}" ]; then
  echo "install-deps ($mode): installing ${need[*]} (output in $log)"
  quietly $SUDO apt-get update -q
  quietly $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
else
  echo "install-deps ($mode): all dependencies present"
fi

# Both cross compilers use the posix thread model (the toolchain files name the -posix
# compilers; the plain names follow for anyone calling them by hand).
if [ "$mode" = all ] && command -v update-alternatives >/dev/null; then
  for arch in i686 x86_64; do
    for t in gcc g++; do
      alt=/usr/bin/$arch-w64-mingw32-$t-posix
      [ -x "$alt" ] && $SUDO update-alternatives --set $arch-w64-mingw32-$t "$alt" >/dev/null 2>&1 || true
    done
  done
fi
