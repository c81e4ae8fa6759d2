# Sourced by scripts/test: starts and stops the services tests talk to.
#
# A JACK server on its dummy driver (no sound card needed) under the default
# server name, without realtime scheduling so that it runs as root in CI.
# Tests that need it skip with a message when no server answers.  Every wait
# here has a time limit.

pirl_jackd_pid=""

services_start() {
  if ! command -v jackd >/dev/null 2>&1; then
    echo "services: jackd not installed; the JACK tests will skip"
    return 0
  fi
  # jack_wait -c exits 0 either way; its answer is the word it prints.
  if [ "$(timeout 5 jack_wait -c 2>/dev/null)" = running ]; then
    echo "services: a JACK server is already running; using it"
    return 0
  fi
  local log="${TMPDIR:-/tmp}/pirl-jackd.$$.log"
  jackd --no-realtime -d dummy -r 48000 -p 256 >"$log" 2>&1 &
  pirl_jackd_pid=$!
  if timeout 15 jack_wait -w -t 10 2>/dev/null | grep -q "available"; then
    echo "services: JACK dummy server running (pid $pirl_jackd_pid, 48000 Hz, 256 frames)"
  else
    echo "services: the JACK server did not answer within 10 s; the JACK tests will skip"
    tail -n 5 "$log" 2>/dev/null
  fi
}

services_stop() {
  [ -n "$pirl_jackd_pid" ] || return 0
  kill "$pirl_jackd_pid" 2>/dev/null
  local i
  for i in $(seq 50); do
    kill -0 "$pirl_jackd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pirl_jackd_pid" 2>/dev/null
  wait "$pirl_jackd_pid" 2>/dev/null
  pirl_jackd_pid=""
}
