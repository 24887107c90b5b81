#!/usr/bin/env bash
# A short tour of the tavro tool on a fresh simulated token: discovery, identity, login with
# the factory super PIN, the application identifier, a data file, the token's cipher, logout.
# Usage: scripts/tour.sh PATH/TO/tavro
set -euo pipefail

tavro=${1:?usage: scripts/tour.sh PATH/TO/tavro}
store=$(mktemp -d "${TMPDIR:-/tmp}/tavro-tour.XXXXXX")
trap 'rm -rf "$store"' EXIT

step=0
announce() {
  step=$((step + 1))
  printf '\n== %d. %s\n' "$step" "$1"
}
# Shows the command as typed (the store directory as DIR), then runs it; messages on standard
# error appear in order with the output.
t() { "$tavro" --sim "$store" "$@"; }
show() {
  shift
  local shown="tavro --sim DIR" arg
  for arg in "$@"; do
    case $arg in
      *[[:space:]\"\'\!\$]*) shown+=" '$arg'" ;;
      *) shown+=" $arg" ;;
    esac
  done
  printf '$ %s\n' "$shown"
  t "$@" 2>&1
}

# The factory super PIN of a new simulated token; the tool reads it from the environment, so
# it never appears on a command line or in the output.
export TAVRO_SUPER_PIN=12345678

announce "A fresh store in $store gets one simulated token; list every token found"
show t list

announce "The token's unique identifier"
show t uid

announce "Log in with the factory super PIN (from TAVRO_SUPER_PIN), set the application identifier"
echo "   A login lives as long as one run of tavro, so the steps that need it follow it."
show t login --super appid set tour-demo

announce "Read the application identifier back in a new run, and find the token by it"
show t appid get
show t find tour-demo

announce "Write a greeting into data file 0, then read it back in another run"
show t file write 0 --text "Hello from the tavro tour!"
show t file read 0 --count 26 --raw
echo
show t file read 0 --count 32

announce "Store a cipher key (needs a login) and encipher one 8-byte block on the token"
export TAVRO_CIPHER_KEY=tour-cipher-key!
show t login --super cipher set-key
block=$(t cipher encrypt --text "8 bytes!")
printf "\$ tavro --sim DIR cipher encrypt --text '8 bytes!'\n%s\n" "$block"

announce "Decipher the block again"
show t cipher decrypt --hex "$block" --raw
echo

announce "Log in and log out: logout closes the token"
show t login --super logout

announce "A wrong super PIN is refused, counts against the token's tries, and says why"
echo '$ TAVRO_SUPER_PIN=not-the-pin tavro --sim DIR login --super'
if TAVRO_SUPER_PIN=not-the-pin t login --super 2>&1; then
  echo "unexpected: the wrong PIN was accepted" >&2
  exit 1
fi
show t sim list

printf '\nTour complete.\n'
