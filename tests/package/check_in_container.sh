#!/usr/bin/env bash
# Runs as root inside the booted container: installs the package and drives the service through
# systemctl. Prints one "what: outcome" line per check.
set -uo pipefail
cd /corvantis-check
echo "booted: yes"

dpkg -i corvantis.deb >/dev/null 2>&1
echo "install: $?"
sed -i -e 's#<ServerAddress>.*</ServerAddress>#<ServerAddress>127.0.0.1:5000</ServerAddress>#' \
  -e 's#<RestApiUrl>.*</RestApiUrl>#<RestApiUrl>http://127.0.0.1:9</RestApiUrl>#' \
  -e 's#<BearerToken>.*</BearerToken>#<BearerToken>token</BearerToken>#' /etc/corvantis/settings.xml
# The restart itself is under test, not its 10 s pause.
mkdir -p /etc/systemd/system/corvantis.service.d
printf '[Service]\nRestartSec=1s\n' >/etc/systemd/system/corvantis.service.d/quick-restart.conf
systemctl daemon-reload

# A watchdog over the PO port; no REST API answers in here, so the reply is ERROR.
reply() {
  local answer=
  exec 3<>/dev/tcp/127.0.0.1/5000 || { echo "no connection"; return; }
  printf '[ZEL WD 5\r' >&3
  IFS= read -r -d $'\r' -t 10 answer <&3
  exec 3>&-
  echo "${answer:-no reply}"
}
main_pid() { systemctl show -p MainPID --value corvantis; }

systemctl start corvantis
echo "start: $?"
echo "answers once started: $(reply)"  # no pause: start returns only when the port accepts
# systemctl status shows the service's own line; its time and the connection error vary.
status_text() { systemctl show -p StatusText --value corvantis; }
for _ in $(seq 50); do [[ $(status_text) == *"0 PO connections; last sync"* ]] && break; sleep 0.1; done
echo "status: $(status_text | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/; s#(/Locations: ).*(; edit)#\1...\2#')"

systemctl reload corvantis
echo "reload: $?"
sleep 0.5
echo "reload lines: $(grep -c 'Received SIGHUP: log file reopened' /var/log/corvantis/corvantis.log)"
echo "active after reload: $(systemctl is-active corvantis)"

pid=$(main_pid)
# Seen from the service's own mount namespace: the system is read-only, the log folder is not.
writable() { nsenter --target "$pid" --mount sh -c "touch $1/probe && rm $1/probe" 2>/dev/null && echo yes || echo no; }
echo "service can write /etc, /usr, its log folder: $(writable /etc), $(writable /usr), $(writable /var/log/corvantis)"
score=$(systemd-analyze security corvantis --no-pager 2>/dev/null | sed -n 's/.*Overall exposure level for corvantis.service: \([0-9.]*\).*/\1/p')
echo "exposure below 2: $(awk -v s="$score" 'BEGIN { print (s != "" && s < 2) ? "yes" : "no (" s ")" }')"

systemctl kill --signal=KILL corvantis
restarted=no
for _ in $(seq 100); do
  new=$(main_pid)
  if [[ $new != 0 && $new != "$pid" && $(systemctl is-active corvantis) == active ]]; then restarted=yes; break; fi
  sleep 0.1
done
echo "restarted after SIGKILL: $restarted"
echo "answers after restart: $(reply)"

systemctl stop corvantis
echo "stop: $?"
echo "exit status: $(systemctl show -p ExecMainStatus --value corvantis)"
echo "last log line: $(tail -n 1 /var/log/corvantis/corvantis.log | tr -d '\r' | sed 's/^.* - //')"

python3 -c 'import socket, time; s = socket.socket(); s.bind(("127.0.0.1", 5000)); s.listen(); time.sleep(60)' &
holder=$!
sleep 0.5
systemctl start corvantis 2>/dev/null
echo "start with the port taken: $?"
kill "$holder"
systemctl stop corvantis

# A start that cannot watch the definitions file fails, and the journal says why.
mv /etc/corvantis/zeldef.xml /etc/corvantis/zeldef.xml.away
systemctl start corvantis 2>/dev/null
echo "start with the definitions file missing: $?"
reason="Failed to watch zeldef.xml file '/etc/corvantis/zeldef.xml': No such file or directory (os error 2)"
journalctl -u corvantis -p err --no-pager | grep -qF "$reason" && said=yes || said=no
echo "journal gives the reason as an error: $said"
systemctl stop corvantis
mv /etc/corvantis/zeldef.xml.away /etc/corvantis/zeldef.xml
