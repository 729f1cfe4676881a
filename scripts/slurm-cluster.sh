#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the tests of vspsurvey's
# slurm engine: MUNGE for authentication, slurmctld and slurmd with their
# configuration, state and spool under one folder of their own.
#
# usage: bash scripts/slurm-cluster.sh start DIR
#          installs slurm-wlm and munge when missing (Debian packages; root
#          or sudo), writes DIR/slurm.conf, starts munged, slurmctld and
#          slurmd, and waits until sinfo shows the node idle. DIR/pids lists
#          the process ids it started; DIR/env holds the SLURM_CONF line to
#          source. Exit status 1 when the node does not come up (the daemons'
#          logs are printed and what was started is stopped again).
#          MAX_ARRAY_SIZE (default 1001, Slurm's own) sets the cluster's
#          MaxArraySize: CI sets it to 2 so that a three-gather survey goes
#          in more than one job array.
#        bash scripts/slurm-cluster.sh stop DIR
#          stops the processes listed in DIR/pids (and only those).
# Needs root: slurmd runs jobs as their owners.
set -euo pipefail

cmd="${1:?usage: slurm-cluster.sh start|stop DIR}"
dir="$(realpath -m "${2:?usage: slurm-cluster.sh start|stop DIR}")"

stop() {
  [ -f "$dir/pids" ] || return 0
  local pid
  # Daemons first, munged last: slurmd and slurmctld authenticate on the way out.
  for pid in $(tac "$dir/pids"); do
    kill "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    local alive=0
    for pid in $(cat "$dir/pids"); do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ "$alive" -eq 0 ] && break
    sleep 0.2
  done
  for pid in $(cat "$dir/pids"); do
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$dir/pids"
}

# record_pid PIDFILE: waits (5 s at most) for a daemon just started to write
# its pid file, and adds the id to DIR/pids.
record_pid() {
  for _ in $(seq 50); do
    [ -s "$1" ] && break
    sleep 0.1
  done
  [ -s "$1" ] || { echo "slurm-cluster: no process id in $1" >&2; return 1; }
  cat "$1" >>"$dir/pids"
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: slurm-cluster.sh start|stop DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "slurm-cluster: needs root (slurmd runs jobs as their owners)" >&2; exit 1; }

if ! command -v slurmctld >/dev/null 2>&1 || ! command -v slurmd >/dev/null 2>&1 ||
   ! command -v munged >/dev/null 2>&1 || ! command -v sbatch >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq slurm-wlm munge >/dev/null
fi

mkdir -p "$dir/state" "$dir/spool" "$dir/log" "$dir/munge"
# munged runs as its own user: it must reach its folder (mktemp -d makes 0700).
chmod 0755 "$dir"
: >"$dir/pids"
trap 'status=$?; if [ $status -ne 0 ]; then stop; fi' EXIT

# MUNGE: a key of our own, its socket where Slurm looks for it by default.
key="$dir/munge/munge.key"
[ -f "$key" ] || dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
chown munge:munge "$key" "$dir/munge" 2>/dev/null || true
chmod 0400 "$key"
mkdir -p /run/munge
chown munge:munge /run/munge 2>/dev/null || true
munge_user=(); id munge >/dev/null 2>&1 && munge_user=(runuser -u munge --)
"${munge_user[@]}" munged --key-file="$key" --pid-file="$dir/munge/munged.pid" \
  --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" --force
record_pid "$dir/munge/munged.pid"

node="$(hostname -s)"
cpus="$(nproc)"
mem_mb="$(awk '/MemTotal/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)"
cat >"$dir/slurm.conf" <<EOF
ClusterName=vspsurvey-ci
SlurmctldHost=$node
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CryptoType=crypto/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmctldPort=16817
SlurmdPort=16818
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MinJobAge=600
MaxArraySize=${MAX_ARRAY_SIZE:-1001}
NodeName=$node CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$dir/slurm.conf"
echo "export SLURM_CONF='$dir/slurm.conf'" >"$dir/env"

slurmctld -f "$SLURM_CONF"
record_pid "$dir/slurmctld.pid"
slurmd -f "$SLURM_CONF"
record_pid "$dir/slurmd.pid"

for _ in $(seq 60); do
  state="$(sinfo -h -n "$node" -o '%t' 2>/dev/null || true)"
  if [ "$state" = idle ]; then
    echo "slurm-cluster: node $node idle ($cpus CPUs); SLURM_CONF=$SLURM_CONF"
    exit 0
  fi
  sleep 1
done
echo "slurm-cluster: node $node did not come up idle (state '${state:-none}'); logs:" >&2
tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" "$dir/munge/munged.log" >&2 || true
exit 1
