#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds each and fails on any finding.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS
#   BUILD_DIR  a build configured with -DDVEL_FUZZ=ON (clang); the targets are
#              built here if missing.
#   SECONDS    time per target (about 30 in CI).
# Seeds are generated into a fresh corpus directory under BUILD_DIR, so no
# binary files live in the source tree. Crash inputs are kept in
# BUILD_DIR/fuzz-artifacts/.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
targets="fuzz_fields fuzz_free_reader fuzz_segin fuzz_file_kind fuzz_segy"

if ! ninja -C "$build" $targets >/dev/null; then
    echo "fuzz: cannot build the targets in $build" >&2
    exit 2
fi
bin="$build/bin"
[ -x "$bin/fuzz_fields" ] || bin="$build/fuzz"

work="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"

# --- seeds -----------------------------------------------------------------

# seed DIR NAME TEXT: one seed file holding TEXT (printf escapes allowed).
seed() { mkdir -p "$1"; printf "$3" > "$1/$2"; }

d="$work/fuzz_fields"
seed "$d" 1 '\007-1234.56'
seed "$d" 2 '\0101234.5678'
seed "$d" 3 '\0061.5D2'
seed "$d" 4 '\0051 2.5'
seed "$d" 5 '\005123456'
seed "$d" 6 '\007      '
seed "$d" 7 '\007+.5e-3 x'
seed "$d" 8 '\016\000\000\000\000\000\000\051\100\016\007'   # 12.5 in w 14, d 7

d="$work/fuzz_free_reader"
seed "$d" 1 '\000100 200\n300\n'
seed "$d" 2 '\0055,0.1\n6\t0.2\n\n7\n0.3\n'
seed "$d" 3 '\377name.seg\n1.5D2\n-3\n'
seed "$d" 4 '\012  7.0 , 8\r\n x\n9'

# A trace file: records of ns samples, sample_count at byte 115, interval
# 1000 us at byte 117, interval_unit 1 at byte 35, samples 1.0.
trace_file() {  # trace_file PATH NS RECORDS
    local path=$1 ns=$2 records=$3 r k
    : > "$path"
    for ((r = 0; r < records; r++)); do
        {
            head -c 34 /dev/zero; printf '\001\000'
            head -c 78 /dev/zero; printf "\\$(printf '%03o' $((ns % 256)))\\$(printf '%03o' $((ns / 256)))"
            printf '\350\003'
            head -c 122 /dev/zero
            for ((k = 0; k < ns; k++)); do printf '\000\000\200\077'; done
        } >> "$path"
    done
}
d="$work/fuzz_segin"
mkdir -p "$d"
trace_file "$d/small" 4 3
trace_file "$d/wide" 100 2
trace_file "$d/one" 1 1
{ cat "$d/small"; head -c 100 /dev/zero; } > "$d/partial"

# SEG-Y files behind a mode byte (0: byte order found from the file; 4: and
# scalars of 0 written as 1; see fuzz/fuzz_segy.cpp): a 3200-byte textual
# header of zeros, a big-endian binary header (interval 1000 us at 3217, NS
# at 3221, FORMAT at 3225, revision REV at 3501, fixed length, EXT extended
# textual headers at 3505, ADD additional trace headers at 3507), the
# extended textual blocks, then TRACES traces: a header with NS at byte 115
# and interval 1000 at 117, ADD headers of 0xEE, NS * BPS sample bytes 0x41.
be16() { printf "\\$(printf '%03o' $(($1 / 256)))\\$(printf '%03o' $(($1 % 256)))"; }
segy_seed() {  # segy_seed PATH MODE FORMAT BPS NS TRACES [REV EXT ADD]
    local path=$1 mode=$2 format=$3 bps=$4 ns=$5 traces=$6 rev=${7:-1} ext=${8:-0} add=${9:-0} r
    {
        printf "\\$(printf '%03o' "$mode")"
        head -c 3216 /dev/zero; be16 1000; head -c 2 /dev/zero; be16 "$ns"; head -c 2 /dev/zero
        be16 "$format"; head -c 274 /dev/zero
        printf "\\$(printf '%03o' "$rev")\\000\\000\\001"; be16 "$ext"; head -c 2 /dev/zero; be16 "$add"
        head -c 90 /dev/zero
        head -c $((3200 * ext)) /dev/zero | tr '\000' '\100'
        for ((r = 0; r < traces; r++)); do
            head -c 114 /dev/zero; be16 "$ns"; be16 1000; head -c 122 /dev/zero
            head -c $((240 * add)) /dev/zero | tr '\000' '\356'
            head -c $((ns * bps)) /dev/zero | tr '\000' '\101'
        done
    } > "$path"
}
d="$work/fuzz_segy"
mkdir -p "$d"
segy_seed "$d/ibm" 0 1 4 8 3
segy_seed "$d/int16_odd" 4 3 2 5 2
segy_seed "$d/int24" 0 7 3 3 2
segy_seed "$d/double" 0 6 8 2 2
segy_seed "$d/uint8" 0 16 1 7 3
segy_seed "$d/rev0_textual" 0 5 4 4 2 0 1
segy_seed "$d/rev2_additional" 0 11 2 3 2 2 0 1
# Trace files behind mode 24 (little-endian, to SEG-Y) and 8 (big-endian).
{ printf '\030'; cat "$work/fuzz_segin/small"; } > "$d/le_trace_file"
{ printf '\010'; cat "$work/fuzz_segin/one"; } > "$d/be_trace_file"

# The recogniser: 8 bytes of a size to add (0 here), then a file's start.
d="$work/fuzz_file_kind"
mkdir -p "$d"
{ head -c 8 /dev/zero; cat "$work/fuzz_segin/small"; } > "$d/trace_file"
{ head -c 8 /dev/zero; tail -c +2 "$work/fuzz_segy/ibm"; } > "$d/segy"
{ head -c 8 /dev/zero; tail -c +2 "$work/fuzz_segy/be_trace_file"; } > "$d/be_trace_file"

# --- runs ------------------------------------------------------------------

status=0
for t in $targets; do
    echo "fuzz: $t for ${seconds}s"
    mkdir -p "$work/$t.new"
    if ! "$bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
            "$work/$t.new" "$work/$t" > "$work/$t.log" 2>&1; then
        echo "fuzz: $t FOUND A PROBLEM (log: $work/$t.log)"
        tail -40 "$work/$t.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$work/$t.log" || true
    fi
done
exit $status
