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
