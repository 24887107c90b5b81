#!/usr/bin/env bash
# Runs one end-to-end scenario under Wine: a token server in the background, the customer's
# program beside TavroMgr.dll and the kit's two libraries, and checks of what both saw.
# usage: run_e2e.sh SCENARIO RUN_DIR WINE_RUN FACTORY_SUPER_PIN FILE...
#   FILE...: TavroMgr.dll hidvq.dll SetupApiVq.dll tavro-vtoken.exe tavro-vtoken-probe.exe
#            tavro-e2e-app.exe planted.dll, copied into RUN_DIR, where everything runs.
# TAVRO_E2E_PEER: the other width's TavroMgr.dll, hidvq.dll, SetupApiVq.dll and
#   tavro-e2e-app.exe (separated by spaces); two-processes then runs its second program with
#   them, from RUN_DIR/peer, on the same server: a 32-bit and a 64-bit program on one token.
set -u
scenario=$1 run=$2 wine_run=$3 super_pin=$4
shift 4

rm -rf "$run" && mkdir -p "$run" && cp "$@" "$run"/ && cd "$run" || exit 1
export WINEDEBUG=-all
export TAVRO_VTOKEN="e2e-$scenario-$$"  # a server instance of our own
store="Z:$run/store"
server_pid=""
server_status=""
app_pids=()

say() { echo "e2e $scenario: $*"; }
fail() {
  say "FAILED: $*" >&2
  [ -f server.log ] && sed 's/^/  server: /' server.log >&2
  exit 1
}
vtoken() { "$wine_run" tavro-vtoken.exe "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
probe() { "$wine_run" tavro-vtoken-probe.exe "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
app() { "$wine_run" tavro-e2e-app.exe "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

start_server() {
  "$wine_run" tavro-vtoken.exe serve --store "$store" "$@" >>server.log 2>&1 &
  server_pid=$!
  vtoken wait 60 || fail "the server did not come up"
}

source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"

# Program B of two-processes: this width's, or the other width's from peer/.
app_b() { app "$@"; }
if [ -n "${TAVRO_E2E_PEER:-}" ]; then
  mkdir peer || exit 1
  for file in $TAVRO_E2E_PEER; do
    [ -f "$file" ] || { say "no $file: build the other width first"; exit 77; }
    cp "$file" peer/ || exit 1
  done
  app_b() { (cd peer && app "$@"); }
  if [ -n "${TAVRO_OBJDUMP:-}" ]; then
    a_format=$("$TAVRO_OBJDUMP" -f tavro-e2e-app.exe | sed -n 's/.*file format //p')
    b_format=$("$TAVRO_OBJDUMP" -f peer/tavro-e2e-app.exe | sed -n 's/.*file format //p')
    say "program A: $a_format, program B: $b_format"
    [ -n "$a_format" ] && [ "$a_format" != "$b_format" ] || fail "the two programs are of one width"
  fi
fi

case $scenario in
kit)
  # The kit's programs and libraries need nothing beyond the system's own libraries (ADVAPI32
  # seeds the static runtime's stack canary).
  if [ -n "${TAVRO_OBJDUMP:-}" ]; then
    for file in hidvq.dll SetupApiVq.dll tavro-vtoken.exe; do
      imports=$("$TAVRO_OBJDUMP" -p "$file" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
      [ "$imports" = "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ] || fail "$file imports $imports"
    done
  fi
  # The stand-in libraries on their own: listing with both size checks, attributes, flush,
  # and the server's overlap detector on two clients that do not take turns.
  start_server --token 2E41:7A15 --plain 1234:5678 --token 5E93:6C02 --plain 2E41:6C02
  ids=$(probe walk | awk '{print $1}' | tr '\n' ' ') || fail "walk"
  [ "$ids" = "2E41:7A15 1234:5678 5E93:6C02 2E41:6C02 " ] || fail "walk listed '$ids'"
  probe flush 0 || fail "flush"
  probe open 0 12 || fail "twelve handles on one device"
  vtoken check >/dev/null || fail "overlaps seen before any were provoked"
  probe overlap 2 || fail "overlap probe"
  vtoken check >/dev/null
  [ $? -eq 3 ] || fail "two clients at once on device 3 went unnoticed"
  vtoken remove 1 >/dev/null || fail "remove"
  ids=$(probe walk | awk '{print $1}' | tr '\n' ' ')
  [ "$ids" = "1234:5678 5E93:6C02 2E41:6C02 " ] || fail "after remove, walk listed '$ids'"
  # The handshake answer, per token: the server's default, chosen when added, or changed.
  [ "$(vtoken add 5E93:6C02 fixed)" = 5 ] || fail "add with a handshake answer"
  vtoken handshake 3 fixed || fail "handshake 3 fixed"
  vtoken handshake 5 fresh || fail "handshake 5 fresh"
  listed=$(vtoken list | awk '{print $1, $5}' | tr '\n' ' ')
  [ "$listed" = "1 handshake=fresh 2 handshake=- 3 handshake=fixed 4 handshake=- 5 handshake=fresh " ] ||
    fail "list shows '$listed'"
  [ "$(field 3 handshake)" = fixed ] || fail "show does not give the handshake answer"
  for refused in "handshake 2 fixed" "handshake 3 sometimes" "handshake 9 fixed" "add plain fixed"; do
    vtoken $refused 2>/dev/null && fail "'$refused' was taken"
  done
  stop_server
  [ "$server_status" -eq 3 ] || fail "the server's exit status $server_status hides the overlap"
  ;;

discovery)
  # Tokens of both pairs among devices that are not tokens (one with the pairs crossed);
  # tokens plugged in and out between discoveries. With no server there is no device at all.
  app find 0 >app.log 2>&1 || { cat app.log; fail "without a server the program found a token"; }
  start_server --token 2E41:7A15 --plain 2E41:6C02 --token 5E93:6C02 --plain 1234:5678 \
    --token 2E41:7A15
  start_app find 3 pause plug find 4 pause unplug find 3 pause empty find 0
  answer_pause plug eval "vtoken add 5E93:6C02 >/dev/null"
  answer_pause unplug vtoken remove 3
  answer_pause empty eval 'vtoken remove 1 && vtoken remove 5 && vtoken remove 6'
  finish_app
  for plain in 2 4; do
    [ "$(field $plain connections)" -ge 1 ] || fail "device $plain was never opened to be inspected"
    [ "$(field $plain requests)" -eq 0 ] || fail "device $plain, not a token, was sent reports"
  done
  vtoken check >/dev/null || fail "overlapping exchanges"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  ;;

session)
  # Every export on a token of the second pair; what it stored outlives a server restart.
  start_server --token 2E41:7A15 --token 5E93:6C02
  start_app find 2 session 1 "$super_pin"
  finish_app
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  start_server
  start_app find 2 appid 1 e2e-session
  finish_app
  stop_server
  ;;

two-processes)
  # Two programs on one token. Like a USB token, a virtual token has one session (key and
  # login), set by the last key handshake whichever program sent it.
  #
  # Fresh answers (the default): B's discovery re-keys both tokens, so A's next commands
  # fail until A discovers again: the token cannot read A's frames and answers under its new
  # key, whose checksum A finds wrong (111, the answer's checksum does not match).
  start_server --hold 20 --token 2E41:7A15 --token 5E93:6C02
  [ "$(vtoken list | grep -c ' token plugged handshake=fresh ')" -eq 2 ] ||
    fail "the tokens do not answer fresh by default"
  start_app find 2 uid 0 pause rekey uid 0 111 uid 1 111 find 2 uid 0 uid 1
  answer_pause rekey eval 'app_b find 2 uid 0 uid 1 >b.log 2>&1 || { cat b.log; false; }'
  sed 's/^/  app B: /' b.log
  finish_app
  vtoken show 1 | grep -E '^(handshake|connections|keyed-by|handshakes):'
  vtoken check >/dev/null || fail "overlapping exchanges"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"

  # Fixed answers: every program derives the same key, so B's discovery leaves A's key
  # working. It still starts a new session: A's login ends with it, and the token refuses
  # what needs one (TavroSetAppID: 6) until A logs in again.
  start_server --hold 20 --handshake fixed
  [ "$(vtoken list | grep -c ' token plugged handshake=fixed ')" -eq 2 ] ||
    fail "the tokens do not answer fixed"
  start_app find 2 superpin 0 "$super_pin" pause shared uid 0 uid 1 \
    setappid 0 e2e-shared 6 superpin 0 "$super_pin" setappid 0 e2e-shared
  answer_pause shared eval '[ "$(field 1 login)" = super ] &&
    app_b find 2 uid 0 uid 1 >b.log 2>&1 && [ "$(field 1 login)" = none ] || { cat b.log; false; }'
  sed 's/^/  app B: /' b.log
  finish_app

  # And both at once: the exchange lock must keep their exchanges apart, which the server
  # checks on every request it holds.
  app find 2 hammer 0 15 1 >a.log 2>&1 &
  app_pids+=($!)
  app_b find 2 hammer 0 15 2 >b.log 2>&1 &
  app_pids+=($!)
  wait "${app_pids[0]}"; status_a=$?
  wait "${app_pids[1]}"; status_b=$?
  app_pids=()
  sed 's/^/  app A: /' a.log; sed 's/^/  app B: /' b.log
  [ $status_a -eq 0 ] && [ $status_b -eq 0 ] || fail "a program failed ($status_a, $status_b)"
  read -r _ _ a_from a_to < <(grep '^hammer ticks' a.log)
  read -r _ _ b_from b_to < <(grep '^hammer ticks' b.log)
  [ "$a_from" -lt "$b_to" ] && [ "$b_from" -lt "$a_to" ] || fail "the two programs did not overlap in time"
  vtoken show 1 | grep -E '^(handshake|requests|overlaps):'
  vtoken check >/dev/null || fail "exchanges of the two programs overlapped on the token"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  ;;

unplug)
  # The token goes away while it holds a command: the command fails with a transport code
  # and in bounded time, and so does the next; the other token carries on.
  start_server --token 2E41:7A15 --token 2E41:7A15
  start_app find 2 pause u transport-fail 0 lasted 0 15000 transport-fail 0 lasted 0 15000 \
    uid 1 find 1
  answer_pause u vtoken fault 1 unplug
  finish_app
  [ "$(field 1 plugged)" = no ] || fail "device 1 is still plugged in"
  stop_server
  ;;

late-answer)
  # The token answers the first attempt 8 s late. The first attempt's read times out; busy
  # with it, the token takes no further report, so the next two attempts time out writing
  # (26). The late answer lands after the command has failed, and the next command's flush
  # must drop it.
  start_server --token 2E41:7A15
  start_app find 1 pause l uid 0 26 lasted 5900 7500 sleep 3500 uid 0
  answer_pause l vtoken fault 1 late 8000
  finish_app
  requests=$(field 1 requests)
  answers=$(field 1 answers)
  [ "$requests" -eq "$answers" ] || fail "$requests requests but $answers answers delivered"
  stop_server
  ;;

timeout)
  # A token that takes requests and never answers: each command waits 2000 ms per attempt,
  # cancels, and reports 24 after three attempts; answering again, the token serves at once.
  start_server --token 2E41:7A15
  start_app find 1 pause m uid 0 24 lasted 5900 20000 led 0 24 lasted 5900 20000 pause n uid 0
  answer_pause m vtoken fault 1 mute
  answer_pause n vtoken fault 1 none
  finish_app
  [ "$(field 1 dropped)" -eq 6 ] || fail "the token did not drop exactly six requests"
  stop_server
  ;;

planted)
  # The private libraries' names planted in the current directory and in a folder on PATH
  # are never loaded (each copy leaves NAME.ran when it is); the kit beside the program, or
  # beside TavroMgr.dll, still serves.
  mkdir -p cwd onpath bare exe-only libdir control
  for dir in cwd onpath; do
    cp planted.dll "$dir/hidvq.dll" && cp planted.dll "$dir/SetupApiVq.dll" || fail "planting"
  done
  cp TavroMgr.dll tavro-e2e-app.exe bare/ && cp tavro-e2e-app.exe exe-only/ &&
    cp TavroMgr.dll hidvq.dll SetupApiVq.dll libdir/ &&
    cp TavroMgr.dll tavro-e2e-app.exe control/ && cp planted.dll control/hidvq.dll || fail "copying"
  # Runs the program from cwd/ with onpath/ (and any folders given before the program) on PATH.
  from_cwd() {
    local path="Z:$run/onpath"
    while [ "$1" != "--" ]; do path="Z:$run/$1;$path"; shift; done
    shift
    (cd cwd && WINEPATH="$path" "$wine_run" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
  }
  ran() { (cd "$run" && ls cwd/*.ran onpath/*.ran 2>/dev/null | tr '\n' ' '); }

  from_cwd -- ../bare/tavro-e2e-app.exe find 0 >app.log || { cat app.log; fail "without the kit"; }
  [ -z "$(ran)" ] || fail "a planted library ran in a program without the kit: $(ran)"
  start_server --token 2E41:7A15
  from_cwd -- ../tavro-e2e-app.exe find 1 >app.log || { cat app.log; fail "the kit beside the program"; }
  from_cwd libdir -- ../exe-only/tavro-e2e-app.exe find 1 >app.log ||
    { cat app.log; fail "the kit beside TavroMgr.dll"; }
  [ -z "$(ran)" ] || fail "a planted library ran beside the kit: $(ran)"
  stop_server
  # The evidence works: the same file beside the program is loaded and leaves its mark.
  from_cwd -- ../control/tavro-e2e-app.exe find 0 >app.log || { cat app.log; fail "control"; }
  [ -e control/hidvq.dll.ran ] || fail "the planted library left no mark even beside the program"
  ;;

presence) presence_scenario ;;
refresh) refresh_scenario ;;
errors) errors_scenario ;;

*)
  fail "unknown scenario"
  ;;
esac
say "passed"
