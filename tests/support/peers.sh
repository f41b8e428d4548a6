#!/usr/bin/env bash
# Starts and stops the real peers of the tests on loopback:
#   a private INN 2 news server (innd with its nnrpd readers),
#   a second reader that requires AUTHINFO USER/PASS (a standalone nnrpd),
#   TLS readers (nnrpd -S) with certificates of a test CA made at start: one
#   good, and one each expired, for another host name and self-signed,
#   microsocks without and with user/password,
#   dante without and with username authentication (a system user made for it).
#
#   tests/support/peers.sh start DIR   starts them, writes DIR/peers.env
#   tests/support/peers.sh stop DIR    stops what start started (by PID), removes the user
#
# DIR must exist and be empty; every file lives under it. Must run as root
# (INN runs as user news, dante checks the system's password database).
# tests/support/README.md lists the variables of peers.env.
set -euo pipefail

cmd=${1:-}
DIR=${2:-}
[ -n "$cmd" ] && [ -n "$DIR" ] || {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
DIR=$(cd "$DIR" && pwd)
INN=$DIR/inn
NEWSBIN=/usr/lib/news/bin
PIDS=$DIR/pids

say() { printf 'peers: %s\n' "$*"; }

# A TCP port on 127.0.0.1 that nothing listens on, not handed out before.
pick_port() {
    local p tries=0
    while [ $tries -lt 200 ]; do
        tries=$((tries + 1))
        p=$((20000 + RANDOM % 40000))
        grep -qx "$p" "$DIR/ports" 2>/dev/null && continue
        if ! ss -Htln "sport = :$p" | grep -q .; then
            echo "$p" >>"$DIR/ports"
            echo "$p"
            return 0
        fi
    done
    echo "peers: no free port found" >&2
    return 1
}

# wait_greeting PORT LOG...: until something on 127.0.0.1:PORT sends a 200/201 line (30 s at
# most); on failure the logs are shown.
wait_greeting() {
    local port=$1 i line
    shift
    for i in $(seq 1 300); do
        line=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c 4 <&3 && printf 'quit\r\n' >&3" \
            2>/dev/null || true)
        case $line in 20[01]*) return 0 ;; esac
        sleep 0.1
    done
    echo "peers: no greeting on port $port" >&2
    local f
    for f in "$@"; do [ -f "$f" ] && tail -n 20 "$f" >&2; done
    return 1
}

# wait_listen PORT: until a socket listens on PORT (any loopback address; 30 s at most).
has_v6_loopback() { grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6 2>/dev/null; }

wait_listen() {
    local port=$1 i
    shift
    for i in $(seq 1 300); do
        ss -Htln "sport = :$port" | grep -q . && return 0
        sleep 0.1
    done
    echo "peers: nothing listens on port $port" >&2
    local f
    for f in "$@"; do [ -f "$f" ] && tail -n 20 "$f" >&2; done
    return 1
}

as_news() { setpriv --reuid=news --regid=news --init-groups -- env INNCONF="$INN/etc/inn.conf" "$@"; }
# Started in the background as a direct child, so that $! is the daemon itself.
news_daemon() {
    local out=$1
    shift
    setpriv --reuid=news --regid=news --init-groups -- env INNCONF="$INN/etc/inn.conf" "$@" >"$out" 2>&1 &
    echo "$!" >>"$PIDS"
}

start_inn() {
    INN_PORT=$(pick_port)
    INN_AUTH_PORT=$(pick_port)
    INN_V6_PORT=$(pick_port)
    mkdir -p "$INN"/{etc,db,spool,spool/articles,spool/overview,spool/incoming,spool/incoming/tmp,spool/outgoing,spool/archive,log,run,http,tmp}
    # The package's configuration, then our own settings on top.
    cp -r /etc/news/. "$INN/etc/"
    local conf=$INN/etc/inn.conf
    grep -v -E '^(path[a-z]*|port|bindaddress|maxartsize|localmaxartsize|artcutoff|domain|pathhost|server|doinnwatch|readerswhenstopped|nnrpdloadlimit|nnrpdposthost|nnrpdpostport|hismethod|ovmethod|logcycles|status|timer|clienttimeout|nicekids):' \
        /etc/news/inn.conf >"$conf.new" || true
    cat >>"$conf.new" <<EOF
domain:                      localdomain
pathhost:                    ql-test.localdomain
bindaddress:                 127.0.0.1
port:                        $INN_PORT
server:                      127.0.0.1
maxartsize:                  0
localmaxartsize:             0
artcutoff:                   0
doinnwatch:                  false
readerswhenstopped:          false
nnrpdloadlimit:              0
hismethod:                   hisv6
ovmethod:                    tradindexed
clienttimeout:               600
status:                      0
timer:                       0
nicekids:                    0
pathnews:                    /usr/lib/news
pathbin:                     $NEWSBIN
pathcontrol:                 $NEWSBIN/control
pathfilter:                  $INN/etc/filter
pathetc:                     $INN/etc
pathdb:                      $INN/db
pathrun:                     $INN/run
pathlog:                     $INN/log
pathhttp:                    $INN/http
pathspool:                   $INN/spool
patharticles:                $INN/spool/articles
pathoverview:                $INN/spool/overview
pathincoming:                $INN/spool/incoming
pathtmp:                     $INN/tmp
pathoutgoing:                $INN/spool/outgoing
patharchive:                 $INN/spool/archive
EOF
    mv "$conf.new" "$conf"
    # No feeding peers: innd hands every connection to its reader.
    printf 'streaming: true\nmax-connections: 8\n' >"$INN/etc/incoming.conf"
    cat >"$INN/etc/readers.conf" <<'EOF'
auth "local" {
    hosts: "localhost, 127.0.0.1, ::1, stdin"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "*"
    access: RPA
}
EOF
    QL_INN_USER=qltest
    QL_INN_PASS=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '%s:%s\n' "$QL_INN_USER" "$(openssl passwd -6 "$QL_INN_PASS")" >"$INN/etc/reader.passwd"
    chmod 640 "$INN/etc/reader.passwd"
    cat >"$INN/etc/readers-auth.conf" <<EOF
auth "password" {
    auth: "ckpasswd -f $INN/etc/reader.passwd"
}
access "password" {
    users: "$QL_INN_USER"
    newsgroups: "*"
    access: RPA
}
EOF
    printf 'control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\nalt.test 0000000000 0000000001 y\n' \
        >"$INN/db/active"
    : >"$INN/db/active.times"
    : >"$INN/db/history"
    : >"$INN/db/newsgroups"
    chown -R news:news "$INN"
    chmod 755 "$DIR" "$INN"
    as_news "$NEWSBIN/makedbz" -i -o -f "$INN/db/history" >/dev/null
    news_daemon "$INN/log/innd.out" "$NEWSBIN/innd" -f -c 0
    tail -n 1 "$PIDS" >"$DIR/innd.pid"
    wait_greeting "$INN_PORT" "$INN/log/innd.out" "$INN/log/errlog" "$INN/log/news.err"
    news_daemon "$INN/log/nnrpd-auth.out" \
        "$NEWSBIN/nnrpd" -D -f -4 127.0.0.1 -p "$INN_AUTH_PORT" -c "$INN/etc/readers-auth.conf"
    wait_greeting "$INN_AUTH_PORT" "$INN/log/nnrpd-auth.out" "$INN/log/news.err"
    # A reader on IPv6 loopback only, for connections over IPv6, where the
    # machine has ::1 (some containers have no IPv6 at all).
    if has_v6_loopback; then
        news_daemon "$INN/log/nnrpd-v6.out" "$NEWSBIN/nnrpd" -D -f -6 ::1 -p "$INN_V6_PORT"
        wait_listen "$INN_V6_PORT" "$INN/log/nnrpd-v6.out" "$INN/log/news.err"
        INN_V6_SERVER="[::1]:$INN_V6_PORT"
    else
        say "no IPv6 loopback here: the IPv6 tests are skipped"
        INN_V6_SERVER=none
    fi

    # Helpers the tests call.
    mkdir -p "$DIR/bin"
    cat >"$DIR/bin/ctlinnd" <<EOF
#!/bin/sh
# ctlinnd for the private INN instance.
exec setpriv --reuid=news --regid=news --init-groups -- env INNCONF="$INN/etc/inn.conf" $NEWSBIN/ctlinnd -s "\$@"
EOF
    cat >"$DIR/bin/post" <<EOF
#!/usr/bin/env python3
# Injects article files (headers, a blank line, the body; LF or CR LF line
# ends; Message-ID and Path headers required) as the news server receives
# them, in one rnews batch, then waits until the history lists every
# Message-ID as stored. Exit 0 only when every article was stored (rnews
# itself exits 0 even when it rejects one).
import re, subprocess, sys, time
inn = ["setpriv", "--reuid=news", "--regid=news", "--init-groups", "--",
       "env", "INNCONF=$INN/etc/inn.conf"]
if len(sys.argv) < 2:
    sys.exit("usage: post ARTICLE...")
batch, ids = [], []
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        article = f.read().replace(b"\\r\\n", b"\\n")
    if not article.endswith(b"\\n"):
        article += b"\\n"
    head = article.split(b"\\n\\n", 1)[0]
    found = re.search(rb"^message-id:[ \\t]*(\\S+)", head, re.I | re.M)
    if not found:
        sys.exit("post: no Message-ID in " + name)
    ids.append(found.group(1))
    batch.append(b"#! rnews %d\\n" % len(article) + article)
subprocess.run(inn + ["/usr/bin/rnews"], input=b"".join(batch), check=True)
wanted = b"\\n".join(ids) + b"\\n"
for attempt in range(200):
    out = subprocess.run(inn + ["$NEWSBIN/grephistory", "-s"], input=wanted,
                         stdout=subprocess.PIPE, check=False).stdout
    if len(out.split()) >= len(ids):
        sys.exit(0)
    time.sleep(0.05)
sys.exit("post: not every article was stored")
EOF
    chmod 755 "$DIR/bin/ctlinnd" "$DIR/bin/post"
}

# tls_cert NAME CN SAN [DAYS]: a key and a certificate signed by the test CA.
tls_cert() {
    local name=$1 cn=$2 san=$3 days=${4:-2}
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$TLS/$name.key" \
        -out "$TLS/$name.csr" -subj "/CN=$cn"
    printf 'subjectAltName=%s\n' "$san" >"$TLS/$name.ext"
    openssl x509 -req -in "$TLS/$name.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" \
        -CAcreateserial -out "$TLS/$name.pem" -days "$days" -extfile "$TLS/$name.ext"
}

# Readers with implicit TLS beside innd, each with an inn.conf of its own
# that names its certificate; the same articles as the plain reader.
start_tls() {
    TLS=$INN/etc/tls
    mkdir -p "$TLS"
    {
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout "$TLS/ca.key" -out "$TLS/ca.pem" -days 2 -subj /CN=QuarlenTestCA
        tls_cert good localhost DNS:localhost,IP:127.0.0.1
        # Valid for no time at all: expired a second later.
        tls_cert expired localhost DNS:localhost,IP:127.0.0.1 0
        tls_cert other other.example DNS:other.example
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout "$TLS/self.key" -out "$TLS/self.pem" -days 2 -subj /CN=localhost \
            -addext subjectAltName=DNS:localhost,IP:127.0.0.1
    } >"$TLS/openssl.log" 2>&1
    chown -R news:news "$TLS"
    chmod 600 "$TLS"/*.key
    local name port
    for name in good expired other self; do
        port=$(pick_port)
        eval "TLS_PORT_$name=$port"
        {
            cat "$INN/etc/inn.conf"
            printf 'tlscafile: %s\ntlscertfile: %s\ntlskeyfile: %s\n' \
                "$TLS/ca.pem" "$TLS/$name.pem" "$TLS/$name.key"
        } >"$INN/etc/inn-tls-$name.conf"
        chown news:news "$INN/etc/inn-tls-$name.conf"
        setpriv --reuid=news --regid=news --init-groups -- env INNCONF="$INN/etc/inn-tls-$name.conf" \
            "$NEWSBIN/nnrpd" -D -f -4 127.0.0.1 -p "$port" -S >"$INN/log/nnrpd-tls-$name.out" 2>&1 &
        echo "$!" >>"$PIDS"
    done
    for name in good expired other self; do
        eval "port=\$TLS_PORT_$name"
        wait_listen "$port" "$INN/log/nnrpd-tls-$name.out" "$INN/log/news.err"
    done
    # The good reader must greet through TLS with the CA's trust.
    local i out
    for i in $(seq 1 100); do
        out=$(printf 'quit\r\n' | timeout 5 openssl s_client -connect "127.0.0.1:$TLS_PORT_good" \
            -servername localhost -CAfile "$TLS/ca.pem" -verify_return_error -quiet 2>/dev/null || true)
        case $out in 200*) return 0 ;; esac
        sleep 0.1
    done
    echo "peers: no TLS greeting on port $TLS_PORT_good" >&2
    tail -n 20 "$INN/log/nnrpd-tls-good.out" "$INN/log/news.err" >&2 || true
    return 1
}

start_socks() {
    MICRO_PORT=$(pick_port)
    MICRO_AUTH_PORT=$(pick_port)
    DANTE_PORT=$(pick_port)
    DANTE_AUTH_PORT=$(pick_port)
    SOCKS_USER=qlsocks
    SOCKS_PASS=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

    microsocks -i 127.0.0.1 -p "$MICRO_PORT" >"$DIR/microsocks.log" 2>&1 &
    echo "$!" >>"$PIDS"
    microsocks -i 127.0.0.1 -p "$MICRO_AUTH_PORT" -u "$SOCKS_USER" -P "$SOCKS_PASS" \
        >"$DIR/microsocks-auth.log" 2>&1 &
    echo "$!" >>"$PIDS"
    # A proxy named by an IPv6 address, where the machine has ::1.
    SOCKS_MICRO_V6=none
    if has_v6_loopback; then
        MICRO_V6_PORT=$(pick_port)
        microsocks -i ::1 -p "$MICRO_V6_PORT" -u "$SOCKS_USER" -P "$SOCKS_PASS" \
            >"$DIR/microsocks-v6.log" 2>&1 &
        echo "$!" >>"$PIDS"
        SOCKS_MICRO_V6="$SOCKS_USER:$SOCKS_PASS@[::1]:$MICRO_V6_PORT"
    fi

    # The system user dante checks for username authentication.
    DANTE_USER=qlsocks$$
    if ! id "$DANTE_USER" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$DANTE_USER"
        echo "$DANTE_USER" >"$DIR/dante-user"
    fi
    echo "$DANTE_USER:$SOCKS_PASS" | chpasswd

    local method port name
    for name in dante dante-auth; do
        if [ $name = dante ]; then method=none port=$DANTE_PORT; else method=username port=$DANTE_AUTH_PORT; fi
        cat >"$DIR/$name.conf" <<EOF
logoutput: $DIR/$name.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: $method
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }
socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }
EOF
        danted -f "$DIR/$name.conf" >"$DIR/$name.out" 2>&1 &
        echo "$!" >>"$PIDS"
    done
    wait_listen "$MICRO_PORT" "$DIR/microsocks.log"
    wait_listen "$MICRO_AUTH_PORT" "$DIR/microsocks-auth.log"
    [ "$SOCKS_MICRO_V6" = none ] || wait_listen "$MICRO_V6_PORT" "$DIR/microsocks-v6.log"
    wait_listen "$DANTE_PORT" "$DIR/dante.out" "$DIR/dante.log"
    wait_listen "$DANTE_AUTH_PORT" "$DIR/dante-auth.out" "$DIR/dante-auth.log"
}

write_env() {
    cat >"$DIR/peers.env" <<EOF
# Written by tests/support/peers.sh start; see tests/support/README.md.
export QL_REQUIRE_PEERS=1
export QL_PEERS_DIR=$DIR
export QL_INN_SERVER=127.0.0.1:$INN_PORT
export QL_INN_AUTH_SERVER=127.0.0.1:$INN_AUTH_PORT
export QL_INN_V6_SERVER=$INN_V6_SERVER
export QL_INN_USER=$QL_INN_USER
export QL_INN_PASS=$QL_INN_PASS
export QL_INN_CTL=$DIR/bin/ctlinnd
export QL_INN_POST=$DIR/bin/post
export QL_INN_TLS_SERVER=nntps://localhost:$TLS_PORT_good
export QL_INN_TLS_CA=$TLS/ca.pem
export QL_INN_TLS_EXPIRED=nntps://localhost:$TLS_PORT_expired
export QL_INN_TLS_OTHER_HOST=nntps://localhost:$TLS_PORT_other
export QL_INN_TLS_SELF_SIGNED=nntps://localhost:$TLS_PORT_self
export QL_SOCKS_MICRO=127.0.0.1:$MICRO_PORT
export QL_SOCKS_MICRO_AUTH=$SOCKS_USER:$SOCKS_PASS@127.0.0.1:$MICRO_AUTH_PORT
export QL_SOCKS_MICRO_V6=$SOCKS_MICRO_V6
export QL_SOCKS_DANTE=127.0.0.1:$DANTE_PORT
export QL_SOCKS_DANTE_AUTH=$DANTE_USER:$SOCKS_PASS@127.0.0.1:$DANTE_AUTH_PORT
EOF
}

# Is PID alive (and not a zombie)?
alive() {
    local st
    st=$(ps -o stat= -p "$1" 2>/dev/null || true)
    [ -n "$st" ] && [ "${st#Z}" = "$st" ]
}

stop_all() {
    if [ -f "$PIDS" ]; then
        local pid i
        # innd leaves on a shutdown request; SIGTERM alone does not end it here.
        if [ -f "$DIR/innd.pid" ] && alive "$(cat "$DIR/innd.pid")"; then
            timeout 10 "$DIR/bin/ctlinnd" shutdown "tests done" >/dev/null 2>&1 || true
        fi
        # Newest first: the readers before the server they read from.
        for pid in $(tac "$PIDS"); do
            alive "$pid" && kill -TERM "$pid" 2>/dev/null || true
        done
        for pid in $(tac "$PIDS"); do
            for i in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
            alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
        done
        rm -f "$PIDS"
    fi
    if [ -f "$DIR/dante-user" ]; then
        userdel "$(cat "$DIR/dante-user")" 2>/dev/null || true
        rm -f "$DIR/dante-user"
    fi
}

case $cmd in
    start)
        [ "$(id -u)" -eq 0 ] || {
            echo "peers: must run as root" >&2
            exit 1
        }
        trap 'stop_all' ERR
        start_inn
        start_tls
        start_socks
        write_env
        trap - ERR
        say "INN on $INN_PORT (password reader on $INN_AUTH_PORT, TLS readers on $TLS_PORT_good/$TLS_PORT_expired/$TLS_PORT_other/$TLS_PORT_self), microsocks on $MICRO_PORT/$MICRO_AUTH_PORT, dante on $DANTE_PORT/$DANTE_AUTH_PORT"
        ;;
    stop)
        stop_all
        ;;
    *)
        echo "usage: $0 start|stop DIR" >&2
        exit 2
        ;;
esac
