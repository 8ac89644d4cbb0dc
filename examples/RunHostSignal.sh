#!/bin/bash
# RunHostSignal.sh <oskell_host> <step> <INT|TERM> [host options...]
# Runs the host paused at the start of a step (OSKELL_HOST_PAUSE_AT), sends it
# the signal there and checks that it ended cleanly: the exit status 128 + the
# signal's number, the runtime shut down when it had started, and its
# temporary data folder removed (kept and printed with --keep-data).
set -u
host=$1 step=$2 signal=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
unset XDG_DATA_HOME
OSKELL_HOST_PAUSE_AT=$step "$host" "$@" >"$out" 2>&1 &
pid=$!
# Bounded: the pause comes within seconds, or the host ended without it.
for _ in $(seq 1200); do
  grep -q "paused at step $step " "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
fail() {
  cat "$out"
  echo "FAILED: $*"
  exit 1
}
grep -q "paused at step $step " "$out" || { kill -KILL "$pid" 2>/dev/null; fail "the host did not pause at step $step"; }
kill "-$signal" "$pid"
wait "$pid"
status=$?
cat "$out"
case $signal in INT) want=130 ;; TERM) want=143 ;; *) fail "unknown signal $signal" ;; esac
[ "$status" -eq "$want" ] || fail "exit status $status, not $want"
grep -q "^Oskell host example stopped by SIG$signal during step \"" "$out" || fail "no line saying the signal ended the run"
grep -q "during step \"\(Shutting down\|Stopping the logger\)\"" "$out" && fail "the line names a clean-up step, not the one cut short"
if grep -q "InitOskellRuntime: started" "$out"; then
  grep -q "ShutDownOskellRuntime: stopped" "$out" || fail "the runtime was started and not shut down"
fi
if grep -q "session manager: arrival of" "$out"; then
  grep -q "session manager: removal of" "$out" || fail "the headset was not unplugged"
fi
folder=$(sed -n 's/^  data folder (temporary XDG_DATA_HOME, [^)]*): //p' "$out")
[ -n "$folder" ] || fail "no temporary data folder printed"
case " $* " in
  *" --keep-data "*)
    grep -qF "data folder kept (--keep-data): $folder" "$out" || fail "the kept folder is not printed"
    [ -d "$folder" ] || fail "the kept folder $folder is gone"
    rm -rf "$folder"
    ;;
  *)
    grep -qF "removed the temporary data folder $folder" "$out" || fail "the run does not say it removed $folder"
    [ ! -e "$folder" ] || fail "the data folder $folder is still there"
    ;;
esac
echo "the host ended cleanly on SIG$signal at step $step"
