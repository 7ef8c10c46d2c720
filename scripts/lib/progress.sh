# Sourced by the scripts: runs a long command and says every 30 s that it is still at work, so
# that no minute passes without a line.
# with_progress LABEL COMMAND...: the command's status; its output passes through unchanged.
with_progress() {
  local label=$1 started=$SECONDS ticker status=0
  shift
  (
    while sleep 30; do echo "   ... $label: $((SECONDS - started)) s so far"; done
  ) &
  ticker=$!
  "$@" || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}
