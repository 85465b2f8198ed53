# A cluster of hosts on this machine, for velmor-mpi's tests and benchmark:
# each host a network namespace with its own address on one bridge, which
# lives in a namespace of its own (the rig's switch); a head host where
# mpirun runs, as on a cluster's login node, and compute hosts h1 ... hN, one
# process each. Every host sees the same file system, as a cluster's shared
# directory. mpirun starts the remote processes through its rsh launcher,
# with tests/cluster/agent entering the host's namespace instead of ssh, and
# the processes talk TCP over the bridge (Open MPI's ob1 and tcp, UCX off).
#
# Only the rig's own addresses are ever used (10.250.24.0/24, inside its
# namespaces: nothing outside them sees them), and every wait is bounded.
#
#   source tests/cluster/rig.sh
#   rig_can || skip "$rig_why"      # namespaces can be made here, or why not
#   rig_up 4 "$work"                # four compute hosts; state in $work/rig
#   rig_mpirun -np 4 velmor-mpi     # mpirun on the head host, over the rig
#   rig_hostfile FILE 1 2 4         # a hostfile of h1, h2 and h4, for
#   rig_hosts_file=FILE rig_mpirun …   # a job on those hosts alone
#   rig_delay 4 10 1                # h4's link 10 ms (±1) slower each way
#   rig_kill 3 / rig_cut 3          # h3's processes killed / its link cut
#   rig_down                        # everything the rig made, gone (also at exit)
#
# Needs root, iproute2 and util-linux's unshare; rig_delay needs vde-switch
# and vde-wirefilter, rig_cut nftables (.ci/setup.d/60-cluster.sh).

rig_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rig_prefix=
rig_dir=
rig_hosts=0
rig_hosts_file=  # the hostfile rig_mpirun takes, when not the rig's own
rig_owner=0
rig_why=

# Namespaces of the rig named NAME-h0 ... : a rig's names begin with
# "velmor-rig-", then the owner's pid and start time, so that a rig whose
# owner died (a test killed at its timeout) is known and removed by the next.
rig_names() { ip netns list 2> /dev/null | awk '{print $1}' | grep "^$1" || true; }

# Whether a rig can be made here; if not, why, in $rig_why.
rig_can() {
  local probe
  if ((EUID != 0)); then rig_why="not root: network namespaces need root"; return 1; fi
  for tool in ip unshare nsenter; do
    command -v "$tool" > /dev/null || { rig_why="$tool not found (Debian: iproute2, util-linux)"; return 1; }
  done
  probe=velmor-rig-probe-$$
  if ! ip netns add "$probe" 2> /dev/null; then rig_why="network namespaces cannot be made here (ip netns add failed)"; return 1; fi
  if ! ip -n "$probe" link add b0 type bridge 2> /dev/null; then
    ip netns del "$probe"
    rig_why="no bridge can be made in a network namespace here"
    return 1
  fi
  ip netns del "$probe"
}

# Whether a link can be delayed (vde-switch, vde-wirefilter, tap devices) or
# cut (nftables); if not, why.
rig_can_delay() {
  command -v vde_switch > /dev/null && command -v wirefilter > /dev/null ||
    { rig_why="vde_switch or wirefilter not found (Debian: vde-switch vde-wirefilter)"; return 1; }
  [[ -c /dev/net/tun ]] || { rig_why="/dev/net/tun missing: no tap devices"; return 1; }
}
rig_can_cut() { command -v nft > /dev/null || { rig_why="nft not found (Debian: nftables)"; return 1; }; }

# Removes the rigs (and the probes of rig_can) whose owner is gone.
rig_sweep_stale() {
  local ns owner start
  for ns in $(rig_names velmor-rig-probe-); do
    [[ $ns =~ ^velmor-rig-probe-([0-9]+)$ && ! -e /proc/${BASH_REMATCH[1]} ]] && ip netns del "$ns" 2> /dev/null
  done
  for ns in $(rig_names velmor-rig-); do
    [[ $ns =~ ^velmor-rig-([0-9]+)-([0-9]+)-sw$ ]] || continue
    owner=${BASH_REMATCH[1]} start=${BASH_REMATCH[2]}
    [[ -r /proc/$owner/stat && $(awk '{print $22}' "/proc/$owner/stat" 2> /dev/null) == "$start" ]] && continue
    rig_remove "velmor-rig-$owner-$start"
  done
}

# Ends every process in the namespaces of rig PREFIX (a TERM, then a KILL
# for what is left after at most 2 s), then removes them.
rig_remove() {
  local prefix=$1 ns pids tries
  for signal in TERM KILL; do
    for ((tries = 0; tries < 100; tries++)); do
      pids=$(for ns in $(rig_names "$prefix-"); do ip netns pids "$ns" 2> /dev/null; done)
      [[ -z $pids ]] && break
      ((tries == 0)) && kill "-$signal" $pids 2> /dev/null
      sleep 0.02
    done
  done
  for ns in $(rig_names "$prefix-"); do ip netns del "$ns" 2> /dev/null; done
}

# rig_up N DIR: the head h0 and compute hosts h1 ... hN on a bridge, the
# hostfile DIR/rig/hosts ("hK slots=1" a line). Removed at the shell's exit
# (the shell's EXIT trap is the rig's).
rig_up() {
  local n=$1 i sw
  rig_sweep_stale
  rig_prefix=velmor-rig-$$-$(awk '{print $22}' /proc/$$/stat)
  rig_dir=$2/rig
  rig_hosts=$n
  rig_owner=1
  mkdir -p "$rig_dir"
  trap 'rig_down' EXIT
  sw=$rig_prefix-sw
  ip netns add "$sw" || return 1
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  : > "$rig_dir/hosts"
  for ((i = 0; i <= n; i++)); do
    ip netns add "$rig_prefix-h$i" || return 1
    ip link add "h$i" netns "$sw" type veth peer name eth0 netns "$rig_prefix-h$i" || return 1
    ip -n "$sw" link set "h$i" master br0 up
    ip -n "$rig_prefix-h$i" addr add "$(rig_address "$i")/24" dev eth0
    ip -n "$rig_prefix-h$i" link set eth0 up
    ip -n "$rig_prefix-h$i" link set lo up
    ((i > 0)) && echo "h$i slots=1" >> "$rig_dir/hosts"
  done
  # Static neighbours: no ARP between the hosts while a test measures them.
  local macs=()
  for ((i = 0; i <= n; i++)); do
    macs[i]=$(ip -n "$rig_prefix-h$i" -o link show eth0 | sed 's/.*link\/ether \([^ ]*\).*/\1/')
  done
  for ((i = 0; i <= n; i++)); do
    for ((k = 0; k <= n; k++)); do
      ((i == k)) && continue
      ip -n "$rig_prefix-h$i" neigh replace "$(rig_address "$k")" dev eth0 lladdr "${macs[k]}" nud permanent
    done
  done
}

# rig_hostfile FILE K...: a hostfile of hosts hK..., in that order, one slot
# each, for a job on those hosts alone (rig_hosts_file=FILE rig_mpirun).
rig_hostfile() {
  local file=$1 k
  shift
  for k in "$@"; do echo "h$k slots=1"; done > "$file"
}

# rig_attach PREFIX DIR: the rig another shell made, to use (not to remove).
rig_attach() {
  rig_prefix=$1
  rig_dir=$2/rig
  rig_hosts=$(grep -c . "$rig_dir/hosts")
  rig_owner=0
}

rig_down() {
  ((rig_owner)) && [[ -n $rig_prefix ]] && rig_remove "$rig_prefix"
  rig_prefix=
}

rig_address() { echo "10.250.24.$(($1 == 0 ? 100 : $1))"; }

# rig_on K COMMAND...: runs COMMAND on host hK, its host name hK.
rig_on() {
  local k=$1
  shift
  ip netns exec "$rig_prefix-h$k" unshare --uts sh -c 'hostname "$0" && exec "$@"' "h$k" "$@"
}

# mpirun on the head host with the rig's hostfile (or $rig_hosts_file), one
# process a host, over TCP. Open MPI's settings go in its environment, so
# that the caller's own --mca options come on top.
rig_mpirun() {
  OMPI_MCA_plm_rsh_agent=$rig_here/agent VELMOR_RIG_PREFIX=$rig_prefix \
    OMPI_MCA_pml=ob1 OMPI_MCA_osc=^ucx OMPI_MCA_btl=tcp,self \
    OMPI_MCA_btl_tcp_if_include=eth0 OMPI_MCA_oob_tcp_if_include=eth0 \
    rig_on 0 mpirun --hostfile "${rig_hosts_file:-$rig_dir/hosts}" --map-by node "$@"
}

# rig_delay K MS JITTER: host hK's link through a hub of vde_switch and a
# wirefilter that holds every frame MS ms (± JITTER), both ways: hK's veth
# moves from the bridge to a bridge of its own with tap A, the hub joins A,
# the wirefilter joins the hub to tap B on the rig's bridge.
rig_delay() {
  local k=$1 ms=$2 jitter=$3 sw=$rig_prefix-sw sock=$rig_dir/vde-h$1
  ip -n "$sw" link add "d$k" type bridge
  ip -n "$sw" link set "h$k" nomaster
  ip -n "$sw" link set "h$k" master "d$k"
  ip -n "$sw" tuntap add dev "ta$k" mode tap
  ip -n "$sw" tuntap add dev "tb$k" mode tap
  ip -n "$sw" link set "ta$k" master "d$k" up
  ip -n "$sw" link set "tb$k" master br0 up
  ip -n "$sw" link set "d$k" up
  ip netns exec "$sw" vde_switch --daemon --hub --tap "ta$k" --sock "$sock" < /dev/null > "$sock.switch.log" 2>&1 ||
    return 1
  ip netns exec "$sw" setsid -f sh -c 'sleep infinity | exec wirefilter -v "$0:tap://$1" -d "$2"' \
    "$sock" "tb$k" "$ms+$jitter" < /dev/null > "$sock.wirefilter.log" 2>&1
  # The link carries again once a round trip through it takes the delay.
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    rig_round_trip 0 "$k" 1 > /dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "rig: h$k's delayed link does not carry" >&2
  return 1
}

# rig_cut K: host hK's link cut (nftables drops every packet in and out).
rig_cut() {
  printf 'table inet cut {\n chain in { type filter hook input priority 0; policy drop; }\n chain out { type filter hook output priority 0; policy drop; }\n}\n' |
    ip netns exec "$rig_prefix-h$1" nft -f -
}

# rig_kill K: every process on host hK killed at once, as if it lost power.
rig_kill() {
  local pids
  pids=$(ip netns pids "$rig_prefix-h$1")
  [[ -n $pids ]] && kill -KILL $pids 2> /dev/null
  return 0
}

# Bytes sent by each compute host's link, h1 first (the kernel's counters).
rig_bytes_sent_each() {
  local i
  for ((i = 1; i <= rig_hosts; i++)); do
    ip netns exec "$rig_prefix-h$i" cat /sys/class/net/eth0/statistics/tx_bytes
  done | tr '\n' ' '
}

# Bytes sent by the compute hosts' links in all.
rig_bytes_sent() {
  local b sum=0
  for b in $(rig_bytes_sent_each); do sum=$((sum + b)); done
  echo "$sum"
}

# rig_round_trip FROM TO COUNT: the median TCP connect time from hFROM to hTO
# (one round trip), in ms, over COUNT connects.
rig_round_trip() {
  rig_on "$1" /usr/bin/python3 "$rig_here/round_trip.py" "$(rig_address "$2")" "$3"
}
