#!/usr/bin/env bash
# Installs the package inside a private mount namespace whose /etc, /var and /usr are overlays
# over the real ones, runs the installed service as its user, then purges it. Nothing reaches
# the machine: the overlays vanish with the namespace. Run through `unshare -m --propagation private`.
# Environment: DEB, SCRATCH (an empty folder), REST_URL, BEARER_TOKEN, PO_PORT, PO_SEND.
set -euo pipefail

for dir in etc var usr; do
  mkdir -p "$SCRATCH/$dir.upper" "$SCRATCH/$dir.work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$SCRATCH/$dir.upper,workdir=$SCRATCH/$dir.work" "/$dir"
done

service_pid=
cleanup() {
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then kill -KILL "$service_pid"; fi
}
trap cleanup EXIT

dpkg -i "$DEB" >/dev/null
echo "user: $(getent passwd corvantis | cut -d: -f1,6,7)"
echo "settings: $(stat -c '%U:%G %a' /etc/corvantis/settings.xml)"

# What an operator does: fill in the settings (keeping owner and mode), and what systemd does:
# LogsDirectory= makes the log folder, then the service runs as its user.
sed -i -e "s#<ServerAddress>.*</ServerAddress>#<ServerAddress>127.0.0.1:$PO_PORT</ServerAddress>#" \
  -e "s#<RestApiUrl>.*</RestApiUrl>#<RestApiUrl>$REST_URL</RestApiUrl>#" \
  -e "s#<BearerToken>.*</BearerToken>#<BearerToken>$BEARER_TOKEN</BearerToken>#" /etc/corvantis/settings.xml
echo "settings after editing: $(stat -c '%U:%G %a' /etc/corvantis/settings.xml)"
install -d -o corvantis -g corvantis -m 0750 /var/log/corvantis
if setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/corvantis/settings.xml >/dev/null 2>&1; then
  echo "others can read the settings"
fi

setpriv --reuid=corvantis --regid=corvantis --init-groups \
  env -i CORVANTIS_CONFIG_FILE=/etc/corvantis/settings.xml CORVANTIS_LOG_LOCATION=/var/log/corvantis \
  /usr/bin/corvantis >/dev/null 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -qs ' - starting accept loop' /var/log/corvantis/corvantis.log && break
  sleep 0.1
done
"$PO_SEND" --port "$PO_PORT" '[ZEL WD 5' || true
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
echo "service exit status: $status"
echo "log owner: $(stat -c '%U:%G' /var/log/corvantis/corvantis.log)"
tr -d '\r' </var/log/corvantis/corvantis.log | sed -n 's/^.* - \(Server shutting down\)$/log: \1/p'

dpkg --purge corvantis >/dev/null
echo "after purge: $(ls /etc/corvantis 2>&1 | head -1)"
