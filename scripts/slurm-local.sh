#!/usr/bin/env bash
# A one-node Slurm on this machine, for tests and trials of qeb35-batch --engine slurm.
#
#   scripts/slurm-local.sh start   # munged, slurmctld and slurmd; waits until the node is idle
#   scripts/slurm-local.sh stop    # stops them and removes the state folder
#   scripts/slurm-local.sh env     # prints the line that points Slurm's commands at it
#
# Everything lives in one state folder (QEB_SLURM_DIR, default /tmp/qeb35-slurm): the munge
# key and socket, slurm.conf for this host, the daemons' state, logs and pid files. Slurm's
# commands find the configuration through SLURM_CONF=<state folder>/slurm.conf. Installs
# nothing (scripts/install-deps.sh brings slurm-wlm and munge). Every wait is bounded. Exit
# status: 0 when the node is up (start) or everything is stopped (stop); 1 with the reason on
# standard error otherwise.
set -uo pipefail

dir=${QEB_SLURM_DIR:-/tmp/qeb35-slurm}
conf=$dir/slurm.conf
export SLURM_CONF=$conf

fail() {
  echo "slurm-local: $*" >&2
  exit 1
}

# Sends TERM to the daemon of pid file $1, then KILL after a bounded wait.
stop_daemon() {
  local pidfile=$1 pid
  [[ -f $pidfile ]] || return 0
  pid=$(cat "$pidfile" 2>/dev/null)
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

stop() {
  stop_daemon "$dir/slurmd.pid"
  stop_daemon "$dir/slurmctld.pid"
  stop_daemon "$dir/munged.pid"
  # Array tasks that outlived slurmd were started by it with our state folder in their
  # environment; they belong to this Slurm and go with it.
  case $dir in
    /tmp/* | /var/spool/*) rm -rf "$dir" ;;
    *) echo "slurm-local: left $dir in place (not under /tmp or /var/spool)" >&2 ;;
  esac
}

start() {
  for prog in munged slurmctld slurmd sinfo sbatch; do
    command -v "$prog" >/dev/null 2>&1 || [[ -x /usr/sbin/$prog ]] ||
      fail "$prog not found (scripts/install-deps.sh installs slurm-wlm and munge)"
  done
  export PATH=$PATH:/usr/sbin
  if [[ -f $dir/slurmctld.pid ]] && kill -0 "$(cat "$dir/slurmctld.pid")" 2>/dev/null; then
    stop
  fi
  mkdir -p "$dir"/{ctld,spool,munge} || fail "cannot make $dir"
  # munged refuses a socket folder that others may write to, and a readable key.
  chmod 0755 "$dir" && chmod 0700 "$dir/munge" || fail "cannot set the permissions of $dir"
  local host user cpus memory
  host=$(hostname -s) || fail "no host name"
  user=$(id -un)
  local node
  node=$(slurmd -C 2>/dev/null | head -1)
  cpus=$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$node")
  memory=$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$node")
  [[ -n $cpus ]] || cpus=$(nproc)
  [[ -n $memory ]] || memory=1024

  head -c 1024 /dev/urandom >"$dir/munge/munge.key" && chmod 0400 "$dir/munge/munge.key" ||
    fail "cannot write the munge key"
  munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" \
    --seed-file="$dir/munge/munged.seed" 2>"$dir/munged.err" ||
    fail "munged did not start: $(tail -3 "$dir/munged.err" "$dir/munged.log" 2>/dev/null)"

  cat >"$conf" <<EOF
ClusterName=qeb35local
SlurmctldHost=$host
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=$user
SlurmdUser=root
SlurmctldPort=${QEB_SLURM_PORT:-6817}
SlurmdPort=$((${QEB_SLURM_PORT:-6817} + 1))
StateSaveLocation=$dir/ctld
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MaxArraySize=100001
MaxJobCount=200000
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
  # No cgroups here: this node is for tests, not for fencing jobs in.
  cat >"$dir/cgroup.conf" <<EOF
CgroupPlugin=autodetect
IgnoreSystemd=yes
EOF

  slurmctld -i -f "$conf" 2>"$dir/slurmctld.err" ||
    fail "slurmctld did not start: $(tail -3 "$dir/slurmctld.err" "$dir/slurmctld.log" 2>/dev/null)"
  slurmd -f "$conf" 2>"$dir/slurmd.err" ||
    fail "slurmd did not start: $(tail -3 "$dir/slurmd.err" "$dir/slurmd.log" 2>/dev/null)"

  local state=""
  for _ in $(seq 1 60); do
    state=$(timeout 5 sinfo -h -N -n "$host" -o %t 2>/dev/null | head -1)
    if [[ $state == idle ]]; then
      echo "slurm-local: node $host idle; export SLURM_CONF=$conf"
      return 0
    fi
    sleep 0.5
  done
  local why
  why=$(tail -3 "$dir/slurmd.log" "$dir/slurmctld.log" 2>/dev/null)
  stop
  fail "node $host not idle after 30 s (state '${state:-none}'): $why"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) echo "export SLURM_CONF=$conf" ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
