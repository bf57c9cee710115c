#!/usr/bin/env bash
# A catalogue delivered by a real Slurm: a one-node cluster on this machine (munged with a key
# of its own, slurmctld and slurmd from a slurm.conf written here, run as the current user),
# renders a manifest of albums and singles as an array job through the built package's
# brimstack-render and its copy of tools/catalogue/catalogue.sh. One task's renderer is killed half way and the
# task requeued; at the end every output exists once, byte-identical to a local render of its
# line, nothing half-written is left, and the summary counts every delivery.
#   tests/catalogue-slurm.sh BUILD   after ./build.sh package
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/brimstack-slurm.XXXXXX)
pids=()

stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do while kill -0 "$pid" 2> /dev/null; do sleep 0.1; done; done
  rm -rf "$work"
}
trap stop EXIT
fail() { echo "catalogue on Slurm: FAILED: $*" >&2; for log in "$work"/log/*; do echo "--- $log"; tail -n 20 "$log"; done >&2; exit 1; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  for ((tenth = 0; tenth < seconds * 10; tenth++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The package's files, as installed: its renderer, its VST3 and its catalogue script.
dpkg-deb -x "$(ls "$build"/packages/brimstack_*_amd64.deb)" "$work/package"
export PATH="$work/package/usr/bin:$PATH"
unset BRIMSTACK_RENDER
plugin="$work/package/usr/lib/vst3/Brimstack.vst3"
script="$work/package/usr/share/doc/brimstack/examples/catalogue.sh"
catalogue() { bash "$script" "$@"; }

# Six lines: three albums and three singles, in every output format, one of them with a codec
# check; the fourth, four long singles rendered one at a time, is the one killed.
mkdir -p "$work/masters" "$work/log" "$work/slurm" "$work/local"
tone() { sox -R -n -r "$1" -b 24 -c 2 "$work/masters/$2" synth "$3" pinknoise tremolo "$4" 40 gain "$5"; }
mkdir -p "$work/masters/first" "$work/masters/second" "$work/masters/third" "$work/masters/long"
tone 44100 "first/01 Opening.wav" 6 0.5 -8; tone 44100 "first/02 Closing.wav" 8 2 -14
tone 48000 second/a.flac 5 1 -4; tone 48000 second/b.flac 7 3 -10; tone 48000 second/c.flac 4 0.3 -2
tone 44100 third/one.wav 6 0.7 -6; tone 44100 third/two.wav 6 1.3 -12
for n in 1 2 3 4; do tone 44100 "long/take $n.wav" 40 0.$n -$((n + 3)); done
tone 96000 "hi-res single.wav" 5 0.8 -5
tone 44100 podcast.wav 9 0.2 -18
m="$work/masters"
{
  printf 'out/first\twav,mp3\t--for spotify --album --plugin %s\t%s\n' "$plugin" "$m/first"
  printf 'out/second\tflac,opus\t--for youtube --album --plugin %s\t%s\n' "$plugin" "$m/second"
  printf 'out/third\togg\t--target-lufs -12 --true-peak -1 --album --plugin %s\t%s/one.wav\t%s/two.wav\n' "$plugin" "$m/third" "$m/third"
  printf 'out/long\twav\t--for spotify --codec-safe --jobs 1 --plugin %s\t%s\n' "$plugin" "$m/long"
  printf 'out/hi-res\tflac\t--for apple-music --codec-safe --rate 48000 --plugin %s\t%s\n' "$plugin" "$m/hi-res single.wav"
  printf 'out/podcast\tmp3\t--for podcast --plugin %s\t%s\n' "$plugin" "$m/podcast.wav"
} > "$work/slurm/manifest.tsv"
cp "$work/slurm/manifest.tsv" "$work/local/manifest.tsv"
lines=$(catalogue count "$work/slurm/manifest.tsv")
killed=4

# The cluster: munged, then slurmctld and slurmd, each stopped by its pid at the end.
state="$work/state"
mkdir -p "$state/munge" "$state/ctld" "$state/spool"
chmod 700 "$state/munge"
head -c 1024 /dev/urandom > "$state/munge/munge.key"
chmod 400 "$state/munge/munge.key"
munged --force --socket="$state/munge/socket" --key-file="$state/munge/munge.key" --pid-file="$state/munge/munged.pid" \
  --seed-file="$state/munge/seed" --log-file="$work/log/munged.log"
wait_for 10 test -s "$state/munge/munged.pid" || fail "munged did not start"
pids+=("$(cat "$state/munge/munged.pid")")

node=$(hostname -s)
port=$((20000 + $$ % 20000))
cat > "$state/slurm.conf" << EOF
ClusterName=brimstack
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$state/munge/socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=catalogue Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$state/slurm.conf"
slurmctld -i
wait_for 10 test -s "$state/slurmctld.pid" || fail "slurmctld did not start"
pids+=("$(cat "$state/slurmctld.pid")")
slurmd
wait_for 10 test -s "$state/slurmd.pid" || fail "slurmd did not start"
pids+=("$(cat "$state/slurmd.pid")")
wait_for 30 sh -c 'sinfo -h -o %T | grep -qx idle' || fail "the node did not come up: $(sinfo -h -o '%T %E')"

start=$SECONDS
job=$(cd "$work/slurm" && sbatch --parsable --array="1-$lines" --output="$work/log/task-%a.out" "$script" render manifest.tsv)
echo "catalogue on Slurm: array job $job, $lines tasks"

# Half way through the killed line (its report lists a finished file, and the next one is being
# written), its renderer dies as on a lost node; the task fails, and goes back into the queue.
wait_for 300 test -f "$work/slurm/out/long/brimstack-render.wav.json" || fail "the long line never finished a file"
writing() { [ -n "$(find "$work/slurm/out/long" -name '.*_temp*')" ]; }
wait_for 120 writing || fail "the long line never wrote its next file"
pkill -KILL -f "brimstack-render .*$work/slurm/out/long" || fail "no renderer of the long line to kill"
task_state() { scontrol show job "${job}_$1" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'; }
wait_for 60 sh -c "[ \"\$(scontrol show job ${job}_$killed | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')\" = FAILED ]" \
  || fail "the killed task is $(task_state "$killed"), not FAILED"
echo "catalogue on Slurm: task $killed killed half way, leaving $(find "$work/slurm/out/long" -name '.*_temp*' | wc -l) temporary files; requeued"
scontrol requeue "${job}_$killed"
# Slurm holds a requeued job back for a while before it starts it again.
scontrol update JobId="${job}_$killed" StartTime=now

wait_for 600 sh -c "[ -z \"\$(squeue -h -j $job)\" ]" || fail "the array job did not finish"
for ((line = 1; line <= lines; line++)); do
  [ "$(task_state "$line")" = COMPLETED ] || fail "task $line ended $(task_state "$line")"
done
echo "catalogue on Slurm: all $lines tasks completed in $((SECONDS - start)) s, the killed one run again"

# Every line rendered locally, without Slurm: the same files, byte for byte.
for ((line = 1; line <= lines; line++)); do
  catalogue render "$work/local/manifest.tsv" "$line" > /dev/null
done
outputs() { (cd "$1" && find . -type f ! -name '*.json' | LC_ALL=C sort); }
[ "$(outputs "$work/slurm/out")" = "$(outputs "$work/local/out")" ] \
  || fail "the outputs differ from a local render's: $(diff <(outputs "$work/slurm/out") <(outputs "$work/local/out") | tr '\n' ' ')"
count=0
while read -r file; do
  cmp -s "$work/slurm/out/$file" "$work/local/out/$file" || fail "$file differs from its local render"
  count=$((count + 1))
done < <(outputs "$work/slurm/out")
hidden=$(find "$work/slurm/out" -name '.*' | tr '\n' ' ')
[ -z "$hidden" ] || fail "half-written files are left: $hidden"

catalogue summary "$work/slurm/manifest.tsv" "$work/summary.json" || fail "the summary counts a failure"
jq -e --argjson count "$count" '.deliveries == $count and .rendered == $count and .failed == 0 and .skipped >= 1' "$work/summary.json" > /dev/null \
  || fail "the summary does not count $count deliveries, one skipped at least: $(jq -c 'del(.files)' "$work/summary.json")"
echo "catalogue on Slurm: $count outputs, each once, the same bytes as rendered locally; the summary counts them"
