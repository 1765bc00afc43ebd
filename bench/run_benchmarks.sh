#!/usr/bin/env bash
# Runs the benchmark suite against the real `corvane` over loopback: RETR throughput (plain and
# direct TLS) beside raw loopback TCP, large maildrops (logins cold and warm, fetching every
# message), sessions and TLS handshakes per second, the QUIT commit, selector logins and the
# session soak. Each case gets its own temporary base directory and server; prints a table.
#
#   bench/run_benchmarks.sh [--quick] [--only LIST] [--build DIR] [--corvane BIN] [--keep]
#
# --quick uses small counts (a smoke run of every step); --only 1,3 runs those cases only
# (1 RETR, 2 maildrops with 5 selectors, 3 sessions and handshakes, 4 QUIT, 6 soak,
# 7 side by side with the peer, Debian's Dovecot POP3 server, installed on first use;
# 8 logins with 100,000 users in the user list; 9 directory users, ours and the peer's against one
# private slapd; 10 a maildrop of 100,000 messages beside the peer; 11 many clients beside the
# peer: 1,000 under load, the curve from 10 clients up, 5,000 idle sessions; PLOT_DIR=DIR puts
# its plot and CSV there, else in the work directory);
# --keep leaves the work directory; --corvane BIN measures another build of the server (its
# module beside it), e.g. an earlier commit's, with this tree's load generator.
# Only loopback addresses are used; every wait is bounded.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build
QUICK=0
KEEP=0
CORVANE_OVERRIDE=
ONLY=1,2,3,4,5,6,7,8,9,10,11
while [ $# -gt 0 ]; do
    case $1 in
        --quick) QUICK=1 ;;
        --keep) KEEP=1 ;;
        --only) ONLY=$2; shift ;;
        --build) BUILD=$2; shift ;;
        --corvane) CORVANE_OVERRIDE=$2; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "run_benchmarks: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

# ---- Counts ------------------------------------------------------------------------------
if [ $QUICK = 1 ]; then
    SMALL=100 LARGE=1000 BIG_MB=2 RETR_REPEAT=2 RAW_BYTES=200000000 LOGIN_REPEAT=2
    SESSIONS_1=100 SESSIONS_N=300 HANDSHAKES_1=50 HANDSHAKES_N=200 MARK=100 SOAK=300
    PEER_SESSIONS=500 PEER_USERS=10 PEER_LARGE=1000 MANY_USERS=2000
    HUGE=3000 HUGE_DELE=100
    SCALE_CLIENTS=50 SCALE_SECONDS=5 SCALE_CURVE="10 20" CURVE_SECONDS=3 IDLE_SESSIONS=200 PEER_IDLE=100
else
    SMALL=1000 LARGE=10000 BIG_MB=20 RETR_REPEAT=5 RAW_BYTES=2000000000 LOGIN_REPEAT=5
    SESSIONS_1=1000 SESSIONS_N=4000 HANDSHAKES_1=200 HANDSHAKES_N=400 MARK=1000 SOAK=10000
    PEER_SESSIONS=4000 PEER_USERS=50 PEER_LARGE=10000 MANY_USERS=100000
    HUGE=100000 HUGE_DELE=1000
    SCALE_CLIENTS=1000 SCALE_SECONDS=60 SCALE_CURVE="10 50 100 250 500" CURVE_SECONDS=10 IDLE_SESSIONS=5000 PEER_IDLE=1000
fi
PASSWORD=bench-secret

# ---- Build -------------------------------------------------------------------------------
if [ -f "$BUILD/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "$BUILD/CMakeCache.txt"; then
    echo "run_benchmarks: $BUILD is not a RelWithDebInfo build; using $ROOT/build-bench" >&2
    BUILD=$ROOT/build-bench
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD" corvane corvanep pop3_load >/dev/null
CORVANE=${CORVANE_OVERRIDE:-$BUILD/bin/corvane}
LOAD=$BUILD/bin/pop3_load

WORK=$(mktemp -d /tmp/corvane-bench.XXXXXX)
COMMANDS=$WORK/commands.txt
RESULTS=$WORK/results.txt
: >"$COMMANDS"
: >"$RESULTS"
SERVER_PID=

cleanup() {
    stop_server || true
    peer_stop || true
    if [ $KEEP = 1 ]; then echo "run_benchmarks: work directory kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# ---- Helpers -----------------------------------------------------------------------------
. "$ROOT/bench/peer_dovecot.sh"
log() { printf '%s\n' "$*" >&2; }

# Runs a command, records it in the command list, echoes its output to standard error and
# keeps it in $OUT for parsing.
run() {
    printf '%s\n' "$*" >>"$COMMANDS"
    OUT=$("$@") || { log "run_benchmarks: failed: $*"; log "$OUT"; return 1; }
    log "  $OUT"
}

# field "text" key: the value of key=value in the text (first match).
field() { sed -n "s|.*\\b$2=\\([^ ]*\\).*|\\1|p" <<<"$1" | head -n 1; }

row() { printf '%s|%s|%s\n' "$1" "$2" "$3" >>"$RESULTS"; }

wanted() { [[ ",$ONLY," == *",$1,"* ]]; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# new_base NAME [setting lines...]: an initialised base directory with a fresh plain port ($PORT).
new_base() {
    local name=$1; shift
    BASE=$WORK/$name
    PORT=$(free_port)
    "$CORVANE" init "$BASE" >/dev/null
    {
        printf '[GENERAL]\nMYNAME: pop.test\n[CorvaneP]\n'
        printf 'Server_Port : %s\nInterface : 127.0.0.1\n' "$PORT"
        # The load generators connect from one address: no per-address limit.
        printf 'Max_Sessions_Per_Address : 0\n'
        local line
        for line in "$@"; do printf '%s\n' "$line"; done
    } >"$BASE/CORVANE.INI"
}

add_user() { printf '%s\n' "$PASSWORD" | "$CORVANE" user add "$@" --base "$BASE" >/dev/null; }

show_read_profile() { printf 'Show read : Y\nMark read : N\n' >"$BASE/POP3.PRO"; }

# Waits (at most 15 s) until the port answers with a greeting; a probe is one short session.
wait_listening() {
    python3 - "$1" "$2" <<'EOF'
import socket, ssl, sys, time
port, tls = int(sys.argv[1]), sys.argv[2] == "tls"
deadline = time.time() + 15
while time.time() < deadline:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            if tls:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                ctx.check_hostname = False
                ctx.verify_mode = ssl.CERT_NONE
                s = ctx.wrap_socket(s)
            s.settimeout(5)
            if s.recv(512).startswith(b"+OK"):
                s.sendall(b"QUIT\r\n")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.05)
sys.exit(1)
EOF
}

start_server() {
    printf '%s\n' "$CORVANE serve --base $BASE" >>"$COMMANDS"
    "$CORVANE" serve --base "$BASE" >"$BASE/console.log" 2>&1 &
    SERVER_PID=$!
    if ! wait_listening "$PORT" plain; then
        log "run_benchmarks: server on $BASE did not come up:"; tail -n 20 "$BASE/console.log" >&2
        return 1
    fi
    if [ -n "${SSLD_PORT:-}" ] && ! wait_listening "$SSLD_PORT" tls; then
        log "run_benchmarks: direct-TLS port $SSLD_PORT did not come up:"; tail -n 20 "$BASE/console.log" >&2
        return 1
    fi
}

# SIGTERM, then at most 20 s for the server to exit; its exit code must be 0.
stop_server() {
    [ -n "$SERVER_PID" ] || return 0
    local pid=$SERVER_PID i rc=0
    SERVER_PID=
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        log "run_benchmarks: server $pid ignored SIGTERM; killing it"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" || rc=$?
    [ $rc = 0 ] || log "run_benchmarks: server exited with $rc"
    SSLD_PORT=
}

tls_settings() {
    SSLD_PORT=$(free_port)
    TLS_LINES=("SSL_Mode : 9" "SSL_Certfile : $WORK/bench.pem" "SSLD_Port : $SSLD_PORT"
               "SSLD_Interface : 127.0.0.1")
}

maildrop() { run python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/$1" "${@:2}"; }

# ---- The machine -------------------------------------------------------------------------
CPU=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
log "machine: $(nproc) CPUs, $CPU, $(uname -r)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/bench.key" -out "$WORK/bench.crt" \
    -days 2 -subj "/CN=pop.test" 2>/dev/null
cat "$WORK/bench.key" "$WORK/bench.crt" >"$WORK/bench.pem"
printf '%s\n' "openssl req -x509 -newkey rsa:2048 -nodes -keyout bench.key -out bench.crt -days 2 -subj /CN=pop.test; cat bench.key bench.crt >bench.pem" >>"$COMMANDS"

# ---- 1. RETR of one large message, plain and TLS, beside raw loopback TCP ----------------
retr_case() {
log "== 1. RETR of a ${BIG_MB} MB message"
local rates=() how i what
for i in 1 2 3; do
    run "$LOAD" --bytes "$RAW_BYTES" raw-tcp
    rates+=("$(field "$OUT" MB/s)")
done
row "1 RETR ${BIG_MB} MB" "raw loopback TCP (MB/s; 3 runs)" "${rates[*]}"
tls_settings
new_base retr "${TLS_LINES[@]}"
add_user bench
show_read_profile # the message stays visible after the first RETR
maildrop bench --count 0 --big-mb "$BIG_MB"
start_server
# Three sessions each, every one fetching the message $RETR_REPEAT times; all three shown.
for how in plain tls; do
    rates=()
    for i in 1 2 3; do
        if [ $how = plain ]; then
            run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --count "$RETR_REPEAT" retr 1
        else
            run "$LOAD" --port "$SSLD_PORT" --tls --user bench --pass "$PASSWORD" --count "$RETR_REPEAT" retr 1
        fi
        rates+=("$(field "$OUT" MB/s)")
    done
    [ $how = plain ] && what="RETR plain" || what="RETR direct TLS"
    row "1 RETR ${BIG_MB} MB" "$what (payload MB/s; 3 sessions of $RETR_REPEAT)" "${rates[*]}"
done
log "$(grep -o 'kernel TLS: .*' "$BASE/console.log" | head -n 1)"
# The same TLS sessions with kernel TLS turned off: user-space records only.
local ssld=$SSLD_PORT
stop_server
SSLD_PORT=$ssld
printf '%s\n' "export CORVANE_KTLS=off  # for the next server only" >>"$COMMANDS"
CORVANE_KTLS=off start_server
rates=()
for i in 1 2 3; do
    run "$LOAD" --port "$SSLD_PORT" --tls --user bench --pass "$PASSWORD" --count "$RETR_REPEAT" retr 1
    rates+=("$(field "$OUT" MB/s)")
done
row "1 RETR ${BIG_MB} MB" "RETR direct TLS, CORVANE_KTLS=off (payload MB/s; 3 sessions of $RETR_REPEAT)" "${rates[*]}"
stop_server
}
wanted 1 && retr_case

# ---- 2 and 5. Large maildrops: logins cold and warm, every message fetched, selectors -----
maildrop_case() {
    local n=$1 i method cold=()
    log "== 2. maildrop of $n messages"
    new_base "m$n"
    add_user bench --apop # USER/PASS works as well; APOP shows the login without a crypt(3) check
    show_read_profile
    maildrop bench --count "$n"
    start_server
    for method in user apop; do
        local how=() label="USER/PASS"
        [ $method = apop ] && how=(--apop) label="APOP"
        cold=()
        for i in $(seq 1 "$LOGIN_REPEAT"); do
            rm -f "$BASE/MAIL/bench/CORVANEP.CAC"
            run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" "${how[@]}" --count 1 login
            cold+=("$(field "$OUT" median_ms)")
        done
        [ -f "$BASE/MAIL/bench/CORVANEP.CAC" ] || log "run_benchmarks: no cache after QUIT in $BASE"
        row "2 maildrop $n" "$label login to welcome, cold (ms, each run)" "${cold[*]}"
        run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" "${how[@]}" --count "$LOGIN_REPEAT" login
        row "2 maildrop $n" "$label login to welcome, warm (median ms of $LOGIN_REPEAT)" "$(field "$OUT" median_ms)"
        [ $method = user ] && WARM_MS=$(field "$OUT" median_ms)
    done
    run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --apop retr-all
    row "2 maildrop $n" "RETR every message, one session (s / msgs/s / MB/s)" \
        "$(field "$OUT" seconds) / $(field "$OUT" msgs/s) / $(field "$OUT" MB/s)"
    # The same with 16 commands in flight: the server's own rate, without a round trip each.
    run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --apop --pipeline 16 retr-all
    row "2 maildrop $n" "the same, 16 RETRs pipelined (s / msgs/s / MB/s)" \
        "$(field "$OUT" seconds) / $(field "$OUT" msgs/s) / $(field "$OUT" MB/s)"
    if [ "$n" = "$LARGE" ] && wanted 5; then
        log "== 5. selector login on $n messages"
        run "$LOAD" --port "$PORT" --user "bench(FROM=someone)" --pass "$PASSWORD" --count "$LOGIN_REPEAT" login
        row "5 selector $n" "USER bench(FROM=someone)/PASS login (median ms)" "$(field "$OUT" median_ms)"
        row "5 selector $n" "its welcome line" "$(sed -n 's/^login welcome: //p' <<<"$OUT")"
        row "5 selector $n" "USER bench/PASS warm login, same maildrop (median ms)" "$WARM_MS"
    fi
    stop_server
}
if wanted 2 || wanted 5; then
    maildrop_case "$SMALL"
    maildrop_case "$LARGE"
fi

# ---- 3. Sessions per second; TLS handshakes per second ----------------------------------
# Each client has a maildrop of its own (users s1..s50, 20 messages each), since a maildrop
# serves one session at a time. The crypt users show the cost of verifying a crypt(3) hash
# (the default) in PASS; the users stored with --apop (a1..a50) log in with APOP, which shows
# the session machinery without a password hash.
sessions_case() {
log "== 3. sessions and handshakes"
local i kind how what c
new_base sessions
for i in $(seq 1 50); do
    add_user "s$i"
    add_user "a$i" --apop
    python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/s$i" --count 20 --seed "$i" >/dev/null
    python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/a$i" --count 20 --seed "$i" >/dev/null
done
printf '%s\n' "corvane user add s<i> / corvane user add a<i> --apop; python3 bench/make_maildrop.py BASE/MAIL/{s,a}<i> --count 20 --seed <i>   (i = 1..50)" >>"$COMMANDS"
start_server
for kind in s a; do
    how=()
    [ $kind = s ] && what="USER/PASS (crypt)" || { what="APOP"; how=(--apop); }
    run "$LOAD" --port "$PORT" --user "$kind#" --pass "$PASSWORD" "${how[@]}" --clients 1 --count "$SESSIONS_1" sessions
    row "3 sessions" "$what, 1 client (sessions/s)" "$(field "$OUT" per_s)"
    for c in 10 50; do
        run "$LOAD" --port "$PORT" --user "$kind#" --pass "$PASSWORD" "${how[@]}" --clients "$c" --count "$SESSIONS_N" sessions
        row "3 sessions" "$what, $c clients (sessions/s)" "$(field "$OUT" per_s)"
    done
done
stop_server
tls_settings
new_base handshakes "${TLS_LINES[@]}"
start_server
run "$LOAD" --port "$SSLD_PORT" --tls --clients 1 --count "$HANDSHAKES_1" handshakes
row "3 handshakes" "direct TLS, 1 client (handshakes/s)" "$(field "$OUT" per_s)"
run "$LOAD" --port "$SSLD_PORT" --tls --clients 10 --count "$HANDSHAKES_N" handshakes
row "3 handshakes" "direct TLS, 10 clients (handshakes/s)" "$(field "$OUT" per_s)"
# The same handshake reached through STLS on the plain port, for comparison.
run python3 "$ROOT/bench/tls_handshake_probe.py" --port "$PORT" --ssld-port "$SSLD_PORT" --count "$HANDSHAKES_1"
row "3 handshakes" "1 client, Python: STLS on the plain port / direct-TLS port (ms each)" \
    "$(field "$(grep 'tls-probe stls' <<<"$OUT")" ms_each) / $(field "$(grep 'tls-probe direct' <<<"$OUT")" ms_each)"
stop_server
}
wanted 3 && sessions_case

# ---- 4. QUIT that marks messages read -----------------------------------------------------
quit_case() {
    local label=$1 tag=$2; shift 2
    log "== 4. QUIT marking $MARK messages read ($label)"
    new_base "mark-$tag"
    add_user bench
    maildrop bench --count "$MARK" "$@"
    start_server
    run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --count "$MARK" retr-quit
    row "4 QUIT marks $MARK read" "$label: QUIT reply / connection closed (ms)" \
        "$(field "$OUT" quit_reply_ms) / $(field "$OUT" quit_closed_ms)"
    local marked
    marked=$(python3 "$ROOT/bench/count_read_marks.py" "$BASE/MAIL/bench")
    row "4 QUIT marks $MARK read" "$label: files carrying the read mark afterwards" "$marked"
    stop_server
}
if wanted 4; then
    quit_case "no X-VZFLAGS line (rewrite)" plain
    quit_case "X-VZFLAGS line present (in place)" vzflags --vzflags
fi

# ---- 6. Session soak ----------------------------------------------------------------------
soak_case() {
log "== 6. session soak, $SOAK sessions"
run python3 "$ROOT/bench/session_soak.py" --sessions "$SOAK" --bin "$CORVANE"
row "6 soak $SOAK sessions" "rate" "$(sed -n 's/.*rate=\([^ ]*\).*/\1/p' <<<"$OUT")"
row "6 soak $SOAK sessions" "open fds before / after" "$(sed -n 's/^fds before=\([0-9]*\) after=\([0-9]*\)/\1 \/ \2/p' <<<"$OUT")"
row "6 soak $SOAK sessions" "RSS KiB before / after" "$(sed -n 's/^rss_kib before=\([0-9]*\) after=\([0-9]*\)/\1 \/ \2/p' <<<"$OUT")"
}
wanted 6 && soak_case

# ---- 7. Side by side with the peer ------------------------------------------------------
# Both servers run at once with the same users and messages; every figure is taken from the
# same load generator, ours and the peer's measured alternately, so each ratio comes from one
# run. Users p<i> have passwords stored recoverable (ours: --apop; the peer: {PLAIN}), users
# h<i> hashed (ours: the library's yescrypt; the peer: {SHA512-CRYPT} with its auth cache).

# sampled CMD...: runs the command while rss_sample.py watches $SAMPLE_PID (--tree for the
# peer); RSS_MAX and RSS_MEAN get the figures in KiB.
sampled() {
    local tree=() sampler
    [ "$SAMPLE_TREE" = 1 ] && tree=(--tree)
    rm -f "$WORK/rss.txt"
    python3 "$ROOT/bench/rss_sample.py" --pid "$SAMPLE_PID" "${tree[@]}" --interval "${SAMPLE_INTERVAL:-0.05}" \
        --seconds 900 --out "$WORK/rss.txt" &
    sampler=$!
    local i
    for i in $(seq 1 100); do [ -f "$WORK/rss.txt" ] && break; sleep 0.05; done # its first sample
    run "$@" || { kill -TERM $sampler; wait $sampler || true; return 1; }
    kill -TERM $sampler
    wait $sampler || true
    RSS_MAX=$(field "$(cat "$WORK/rss.txt")" max)
    RSS_MEAN=$(field "$(cat "$WORK/rss.txt")" mean)
}

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print('%.2f' % (a / b) if b else '-')" "$1" "$2"; }

median() { python3 -c "import sys, statistics; print('%.2f' % statistics.median(map(float, sys.argv[1:])))" "$@"; }

peer_case() {
    log "== 7. side by side with the peer"
    peer_install
    tls_settings
    new_base side "${TLS_LINES[@]}"
    peer_init "$WORK/peer"
    local i kind who label
    for i in $(seq 1 "$PEER_USERS"); do
        add_user "p$i" --apop
        add_user "h$i"
        python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/p$i" --count 20 --seed "$i" >/dev/null
        python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/h$i" --count 20 --seed "$i" >/dev/null
        peer_add_user "p$i" plain "$PASSWORD"
        peer_add_user "h$i" hashed "$PASSWORD"
        peer_maildrop "p$i" "$BASE/MAIL/p$i"
        peer_maildrop "h$i" "$BASE/MAIL/h$i"
    done
    printf '%s\n' "corvane user add p<i> --apop / corvane user add h<i>; make_maildrop.py BASE/MAIL/{p,h}<i> --count 20 --seed <i>; the peer: passwd-file p<i>:{PLAIN}..., h<i>:{SHA512-CRYPT}... (openssl passwd -6), the same files in Maildir/cur (i = 1..$PEER_USERS)" >>"$COMMANDS"
    add_user large
    maildrop large --count "$PEER_LARGE"
    peer_add_user large hashed "$PASSWORD"
    peer_maildrop large "$BASE/MAIL/large"
    add_user big
    printf 'Show read : Y\nMark read : N\n' >"$BASE/MAIL/big/POP3.PRO"
    maildrop big --count 0 --big-mb "$BIG_MB"
    peer_add_user big hashed "$PASSWORD"
    peer_maildrop big "$BASE/MAIL/big"
    start_server
    peer_start
    local ours_pid=$SERVER_PID
    local -A rate rss_max rss_mean
    for kind in p h; do
        [ $kind = p ] && label="recoverable passwords (peer: PLAIN)" || label="hashed passwords (peer: SHA512-CRYPT, auth cache)"
        local ours_rates=() peer_rates=() ours_mem=() peer_mem=()
        for i in 1 2 3; do
            SAMPLE_PID=$ours_pid SAMPLE_TREE=0
            sampled "$LOAD" --port "$PORT" --user "$kind#" --pass "$PASSWORD" --clients "$PEER_USERS" --count "$PEER_SESSIONS" sessions
            ours_rates+=("$(field "$OUT" per_s)"); ours_mem+=("$RSS_MAX")
            SAMPLE_PID=$PEER_PID SAMPLE_TREE=1
            sampled "$LOAD" --port "$PEER_PORT" --user "$kind#" --pass "$PASSWORD" --clients "$PEER_USERS" --count "$PEER_SESSIONS" sessions
            peer_rates+=("$(field "$OUT" per_s)"); peer_mem+=("$RSS_MAX")
        done
        row "7 peer: sessions/s" "$PEER_USERS clients, $label: ours (3 runs)" "${ours_rates[*]}"
        row "7 peer: sessions/s" "the same: peer (3 runs)" "${peer_rates[*]}"
        row "7 peer: sessions/s" "the same: ratio of the medians" "$(ratio "$(median "${ours_rates[@]}")" "$(median "${peer_rates[@]}")")"
        row "7 peer: memory" "$label: ours, largest RSS sampled (KiB, each run)" "${ours_mem[*]}"
        row "7 peer: memory" "the same: peer, all its processes summed (KiB, each run)" "${peer_mem[*]}"
        row "7 peer: memory" "the same: ratio of the largest" "$(ratio "$(printf '%s\n' "${ours_mem[@]}" | sort -n | tail -1)" "$(printf '%s\n' "${peer_mem[@]}" | sort -n | tail -1)")"
    done
    row "7 peer: memory" "ours: peak RSS of the whole run so far (VmHWM, KiB)" "$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' /proc/$ours_pid/status)"

    # The large maildrop: connect to the STAT answer, cold (no cache / no index) and warm.
    local oc=() pc=() ow pw
    # One login each first, so that no cold figure holds a first password check.
    run "$LOAD" --port "$PORT" --user large --pass "$PASSWORD" --count 1 stat
    run "$LOAD" --port "$PEER_PORT" --user large --pass "$PASSWORD" --count 1 stat
    for i in 1 2 3; do
        rm -f "$BASE/MAIL/large/CORVANEP.CAC"
        run "$LOAD" --port "$PORT" --user large --pass "$PASSWORD" --count 1 stat
        oc+=("$(field "$OUT" median_ms)")
        peer_drop_index large
        run "$LOAD" --port "$PEER_PORT" --user large --pass "$PASSWORD" --count 1 stat
        pc+=("$(field "$OUT" median_ms)")
    done
    row "7 peer: $PEER_LARGE messages" "connect to STAT, cold: ours (ms, each run)" "${oc[*]}"
    row "7 peer: $PEER_LARGE messages" "the same: peer (ms, each run)" "${pc[*]}"
    row "7 peer: $PEER_LARGE messages" "the same: ratio of the medians" "$(ratio "$(median "${oc[@]}")" "$(median "${pc[@]}")")"
    run "$LOAD" --port "$PORT" --user large --pass "$PASSWORD" --count 11 stat
    ow=$(field "$OUT" median_ms)
    run "$LOAD" --port "$PEER_PORT" --user large --pass "$PASSWORD" --count 11 stat
    pw=$(field "$OUT" median_ms)
    row "7 peer: $PEER_LARGE messages" "connect to STAT, warm, at once after the cold ones: ours / peer (median ms of 11)" "$ow / $pw"
    row "7 peer: $PEER_LARGE messages" "the same: ratio" "$(ratio "$ow" "$pw")"
    # A returning client comes back minutes later: the maildrop has been unchanged for a
    # while (our memo of its listing needs 2 s of quiet after the last change).
    sleep 3
    run "$LOAD" --port "$PORT" --user large --pass "$PASSWORD" --count 11 stat
    ow=$(field "$OUT" median_ms)
    run "$LOAD" --port "$PEER_PORT" --user large --pass "$PASSWORD" --count 11 stat
    pw=$(field "$OUT" median_ms)
    row "7 peer: $PEER_LARGE messages" "connect to STAT, warm, maildrop unchanged for 3 s: ours / peer (median ms of 11)" "$ow / $pw"
    row "7 peer: $PEER_LARGE messages" "the same: ratio" "$(ratio "$ow" "$pw")"
    # Within a second of a change: right after one message was delivered (ours renamed in as
    # a .CNM file, the peer's into Maildir/new), and right after the previous session's
    # update (it deleted 3 messages and retrieved one, then quit).
    local change args
    for change in delivery update; do
        local om=() pm=()
        for i in 1 2 3; do
            [ $change = delivery ] && args=(stat-after-delivery "$BASE/MAIL/large") || args=(stat-after-update 3)
            run "$LOAD" --port "$PORT" --user large --pass "$PASSWORD" --count 11 "${args[@]}"
            om+=("$(field "$OUT" median_ms)")
            [ $change = delivery ] && args=(stat-after-delivery "$PEER_DIR/mail/large" maildir)
            run "$LOAD" --port "$PEER_PORT" --user large --pass "$PASSWORD" --count 11 "${args[@]}"
            pm+=("$(field "$OUT" median_ms)")
        done
        [ $change = delivery ] && label="after a delivery of one message" || label="after the previous session's update (DELE 3, RETR 1, QUIT)"
        row "7 peer: $PEER_LARGE messages" "connect to STAT within 1 s of a change, $label: ours (median ms of 11, 3 runs)" "${om[*]}"
        row "7 peer: $PEER_LARGE messages" "the same: peer (median ms of 11, 3 runs)" "${pm[*]}"
        row "7 peer: $PEER_LARGE messages" "the same: ratio of the medians" "$(ratio "$(median "${om[@]}")" "$(median "${pm[@]}")")"
    done

    # RETR of the big message, plain and direct TLS, for both.
    local who_port who_tls rates
    for who in ours peer; do
        for how in plain tls; do
            rates=()
            for i in 1 2 3; do
                if [ $who = ours ]; then who_port=$PORT; [ $how = tls ] && who_port=$SSLD_PORT
                else who_port=$PEER_PORT; [ $how = tls ] && who_port=$PEER_SSL_PORT; fi
                who_tls=(); [ $how = tls ] && who_tls=(--tls)
                run "$LOAD" --port "$who_port" "${who_tls[@]}" --user big --pass "$PASSWORD" --count "$RETR_REPEAT" retr 1
                rates+=("$(field "$OUT" MB/s)")
            done
            row "7 peer: RETR ${BIG_MB} MB" "$who, $how (payload MB/s; 3 sessions of $RETR_REPEAT)" "${rates[*]}"
            eval "retr_${who}_${how}=$(median "${rates[@]}")"
        done
        row "7 peer: RETR ${BIG_MB} MB" "$who: TLS / plain (medians)" "$(eval ratio "\$retr_${who}_tls" "\$retr_${who}_plain")"
    done

    # Handshakes on the direct-TLS ports: full, and returning clients that resume.
    for who in ours peer; do
        [ $who = ours ] && who_port=$SSLD_PORT || who_port=$PEER_SSL_PORT
        run "$LOAD" --port "$who_port" --tls --clients 10 --count "$HANDSHAKES_N" handshakes
        local full=$(field "$OUT" per_s)
        run "$LOAD" --port "$who_port" --tls --resume --clients 10 --count "$HANDSHAKES_N" handshakes
        row "7 peer: handshakes" "$who, 10 clients: full / resumed (handshakes/s; resumed count)" \
            "$full / $(field "$OUT" per_s) ($(field "$OUT" resumed) of $HANDSHAKES_N)"
    done
    peer_stop
    stop_server
}
wanted 7 && peer_case

# ---- 8. A user list of 100,000 users -------------------------------------------------------
many_users_case() {
    log "== 8. logins with $MANY_USERS users in the list"
    new_base many
    add_user bench
    maildrop bench --count 20
    start_server
    run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --count 21 login
    local few=$(field "$OUT" median_ms)
    stop_server
    # The other users are written straight into the list (hashing 100,000 passwords would take
    # an hour); then one more `corvane user add`, which rewrites the list atomically.
    python3 - "$BASE/CORVANE.USR" "$MANY_USERS" <<'PYEOF'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "a") as f:
    for i in range(n):
        f.write("user%06d:apop:secret%06d\n" % (i, i))
PYEOF
    printf '%s\n' "python3: append $MANY_USERS lines user<n>:apop:secret<n> to CORVANE.USR" >>"$COMMANDS"
    local start end
    start=$(date +%s.%N)
    printf '%s\n' "$PASSWORD" | "$CORVANE" user add late --base "$BASE" >/dev/null
    end=$(date +%s.%N)
    printf '%s\n' "corvane user add late --base BASE" >>"$COMMANDS"
    start_server
    run "$LOAD" --port "$PORT" --user bench --pass "$PASSWORD" --count 21 login
    local many=$(field "$OUT" median_ms)
    run "$LOAD" --port "$PORT" --user "user$(printf %06d $((MANY_USERS - 1)))" --pass "secret$(printf %06d $((MANY_USERS - 1)))" --count 21 login
    row "8 user list" "USER/PASS login, 1 user / $MANY_USERS users (median ms of 21)" "$few / $many"
    row "8 user list" "the last user of $MANY_USERS, recoverable password (median ms of 21)" "$(field "$OUT" median_ms)"
    row "8 user list" "corvane user add with $MANY_USERS users (s)" "$(python3 -c "print('%.2f' % ($end - $start))")"
    stop_server
}
wanted 8 && many_users_case

# ---- 9. Directory users: warm logins, ours and the peer's against one slapd -----------------
# A private slapd on loopback (bench/directory_server.py) holds users d1..dN; both servers find
# them with a service account over ldaps:// and check passwords by binding as the user, each
# with its cache (ours: Cache_Seconds, 60 by default; the peer's auth cache). Beside them, ours
# with the same number of users in its user list (hashed), as case 7 measures.
directory_case() {
    log "== 9. directory users: warm logins, ours and the peer's against one slapd"
    peer_install ldap
    run python3 "$ROOT/bench/directory_server.py" "$WORK/slapd" --users "$PEER_USERS" --password "$PASSWORD"
    local ldaps_port cert slapd_pid service_dn service_password people
    ldaps_port=$(field "$OUT" ldaps_port) cert=$(field "$OUT" cert) slapd_pid=$(field "$OUT" pid)
    service_dn=$(field "$OUT" service_dn) service_password=$(field "$OUT" service_password)
    people="ou=people,dc=example,dc=com"
    printf '%s\n' "$service_password" >"$WORK/bind.secret"
    chmod 0600 "$WORK/bind.secret"
    new_base directory "[Users]" "Sources : file, ldap" "[LDAP]" "URI : ldaps://127.0.0.1:$ldaps_port" \
        "Base : $people" "Filter : (&(objectClass=inetOrgPerson)(uid=%u))" "Bind_DN : $service_dn" \
        "Bind_Password_File : $WORK/bind.secret" "TLS_CA_File : $cert"
    peer_init "$WORK/peer-directory"
    peer_use_ldap "ldaps://127.0.0.1:$ldaps_port" "$cert" "$people" "$service_dn" "$service_password"
    local i
    for i in $(seq 1 "$PEER_USERS"); do
        add_user "h$i"
        python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/d$i" --count 20 --seed "$i" >/dev/null
        python3 "$ROOT/bench/make_maildrop.py" "$BASE/MAIL/h$i" --count 20 --seed "$i" >/dev/null
        peer_maildrop "d$i" "$BASE/MAIL/d$i"
    done
    printf '%s\n' "directory_server.py: d<i> with {SSHA} passwords; corvane user add h<i>; make_maildrop.py BASE/MAIL/{d,h}<i> --count 20; the peer: passdb ldap, auth_bind = yes, the same files in Maildir/cur (i = 1..$PEER_USERS)" >>"$COMMANDS"
    start_server
    peer_start
    # One login each first: the figures are warm (entry and proof cached).
    run "$LOAD" --port "$PORT" --user d1 --pass "$PASSWORD" --count 1 login
    run "$LOAD" --port "$PORT" --user h1 --pass "$PASSWORD" --count 1 login
    run "$LOAD" --port "$PEER_PORT" --user d1 --pass "$PASSWORD" --count 1 login
    local od=() oh=() pd=()
    for i in 1 2 3; do
        run "$LOAD" --port "$PORT" --user d1 --pass "$PASSWORD" --count 21 login
        od+=("$(field "$OUT" median_ms)")
        run "$LOAD" --port "$PORT" --user h1 --pass "$PASSWORD" --count 21 login
        oh+=("$(field "$OUT" median_ms)")
        run "$LOAD" --port "$PEER_PORT" --user d1 --pass "$PASSWORD" --count 21 login
        pd+=("$(field "$OUT" median_ms)")
    done
    row "9 directory users" "warm USER/PASS login, ours: directory user (median ms of 21, 3 runs)" "${od[*]}"
    row "9 directory users" "the same, ours: user-list user (hashed)" "${oh[*]}"
    row "9 directory users" "the same, peer: directory user (auth_bind, auth cache)" "${pd[*]}"
    row "9 directory users" "ours directory / peer directory (medians)" "$(ratio "$(median "${od[@]}")" "$(median "${pd[@]}")")"
    local ours_rates=() peer_rates=() file_rates=()
    for i in 1 2 3; do
        run "$LOAD" --port "$PORT" --user "d#" --pass "$PASSWORD" --clients "$PEER_USERS" --count "$PEER_SESSIONS" sessions
        ours_rates+=("$(field "$OUT" per_s)")
        run "$LOAD" --port "$PORT" --user "h#" --pass "$PASSWORD" --clients "$PEER_USERS" --count "$PEER_SESSIONS" sessions
        file_rates+=("$(field "$OUT" per_s)")
        run "$LOAD" --port "$PEER_PORT" --user "d#" --pass "$PASSWORD" --clients "$PEER_USERS" --count "$PEER_SESSIONS" sessions
        peer_rates+=("$(field "$OUT" per_s)")
    done
    row "9 directory users" "sessions/s, $PEER_USERS clients, ours: directory users (3 runs)" "${ours_rates[*]}"
    row "9 directory users" "the same, ours: user-list users" "${file_rates[*]}"
    row "9 directory users" "the same, peer: directory users" "${peer_rates[*]}"
    row "9 directory users" "ours directory / peer directory (medians)" "$(ratio "$(median "${ours_rates[@]}")" "$(median "${peer_rates[@]}")")"
    peer_stop
    stop_server
    kill -TERM "$slapd_pid" 2>/dev/null || true
}
wanted 9 && directory_case

# ---- 10. A maildrop of 100,000 messages, side by side with the peer -------------------------
# One user with $HUGE messages on both servers (the peer's Maildir names carry S= and W=, as
# in case 7): connect to STAT cold and warm, the whole UIDL listing, and a session deleting
# $HUGE_DELE messages spread over the maildrop (DELE one at a time, then QUIT: the time to
# QUIT's reply). After each deleting session the maildrop is checked (exactly those messages
# gone, the next STAT one short by as many) and the deleted files are linked back.

# huge_keep DIR BACKUP: hard links of DIR's message files in BACKUP (the same inodes and times).
huge_keep() {
    python3 - "$1" "$2" <<'PYEOF'
import os, sys
src, keep = sys.argv[1], sys.argv[2]
os.makedirs(keep)
for n in os.listdir(src):
    if n.upper().endswith(".CNM") or ".bench," in n:
        os.link(os.path.join(src, n), os.path.join(keep, n))
PYEOF
}

# huge_check_restore DIR BACKUP DELETED [any]: true when exactly the DELETED messages of the
# sorted names in BACKUP (every len/DELETED-th from the first) are missing from DIR (with
# "any": as many as that; the peer numbers the files linked back after the others); links
# them back.
huge_check_restore() {
    python3 - "$1" "$2" "$3" "${4:-exact}" <<'PYEOF'
import os, sys
live, keep, want, how = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
names = sorted(os.listdir(keep))
step = len(names) // want if want else 1
expected = set(names[i * step] for i in range(want))
present = set(os.listdir(live))
missing = set(n for n in names if n not in present)
ok = missing == expected if how == "exact" else len(missing) == len(expected)
for n in sorted(missing):
    os.link(os.path.join(keep, n), os.path.join(live, n))
print("maildrop-check %s missing=%d expected=%d" % ("ok" if ok else "WRONG", len(missing), len(expected)))
sys.exit(0 if ok else 1)
PYEOF
}

huge_case() {
    log "== 10. a maildrop of $HUGE messages, side by side with the peer"
    peer_install
    new_base huge
    peer_init "$WORK/peer-huge"
    add_user huge --apop # a recoverable password on both: no login below pays a hash
    maildrop huge --count "$HUGE"
    peer_add_user huge plain "$PASSWORD"
    peer_maildrop huge "$BASE/MAIL/huge"
    printf '%s\n' "corvane user add huge --apop; make_maildrop.py BASE/MAIL/huge --count $HUGE; the peer: the same files in Maildir/cur, user huge {PLAIN}" >>"$COMMANDS"
    local ours_dir=$BASE/MAIL/huge peer_dir=$PEER_DIR/mail/huge/cur
    huge_keep "$ours_dir" "$WORK/huge-keep-ours"
    huge_keep "$peer_dir" "$WORK/huge-keep-peer"
    start_server
    peer_start
    local who port i oc=() pc=() ow=() pw=() ou=() pu=() od=() pd=() oq=() pq=() orc=() orw=()
    # One login each first: no cold figure holds a first password check.
    run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 1 stat
    run "$LOAD" --port "$PEER_PORT" --user huge --pass "$PASSWORD" --count 1 stat
    for i in 1 2 3; do
        # Cold: no cache (the peer: no index); then warm at once, after the cold login's QUIT.
        rm -f "$ours_dir/CORVANEP.CAC"
        run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 1 stat
        oc+=("$(field "$OUT" median_ms)")
        run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 5 stat
        ow+=("$(field "$OUT" median_ms)")
        peer_drop_index huge
        run "$LOAD" --port "$PEER_PORT" --user huge --pass "$PASSWORD" --count 1 stat
        pc+=("$(field "$OUT" median_ms)")
        run "$LOAD" --port "$PEER_PORT" --user huge --pass "$PASSWORD" --count 5 stat
        pw+=("$(field "$OUT" median_ms)")
        run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 5 uidl
        ou+=("$(field "$OUT" median_ms)")
        [ "$(field "$OUT" lines)" = "$HUGE" ] || log "run_benchmarks: ours listed $(field "$OUT" lines) unique IDs, not $HUGE"
        run "$LOAD" --port "$PEER_PORT" --user huge --pass "$PASSWORD" --count 5 uidl
        pu+=("$(field "$OUT" median_ms)")
        [ "$(field "$OUT" lines)" = "$HUGE" ] || log "run_benchmarks: the peer listed $(field "$OUT" lines) unique IDs, not $HUGE"
    done
    # Cold after a restart of ours: no memo of the maildrop's listing either; then warm after
    # another restart (the cache that login's QUIT wrote, no memo).
    for i in 1 2 3; do
        stop_server
        start_server
        rm -f "$ours_dir/CORVANEP.CAC"
        run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 1 stat
        orc+=("$(field "$OUT" median_ms)")
        stop_server
        start_server
        run "$LOAD" --port "$PORT" --user huge --pass "$PASSWORD" --count 1 stat
        orw+=("$(field "$OUT" median_ms)")
    done
    for i in 1 2 3; do
        for who in ours peer; do
            [ $who = ours ] && port=$PORT || port=$PEER_PORT
            # The scan after the restore (untimed; the peer may take long to take the files back).
            run "$LOAD" --port "$port" --timeout 900 --user huge --pass "$PASSWORD" --count 1 stat
            run "$LOAD" --port "$port" --user huge --pass "$PASSWORD" --count "$HUGE_DELE" dele-quit
            if [ $who = ours ]; then od+=("$(field "$OUT" session_ms)"); oq+=("$(field "$OUT" quit_reply_ms)")
            else pd+=("$(field "$OUT" session_ms)"); pq+=("$(field "$OUT" quit_reply_ms)"); fi
            run "$LOAD" --port "$port" --timeout 900 --user huge --pass "$PASSWORD" --count 1 stat
            [ "$(sed -n 's/^stat answer: +OK \([0-9]*\).*/\1/p' <<<"$OUT")" = "$((HUGE - HUGE_DELE))" ] ||
                log "run_benchmarks: $who: STAT after the deletions: $(sed -n 's/^stat answer: //p' <<<"$OUT")"
            if [ $who = ours ]; then run huge_check_restore "$ours_dir" "$WORK/huge-keep-ours" "$HUGE_DELE"
            else run huge_check_restore "$peer_dir" "$WORK/huge-keep-peer" "$HUGE_DELE" any; fi
        done
    done
    local what="$HUGE messages"
    row "10 $what" "connect to STAT, cold (no cache / no index): ours (ms, each run)" "${oc[*]}"
    row "10 $what" "the same: peer (ms, each run)" "${pc[*]}"
    row "10 $what" "the same: ratio of the medians" "$(ratio "$(median "${oc[@]}")" "$(median "${pc[@]}")")"
    row "10 $what" "connect to STAT, cold, ours just restarted (no memo either; ms, each run)" "${orc[*]}"
    row "10 $what" "the same against the peer's cold: ratio of the medians" "$(ratio "$(median "${orc[@]}")" "$(median "${pc[@]}")")"
    row "10 $what" "connect to STAT, warm, ours just restarted (the cache, no memo; ms, each run)" "${orw[*]}"
    row "10 $what" "the same against the peer's warm: ratio of the medians" "$(ratio "$(median "${orw[@]}")" "$(median "${pw[@]}")")"
    row "10 $what" "connect to STAT, warm, at once after a cold one: ours (median ms of 5, each run)" "${ow[*]}"
    row "10 $what" "the same: peer" "${pw[*]}"
    row "10 $what" "the same: ratio of the medians" "$(ratio "$(median "${ow[@]}")" "$(median "${pw[@]}")")"
    row "10 $what" "UIDL to the final line: ours (median ms of 5, each run)" "${ou[*]}"
    row "10 $what" "the same: peer" "${pu[*]}"
    row "10 $what" "the same: ratio of the medians" "$(ratio "$(median "${ou[@]}")" "$(median "${pu[@]}")")"
    row "10 $what" "DELE x$HUGE_DELE then QUIT, first DELE to QUIT's reply: ours (ms, each run)" "${od[*]}"
    row "10 $what" "the same: peer" "${pd[*]}"
    row "10 $what" "the same: ratio of the medians" "$(ratio "$(median "${od[@]}")" "$(median "${pd[@]}")")"
    row "10 $what" "of which QUIT to its reply: ours / peer (ms, each run)" "${oq[*]} / ${pq[*]}"
    peer_stop
    stop_server
}
wanted 10 && huge_case
# ---- 11. Many clients: 1,000 under load, the curve, 5,000 idle sessions -------------------
# Both servers at once with the same users u1..u$IDLE_SESSIONS (recoverable passwords: the peer's
# {PLAIN}), one maildrop each; the first $SCALE_CLIENTS hold three messages of 100 KB. Each client
# of `pop3_load load` runs sessions back to back (USER, PASS, LIST, RETR of all three, QUIT) and
# every session's login latency is kept. Ours: [Host] Max_Sessions above the idle count, no
# per-address limit (one loopback address); the peer: its process and client limits raised for
# as many clients (peer_init with PEER_MAX_CLIENTS). RSS: ours the one process, the peer all its
# processes summed, sampled every second.
scale_load() { # WHO CLIENTS SECONDS: one load run, sampled; appends a CSV line
    local who=$1 clients=$2 seconds=$3 port
    if [ "$who" = ours ]; then SAMPLE_PID=$SERVER_PID SAMPLE_TREE=0 port=$PORT
    else SAMPLE_PID=$PEER_PID SAMPLE_TREE=1 port=$PEER_PORT; fi
    SAMPLE_INTERVAL=1 sampled "$LOAD" --port "$port" --user "u#" --pass "$PASSWORD" --clients "$clients" \
        --seconds "$seconds" load
    printf '%s,%s,%s,%s,%s,%s\n' "$clients" "$who" "$(field "$OUT" per_s)" "$(field "$OUT" login_p99_ms)" \
        "$(field "$OUT" login_p50_ms)" "$RSS_MAX" >>"$SCALE_CSV"
}

# scale_idle WHO COUNT: RSS before, then with COUNT sessions logged in and idle; per session.
scale_idle() {
    local who=$1 count=$2 port pid tree=() before during i
    if [ "$who" = ours ]; then pid=$SERVER_PID port=$PORT; else pid=$PEER_PID port=$PEER_PORT tree=(--tree); fi
    rm -f "$WORK/rss.txt"
    python3 "$ROOT/bench/rss_sample.py" --pid "$pid" "${tree[@]}" --seconds 1 --interval 1 --out "$WORK/rss.txt"
    before=$(field "$(cat "$WORK/rss.txt")" max)
    printf '%s\n' "$LOAD --port $port --user u# --pass PASSWORD --clients $count --seconds 20 idle" >>"$COMMANDS"
    "$LOAD" --port "$port" --user "u#" --pass "$PASSWORD" --clients "$count" --seconds 20 idle \
        >"$WORK/idle.txt" 2>"$WORK/idle.err" &
    local idle=$!
    for i in $(seq 1 1200); do grep -q '^idle held=' "$WORK/idle.txt" && break; sleep 0.1; done
    local held
    held=$(grep '^idle held=' "$WORK/idle.txt" || echo "idle held=0 failed=?")
    log "  $held"
    sleep 2 # the last sessions' replies are out and their threads idle
    python3 "$ROOT/bench/rss_sample.py" --pid "$pid" "${tree[@]}" --seconds 5 --interval 1 --out "$WORK/rss.txt"
    during=$(field "$(cat "$WORK/rss.txt")" max)
    local threads=""
    [ "$who" = ours ] && threads=", $(sed -n 's/^Threads:[[:space:]]*//p' /proc/$pid/status) threads"
    wait $idle || log "run_benchmarks: the idle run ended with an error: $(tail -n 3 "$WORK/idle.err")"
    local n
    n=$(field "$held" held)
    row "11 idle sessions" "$who: $held; RSS before / held (KiB)$threads" "$before / $during"
    row "11 idle sessions" "$who: RSS per idle session ((held - before) / $n, KiB)" \
        "$(python3 -c "import sys; b, d, n = map(float, sys.argv[1:]); print('%.1f' % ((d - b) / n) if n else '-')" "$before" "$during" "$n")"
    sleep 3 # the sessions have ended
}

scale_case() {
    log "== 11. $SCALE_CLIENTS clients under load, the curve, $IDLE_SESSIONS idle sessions"
    peer_install
    local limit=$((IDLE_SESSIONS + 200)) i c who
    new_base scale "Timeout : 600" "[Host]" "Max_Sessions : $limit"
    show_read_profile # every session finds the same three messages
    PEER_MAX_CLIENTS=$limit peer_init "$WORK/peer-scale"
    run python3 "$ROOT/bench/make_scale_users.py" "$BASE" "$PEER_DIR" --users "$IDLE_SESSIONS" \
        --loaded "$SCALE_CLIENTS" --messages 3 --kb 100 --password "$PASSWORD"
    start_server
    peer_start
    log "$(grep -o 'open files: .*' "$BASE/console.log" | head -n 1)"
    SCALE_CSV=$WORK/scaling.csv
    printf 'clients,server,per_s,p99_ms,p50_ms,rss_kib\n' >"$SCALE_CSV"
    # Before each client count one short run each, not counted: its users have logged in once
    # (the peer's auth cache, our credentials and listing caches are warm). The counts go up,
    # so that the peer's pop3 processes kept for reuse are never more than the clients need.
    local warm
    for c in $SCALE_CURVE "$SCALE_CLIENTS"; do
        for warm in "$PORT" "$PEER_PORT"; do
            run "$LOAD" --port "$warm" --user "u#" --pass "$PASSWORD" --clients "$c" --seconds 3 load
        done
        [ "$c" = "$SCALE_CLIENTS" ] && break
        for i in 1 2 3; do
            for who in ours peer; do scale_load "$who" "$c" "$CURVE_SECONDS"; done
        done
    done
    local -A per p99 p50 mem
    for i in 1 2 3; do
        for who in ours peer; do
            scale_load "$who" "$SCALE_CLIENTS" "$SCALE_SECONDS"
            per[$who]+="$(field "$OUT" per_s) "; p99[$who]+="$(field "$OUT" login_p99_ms) "
            p50[$who]+="$(field "$OUT" login_p50_ms) "; mem[$who]+="$RSS_MAX "
        done
    done
    local what="$SCALE_CLIENTS clients, ${SCALE_SECONDS} s"
    for who in ours peer; do
        row "11 $what" "$who: sessions/s (3 runs)" "${per[$who]}"
        row "11 $what" "$who: login p50 / p99 ms (3 runs)" "${p50[$who]}/ ${p99[$who]}"
        row "11 $what" "$who: largest RSS sampled (KiB; the peer all its processes; 3 runs)" "${mem[$who]}"
    done
    # shellcheck disable=SC2086
    row "11 $what" "ratios of the medians, ours / peer: sessions/s, p99 login, RSS" \
        "$(ratio "$(median ${per[ours]})" "$(median ${per[peer]})") / $(ratio "$(median ${p99[ours]})" "$(median ${p99[peer]})") / $(ratio "$(median ${mem[ours]})" "$(median ${mem[peer]})")"
    # Fresh servers for the idle sessions: what the load left (our freed arenas, the peer's
    # idle pop3 processes kept for reuse) would otherwise be counted as "before".
    stop_server
    peer_stop
    start_server
    peer_start
    scale_idle ours "$IDLE_SESSIONS"
    # The peer's sessions are a process each (several MB of summed RSS apiece): on a machine
    # shared with others it is held at $PEER_IDLE, which gives its figure per session as well.
    scale_idle peer "$PEER_IDLE"
    local plots=${PLOT_DIR:-$WORK}
    cp "$SCALE_CSV" "$plots/scaling.csv" 2>/dev/null || true
    run /usr/bin/python3 "$ROOT/bench/plot_scaling.py" "$SCALE_CSV" --out "$plots/scaling.png" \
        --title "$(nproc) CPUs, $CPU; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
    row "11 plot" "sessions/s and p99 login latency against clients" "$plots/scaling.png"
    peer_stop
    stop_server
}
wanted 11 && scale_case

# ---- Table ---------------------------------------------------------------------------------
echo
echo "machine: $(nproc) CPUs, $CPU"
echo
printf '| %-24s | %-58s | %s\n' "case" "measurement" "result"
printf '|%s|%s|%s\n' "--------------------------" "------------------------------------------------------------" "--------"
while IFS='|' read -r c m v; do
    printf '| %-24s | %-58s | %s\n' "$c" "$m" "$v"
done <"$RESULTS"
echo
echo "commands:"
sed 's/^/  /' "$COMMANDS"
