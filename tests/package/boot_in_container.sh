#!/usr/bin/env bash
# Boots this machine's own system in a container: an overlay over / whose changes vanish with
# the mount namespace, and a network of loopback only. Once the system is up, a unit inside runs
# check_in_container.sh, whose lines land in $SCRATCH/out, and powers the container off.
# Run through `unshare -m --propagation private`. Environment: DEB, SCRATCH (an empty folder).
set -euo pipefail

root=$SCRATCH/root
mkdir -p "$SCRATCH/upper" "$SCRATCH/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$SCRATCH/upper,workdir=$SCRATCH/work" "$root"
trap 'umount "$root"' EXIT

mkdir -p "$root/corvantis-check" "$root/etc/systemd/system/multi-user.target.wants"
cp "$DEB" "$root/corvantis-check/corvantis.deb"
cp "$(dirname "$0")/check_in_container.sh" "$root/corvantis-check/"
cat >"$root/etc/systemd/system/corvantis-check.service" <<'UNIT'
[Unit]
Description=corvantis package check
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/corvantis-check/check_in_container.sh
StandardOutput=file:/corvantis-check/out
ExecStopPost=/bin/systemctl poweroff --no-block
UNIT
ln -sf ../corvantis-check.service "$root/etc/systemd/system/multi-user.target.wants/corvantis-check.service"

status=0
timeout "${BOOT_TIMEOUT:-120}" systemd-nspawn --quiet --directory="$root" --boot --private-network \
  --keep-unit --register=no --link-journal=no --console=pipe >"$SCRATCH/console" 2>&1 </dev/null || status=$?
cp "$root/corvantis-check/out" "$SCRATCH/out" 2>/dev/null || true
echo "container status: $status"
