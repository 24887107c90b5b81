#!/usr/bin/env bash
# Runs one end-to-end scenario on Linux: a token server (tavro-vtoken) serving virtual hidraw
# tokens through FUSE, the customer's program linked against the unmodified libtavromgr.so and
# the tavro tool without --sim, both pointed at the tokens by `tavro-vtoken env`, and checks of
# what they and the server saw.
# usage: run_e2e_linux.sh SCENARIO RUN_DIR FACTORY_SUPER_PIN TAVRO_VTOKEN CUSTOMER_APP TAVRO
#        [FOLLOW_EXAMPLE]
set -u
scenario=$1 run=$2 super_pin=$3 vtoken_bin=$4 app_bin=$5 tavro_bin=$6 example_bin=${7:-none}

rm -rf "$run" && mkdir -p "$run" && cd "$run" || exit 1
export TAVRO_VTOKEN="e2e-linux-$scenario-$$"  # a server instance of our own
unset TAVRO_VTOKEN_ROOT TAVRO_HIDRAW_SYSFS TAVRO_HIDRAW_DEV
unset TAVRO_SUPER_PIN TAVRO_CREDENTIAL TAVRO_NEW_SUPER_PIN TAVRO_USER_PIN TAVRO_CIPHER_KEY
store="$run/store"
server_pid=""
server_status=""
app_pids=()

say() { echo "e2e linux $scenario: $*"; }
fail() {
  say "FAILED: $*" >&2
  [ -f server.log ] && sed 's/^/  server: /' server.log >&2
  exit 1
}
vtoken() { "$vtoken_bin" "$@"; }
app() { "$app_bin" "$@" 2>&1; }
tavro() { "$tavro_bin" "$@"; }

# The tokens are FUSE files: without a mount there is nothing to test, and that is a failure
# (CI runs as root), never a skip.
fuse_problem() {
  [ -e /dev/fuse ] || { echo "/dev/fuse does not exist (no FUSE in this kernel or container)"; return; }
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "this user may not open /dev/fuse"; return; }
  [ "$(id -u)" -eq 0 ] || command -v fusermount3 >/dev/null ||
    echo "not root, and fusermount3 is not installed (install fuse3)"
}

start_server() {
  "$vtoken_bin" serve --store "$store" "$@" >>server.log 2>&1 &
  server_pid=$!
  local up=""
  for _ in $(seq 60); do
    kill -0 "$server_pid" 2>/dev/null || break  # a server that cannot mount ends at once
    vtoken wait 1 >/dev/null 2>&1 && { up=1; break; }
  done
  if [ -z "$up" ]; then
    local why
    why=$(fuse_problem)
    fail "the token server did not come up: FUSE could not be mounted${why:+ ($why)}; the server said: $(tail -n 3 server.log | tr '\n' ' ')"
  fi
  # The variables that point the library and the tool at the server's tokens.
  eval "$(vtoken env)"
  [ -n "${TAVRO_HIDRAW_SYSFS:-}" ] && [ -n "${TAVRO_HIDRAW_DEV:-}" ] || fail "'tavro-vtoken env' named no roots"
}

source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"

# Runs tavro, shows what it said, and fails the scenario unless its status is `want`.
tavro_expect() {
  local want=$1
  shift
  tavro "$@" >tavro.out 2>tavro.err
  local status=$?
  echo "\$ tavro $*"
  sed 's/^/  /' tavro.out tavro.err
  [ "$status" -eq "$want" ] || fail "tavro $* exited with $status, not $want"
}

case $scenario in
discovery)
  # Tokens of both pairs among devices that are not tokens (one with the pairs crossed);
  # tokens plugged in and out between discoveries. With no server there is no device at all.
  export TAVRO_HIDRAW_SYSFS="$run/no-sysfs" TAVRO_HIDRAW_DEV="$run/no-dev"
  app find 0 >app.log 2>&1 || { cat app.log; fail "without a server the program found a token"; }
  start_server --token 2E41:7A15 --plain 2E41:6C02 --token 5E93:6C02 --plain 1234:5678 \
    --token 2E41:7A15
  start_app find 3 pause plug find 4 pause unplug find 3 pause empty find 0
  answer_pause plug eval "vtoken add 5E93:6C02 >/dev/null"
  answer_pause unplug vtoken remove 3
  answer_pause empty eval 'vtoken remove 1 && vtoken remove 5 && vtoken remove 6'
  finish_app
  # Devices that are not tokens are told apart in sysfs: never opened, never sent a report.
  for plain in 2 4; do
    [ "$(field $plain connections)" -eq 0 ] || fail "device $plain, not a token, was opened"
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
  # fail until A discovers again (111, the answer's checksum does not match).
  start_server --hold 20 --token 2E41:7A15 --token 5E93:6C02
  start_app find 2 uid 0 pause rekey uid 0 111 uid 1 111 find 2 uid 0 uid 1
  answer_pause rekey eval 'app find 2 uid 0 uid 1 >b.log 2>&1 || { cat b.log; false; }'
  sed 's/^/  app B: /' b.log
  finish_app
  vtoken check >/dev/null || fail "overlapping exchanges"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"

  # Fixed answers: every program derives the same key, so B's discovery leaves A's key
  # working; it still starts a new session, which ends A's login (TavroSetAppID: 6).
  start_server --hold 20 --handshake fixed
  start_app find 2 superpin 0 "$super_pin" pause shared uid 0 uid 1 \
    setappid 0 e2e-shared 6 superpin 0 "$super_pin" setappid 0 e2e-shared
  answer_pause shared eval '[ "$(field 1 login)" = super ] &&
    app find 2 uid 0 uid 1 >b.log 2>&1 && [ "$(field 1 login)" = none ] || { cat b.log; false; }'
  sed 's/^/  app B: /' b.log
  finish_app

  # And both at once: the exchange lock must keep their exchanges apart, which the server
  # checks on every request it holds.
  app find 2 hammer 0 15 1 >a.log 2>&1 &
  app_pids+=($!)
  app find 2 hammer 0 15 2 >b.log 2>&1 &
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
  # The token goes away while it holds a command: the wait for its answer ends at once (well
  # within one 2000 ms bound) and the command is not retried; the next one fails as fast;
  # the other token carries on.
  start_server --token 2E41:7A15 --token 2E41:7A15
  start_app find 2 pause u transport-fail 0 lasted 0 1500 transport-fail 0 lasted 0 1500 \
    uid 1 find 1
  answer_pause u vtoken fault 1 unplug
  finish_app
  [ "$(field 1 plugged)" = no ] || fail "device 1 is still plugged in"
  stop_server
  ;;

timeout)
  # A token that takes requests and never answers: each command waits 2000 ms per attempt
  # and reports 24 after three attempts; answering again, the token serves at once.
  start_server --token 2E41:7A15
  start_app find 1 pause m uid 0 24 lasted 5900 20000 led 0 24 lasted 5900 20000 pause n uid 0
  answer_pause m vtoken fault 1 mute
  answer_pause n vtoken fault 1 none
  finish_app
  [ "$(field 1 dropped)" -eq 6 ] || fail "the token did not drop exactly six requests"
  stop_server
  ;;

tool)
  # tavro without --sim: what it writes in one run is there in the next, on the token chosen.
  start_server --token 2E41:7A15 --token 5E93:6C02
  export TAVRO_SUPER_PIN="$super_pin"
  tavro_expect 0 list
  grep -q '^2 tokens$' tavro.out || fail "list did not find the two tokens"
  tavro_expect 0 --index 1 uid
  uid=$(sed -n 's/^uid: //p' tavro.out)
  [ ${#uid} -eq 32 ] || fail "uid '$uid'"
  tavro_expect 0 --uid "$uid" login --super appid set e2e-tool file write 2 --text "from tavro"
  tavro_expect 0 --appid e2e-tool file read 2 --count 10 --raw
  [ "$(cat tavro.out)" = "from tavro" ] || fail "read back '$(cat tavro.out)'"
  tavro_expect 0 find e2e-tool
  grep -q "$uid" tavro.out || fail "find did not name the token with the identifier"
  TAVRO_SUPER_PIN=not-the-pin tavro_expect 1 --index 1 login --super
  grep -q 'error 505' tavro.err || fail "a wrong PIN did not say 505"
  [ "$(field 2 super-pin-tries)" = 4 ] || fail "the wrong PIN did not count on the second token"
  # tavro beside a customer's program, on tokens that answer every handshake alike, so that
  # each tavro run's discovery leaves the program's keys working.
  vtoken handshake 1 fixed >/dev/null && vtoken handshake 2 fixed >/dev/null || fail "handshake"
  start_app find 2 hammer 0 10 3
  for _ in 1 2 3 4 5; do tavro_expect 0 --index 0 uid >/dev/null; done
  finish_app
  vtoken check >/dev/null || fail "exchanges of tavro and the program overlapped on the token"
  # Every token gone: the tool says so.
  vtoken remove 1 >/dev/null && vtoken remove 2 >/dev/null || fail "remove"
  tavro_expect 1 list
  grep -q 'no token found' tavro.err || fail "list did not say 'no token found'"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  ;;

no-permission)
  # Hidraw nodes of tokens that this user may not open: tavro names each node and the missing
  # udev rule. The nodes are plain files a user other than root cannot open, in a tree a
  # user other than root can read; root is refused nothing, so as root the tool runs as nobody.
  tree=$(mktemp -d "${TMPDIR:-/tmp}/tavro-e2e-perm.XXXXXX") || fail "mktemp"
  trap 'cleanup; rm -rf "$tree"' EXIT
  for node in 3:2E41:7A15 7:5E93:6C02 9:1234:5678; do
    IFS=: read -r n vid pid <<<"$node"
    mkdir -p "$tree/sys/class/hidraw/hidraw$n/device" "$tree/dev"
    printf 'HID_ID=0003:0000%s:0000%s\n' "$vid" "$pid" >"$tree/sys/class/hidraw/hidraw$n/device/uevent"
    printf 'MAJOR=245\nMINOR=%s\nDEVNAME=hidraw%s\n' "$n" "$n" >"$tree/sys/class/hidraw/hidraw$n/uevent"
    : >"$tree/dev/hidraw$n"
  done
  cp "$tavro_bin" "$tree/tavro"
  chmod -R a+rX "$tree"
  chmod 600 "$tree"/dev/hidraw*
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || fail "setpriv (util-linux) is needed to run as nobody"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  TAVRO_HIDRAW_SYSFS="$tree/sys" TAVRO_HIDRAW_DEV="$tree/dev" "${as_user[@]}" "$tree/tavro" list \
    >tavro.out 2>tavro.err
  status=$?
  sed 's/^/  /' tavro.out tavro.err
  [ "$status" -eq 1 ] || fail "tavro list exited with $status"
  grep -q 'no token found' tavro.err || fail "no 'no token found'"
  for node in hidraw3 hidraw7; do
    grep -q "$tree/dev/$node is a token .* may not open: Permission denied" tavro.err ||
      fail "the refused node $node was not named"
  done
  ! grep -q hidraw9 tavro.err || fail "a device that is not a token was named"
  grep -q 'udev rule .* is missing' tavro.err || fail "the missing udev rule was not named"
  # The listing says the same without a failure: each token, and that it may not be opened.
  TAVRO_HIDRAW_SYSFS="$tree/sys" TAVRO_HIDRAW_DEV="$tree/dev" "${as_user[@]}" "$tree/tavro" \
    --json devices >tavro.out 2>tavro.err || fail "tavro devices failed: $(cat tavro.err)"
  sed 's/^/  /' tavro.out
  for node in 3:2e41:7a15 7:5e93:6c02; do
    IFS=: read -r n vid pid <<<"$node"
    listed="\"vid_pid\":\"$vid:$pid\",\"path\":\"$tree/dev/hidraw$n\""
    grep -q "$listed,\"access\":\"no permission\"" tavro.out ||
      fail "hidraw$n was not listed as refused"
  done
  ! grep -q hidraw9 tavro.out || fail "a device that is not a token was listed"
  grep -q 'udev rule .* is missing' tavro.out ||
    fail "the listing did not name the missing udev rule"
  ;;

follow)
  # tavro devices and watch send nothing to the tokens: a program's login on a token that
  # answers every handshake afresh survives a listing; watch shows a token plugged in and
  # one pulled out, one line each. A token pulled in the middle of a run is named as gone.
  start_server --token 2E41:7A15 --token 5E93:6C02
  start_app find 2 superpin 0 "$super_pin" pause listed setappid 0 e2e-follow
  answer_pause listed eval '
    before="$(field 1 requests) $(field 1 handshakes) $(field 2 requests) $(field 2 handshakes)"
    tavro_expect 0 devices && grep -q "^2 tokens plugged in$" tavro.out &&
    tavro_expect 0 --json devices &&
    listed="\"vid_pid\":\"5e93:6c02\",\"path\":\"$TAVRO_HIDRAW_DEV/hidraw2\"" &&
    grep -q "$listed,\"access\":\"ok\",\"open\":false" tavro.out &&
    after="$(field 1 requests) $(field 1 handshakes) $(field 2 requests) $(field 2 handshakes)" &&
    { [ "$before" = "$after" ] ||
      { echo "requests and handshakes went from $before to $after"; false; }; }'
  finish_app  # its setappid needs the login it had before the listings

  # Plugged in, then pulled out, while watch runs.
  tavro --json watch --count 2 --timeout 60 >watch.out 2>watch.err &
  app_pids+=($!)
  for _ in $(seq 100); do grep -q '^watching: 2 tokens' watch.err && break; sleep 0.1; done
  grep -q '^watching: 2 tokens' watch.err || fail "watch did not start: $(cat watch.err)"
  added=$(vtoken add 2E41:7A15) || fail "add"
  for _ in $(seq 100); do [ -s watch.out ] && break; sleep 0.1; done
  vtoken remove 1 >/dev/null || fail "remove"
  wait "${app_pids[-1]}" || fail "watch failed: $(cat watch.err)"
  unset 'app_pids[-1]'
  sed 's/^/  watch: /' watch.out watch.err
  dev=$TAVRO_HIDRAW_DEV
  ids='"vid_pid":"2e41:7a15","vendor_id":11841,"product_id":31253'
  [ "$(sed -n 1p watch.out)" = "{\"event\":\"added\",$ids,\"path\":\"$dev/hidraw$added\"}" ] ||
    fail "the first line is not the token plugged in"
  [ "$(sed -n 2p watch.out)" = "{\"event\":\"removed\",$ids,\"path\":\"$dev/hidraw1\"}" ] ||
    fail "the second line is not the token pulled out"
  grep -q '"ended":"count"' watch.out || fail "watch did not end at its count"

  # Plain text, and the token pulled while tavro waits at a prompt between two steps: the
  # system's own error says it is gone.
  mkfifo pin
  tavro --index 1 uid login --super <pin >tavro.out 2>tavro.err &
  app_pids+=($!)
  exec 3>pin
  for _ in $(seq 100); do grep -q '^uid: ' tavro.out && break; sleep 0.1; done
  vtoken fault "$added" unplug >/dev/null || fail "fault"
  echo "$super_pin" >&3
  exec 3>&-
  wait "${app_pids[-1]}"
  status=$?
  unset 'app_pids[-1]'
  sed 's/^/  /' tavro.out tavro.err
  [ "$status" -eq 1 ] || fail "tavro exited with $status"
  grep -q "^  system error [0-9]*: no such device$" tavro.err ||
    fail "the pulled token was not named gone"
  tavro watch --count 1 --timeout 60 >watch.out 2>watch.err &
  app_pids+=($!)
  for _ in $(seq 100); do grep -q '^watching: 1 token' watch.err && break; sleep 0.1; done
  vtoken remove 2 >/dev/null || fail "remove"
  wait "${app_pids[-1]}" || fail "watch failed: $(cat watch.err)"
  unset 'app_pids[-1]'
  [ "$(cat watch.out)" = "removed 5e93:6c02 $dev/hidraw2" ] || fail "watch said '$(cat watch.out)'"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  ;;

example)
  # examples/follow_token.c: it waits for a token, reads its identifier, and ends when that
  # token is pulled out; another token coming and going meanwhile does not end it.
  [ -x "$example_bin" ] || fail "no example program given"
  start_server
  "$example_bin" 60 >example.out 2>&1 &
  app_pids+=($!)
  for _ in $(seq 100); do grep -q '^waiting for a token$' example.out && break; sleep 0.1; done
  grep -q '^waiting for a token$' example.out || fail "the example did not wait: $(cat example.out)"
  used=$(vtoken add 2E41:7A15) || fail "add"
  for _ in $(seq 100); do grep -q ' in use$' example.out && break; sleep 0.1; done
  grep -q ' in use$' example.out || fail "the example did not use the token: $(cat example.out)"
  other=$(vtoken add 5E93:6C02) || fail "add"
  sleep 1
  vtoken remove "$other" >/dev/null || fail "remove"
  sleep 1
  kill -0 "${app_pids[-1]}" 2>/dev/null || fail "the example ended on another token's removal"
  vtoken remove "$used" >/dev/null || fail "remove"
  wait "${app_pids[-1]}"
  status=$?
  unset 'app_pids[-1]'
  sed 's/^/  example: /' example.out
  [ "$status" -eq 0 ] || fail "the example exited with $status"
  uid=$(sed -n 's/^token \([0-9a-f]*\) in use$/\1/p' example.out)
  [ ${#uid} -eq 32 ] || fail "no identifier read"
  grep -q "^token $uid was pulled out$" example.out || fail "the removal was not noticed"
  [ "$(field "$other" requests)" -eq 0 ] || fail "the example sent requests to the other token"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
  ;;

presence) presence_scenario ;;
refresh) refresh_scenario ;;
errors) errors_scenario ;;

*)
  fail "unknown scenario"
  ;;
esac
say "passed"
