# What both end-to-end drivers share: stopping the token server, cleaning up whatever a run
# started, and driving the customer program through its pauses. The sourcing script defines
# vtoken, app, fail and the variables server_pid, server_status and app_pids.
stop_server() {
  vtoken stop >/dev/null || fail "the server did not take 'stop'"
  wait "$server_pid"
  server_status=$?
  server_pid=""
}

# Whatever happened, no server or program of ours outlives the run.
cleanup() {
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null; done
  if [ -n "$server_pid" ]; then
    vtoken stop >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$server_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

# Starts the program in the background with its steps; `answer_pause NAME CMD...` then runs
# CMD when the program reaches "pause NAME", and `finish_app` waits for its verdict.
start_app() {
  app "$@" >app.log 2>&1 &
  app_pids+=($!)
}
answer_pause() {
  local name=$1
  shift
  for _ in $(seq 600); do
    [ -e "$name.ready" ] && break
    kill -0 "${app_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$name.ready" ] || { cat app.log >&2; fail "the program never reached pause '$name'"; }
  "$@" || fail "at pause '$name': $*"
  touch "$name.go"
}
finish_app() {
  wait "${app_pids[-1]}"
  local status=$?
  unset 'app_pids[-1]'
  sed 's/^/  app: /' app.log
  [ "$status" -eq 0 ] || fail "the program failed (status $status)"
}

field() { vtoken show "$1" | sed -n "s/^$2: //p"; }

# What tokens N... have heard so far: requests and key handshakes, as "N:R/H ...".
token_counts() {
  local n
  for n in "$@"; do printf '%s:%s/%s ' "$n" "$(field "$n" requests)" "$(field "$n" handshakes)"; done
}

# The three scenarios of following tokens, the same on both platforms: `vtoken`, `app`,
# `start_server`, `super_pin` and the server's --store come from the sourcing script.
presence_scenario() {
  # A listing while another program holds a login on a token that answers each handshake
  # afresh: no token hears a report or a handshake, and the program's next command, which
  # needs its login, works.
  start_server --token 2E41:7A15 --token 5E93:6C02
  start_app find 2 superpin 0 "$super_pin" pause listed setappid 0 e2e-presence list 2
  answer_pause listed eval 'counts=$(token_counts 1 2) &&
    { app list 2 >b.log 2>&1 || { cat b.log; false; }; } && sed "s/^/  app B: /" b.log &&
    [ "$(token_counts 1 2)" = "$counts" ] && [ "$(field 1 login)" = super ] ||
    { echo "the listing reached a token: $counts, then $(token_counts 1 2)"; false; }'
  finish_app
  # A plug-in and a pull-out each wake a waiting program within 500 ms, a wait without a
  # change runs out, and a thread waiting leaves another thread's commands alone.
  start_app version wait-none 1500 watch plug watch pull find 2 wait-beside-uid 1
  answer_pause plug eval 'date +%s%3N >plug.before && added=$(vtoken add 2E41:7A15) &&
    date +%s%3N >plug.at'
  answer_pause pull eval 'date +%s%3N >pull.before && vtoken remove "$added" >/dev/null &&
    date +%s%3N >pull.at'
  finish_app
  vtoken check >/dev/null || fail "overlapping exchanges"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
}

refresh_scenario() {
  # One token pulled and another plugged: the refresh keeps the first token's handle and
  # login without a word to it, refuses the pulled one's handle and keys the new one.
  start_server --token 2E41:7A15 --token 5E93:6C02
  start_app find 2 superpin 0 "$super_pin" pause swap refresh 2 kept 0 0 new 1 \
    pause refreshed spent 1 setappid 0 e2e-refresh uid 1 list 2
  answer_pause swap eval 'counts=$(token_counts 1) && vtoken remove 2 >/dev/null &&
    vtoken add 5E93:6C02 >/dev/null'
  answer_pause refreshed eval '[ "$(token_counts 1)" = "$counts" ] ||
    { echo "the refresh reached the token it kept: $counts, then $(token_counts 1)"; false; }'
  finish_app
  [ "$(field 3 handshakes)" -ge 1 ] || fail "the new token was not keyed"
  [ "$(field 1 app-id)" = e2e-refresh ] || fail "the kept login did not store the identifier"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
}

errors_scenario() {
  # The error record tells a wrong super PIN from a locked one; the version is the header's.
  start_server --token 2E41:7A15
  start_app find 1 errors-pin 0 version
  finish_app
  [ "$(field 1 super-pin-tries)" = 0 ] || fail "the super PIN did not lock"
  stop_server
  [ "$server_status" -eq 0 ] || fail "server status $server_status"
}
