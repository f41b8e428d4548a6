#!/usr/bin/env bash
# Crash check: a group of multipart yEnc and uuencoded posts on the real INN
# is harvested by qlharvest while it is killed with SIGKILL at random moments
# (QL_CRASH_KILLS, default 20, within about two minutes), each time run again;
# a last run goes to its end. Then every post must be decoded exact, no file
# may lie under a final name with wrong contents, no part file may be outside
# the parts index and no index record without its file, no new index of a
# killed run may be left, "groups" must read whole (no "groups.bad"), and
# "decodes" must list each file once.
# QL_CRASH_CONNECTIONS (default 1) connections to the server.
# $1: the test build directory (qlharvest beneath it). Uses the peers of
# scripts/test.sh (peers.env in the environment), or starts its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/test}
BUILD=$(cd "$BUILD" && pwd)
QLHARVEST=$BUILD/apps/qlharvest/qlharvest
KILLS=${QL_CRASH_KILLS:-20}
CONNECTIONS=${QL_CRASH_CONNECTIONS:-1}
[ -x "$QLHARVEST" ] || {
    echo "crash-harvest: $QLHARVEST is not built" >&2
    exit 1
}

WORK=$(mktemp -d /tmp/ql-crash.XXXXXX)
chmod 755 "$WORK"
OWN_PEERS=
# The check's own status stays the script's: the trap ends with true.
cleanup() {
    if [ -n "$OWN_PEERS" ]; then
        "$ROOT/tests/support/peers.sh" stop "$OWN_PEERS" >/dev/null 2>&1 || true
        rm -rf "$OWN_PEERS"
    fi
    # QL_CRASH_KEEP=1 keeps the work directory for a look after a failure.
    if [ -n "${QL_CRASH_KEEP:-}" ]; then
        echo "crash-harvest: work directory $WORK" >&2
    else
        rm -rf "$WORK"
    fi
    true
}
trap cleanup EXIT
if [ -z "${QL_INN_SERVER:-}" ]; then
    OWN_PEERS=$(mktemp -d /tmp/ql-crash-peers.XXXXXX)
    chmod 755 "$OWN_PEERS"
    "$ROOT/tests/support/peers.sh" start "$OWN_PEERS" >/dev/null
    set -a
    # shellcheck disable=SC1091
    source "$OWN_PEERS/peers.env"
    set +a
fi

QLHARVEST=$QLHARVEST KILLS=$KILLS WORK=$WORK CONNECTIONS=$CONNECTIONS python3 - <<'PY'
import email.utils, os, random, re, signal, subprocess, sys, time

work, qlharvest, kills = os.environ["WORK"], os.environ["QLHARVEST"], int(os.environ["KILLS"])
server, ctl, post = os.environ["QL_INN_SERVER"], os.environ["QL_INN_CTL"], os.environ["QL_INN_POST"]
group = "alt.binaries.ql.crash%d" % os.getpid()
rng = random.Random(int(os.environ.get("QL_CRASH_SEED", str(int(time.time())))))
deadline = time.monotonic() + 120

def fail(message):
    print("crash-harvest: " + message, file=sys.stderr)
    log = os.path.join(work, "run", "log")
    if os.path.exists(log):
        print("--- end of the activity log ---", file=sys.stderr)
        with open(log, errors="replace") as f:
            print("".join(f.readlines()[-40:]), file=sys.stderr)
    sys.exit(1)

subprocess.run([ctl, "newgroup", group], check=True, stdout=subprocess.DEVNULL)
src, posts = os.path.join(work, "src"), os.path.join(work, "posts")
os.makedirs(src)
os.makedirs(posts)
originals = {}
articles = []
def article(subject, body, serial=[0]):
    serial[0] += 1
    lines = body.count(b"\n")
    head = ("Path: ql-crash!not-for-mail\nFrom: poster@example.com\nNewsgroups: %s\n"
            "Subject: %s\nMessage-ID: <crash.%d.%d@ql.test>\nDate: %s\nLines: %d\n\n"
            % (group, subject, os.getpid(), serial[0], email.utils.formatdate(), lines)).encode()
    path = os.path.join(posts, "a%03d" % serial[0])
    with open(path, "wb") as f:
        f.write(head + body)
    articles.append(path)

def encode(name, size, args):
    data = os.urandom(size)
    originals[name] = data
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    subprocess.run(["uuenview"] + args + ["-od", src, name], cwd=src, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# Multipart yEnc posts (uuenview), multipart uuencoded posts and single uuencoded files.
for i in range(6):
    name = "y%d.bin" % i
    encode(name, rng.randint(1500, 4000) * 1024, ["-y", "-6000"])
    parts = sorted(p for p in os.listdir(src) if re.fullmatch(r"y%d\.\d{3}" % i, p))
    for n, p in enumerate(parts, 1):
        with open(os.path.join(src, p), "rb") as f:
            article('Crash - "%s" yEnc (%d/%d)' % (name, n, len(parts)), f.read())
# uuencode's output cut into articles of 3000 lines, as split(1) would.
for i in range(4):
    name = "u%d.bin" % i
    data = os.urandom(rng.randint(300, 700) * 1024)
    originals[name] = data
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    lines = subprocess.run(["uuencode", name, name], cwd=src, check=True,
                           stdout=subprocess.PIPE).stdout.splitlines(keepends=True)
    parts = [b"".join(lines[k:k + 3000]) for k in range(0, len(lines), 3000)]
    for n, body in enumerate(parts, 1):
        article("Crash - %s (%d/%d)" % (name, n, len(parts)), body)
for i in range(16):
    name = "s%d.gif" % i
    data = os.urandom(rng.randint(20, 120) * 1024)
    originals[name] = data
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    body = subprocess.run(["uuencode", name, name], cwd=src, check=True,
                          stdout=subprocess.PIPE).stdout
    article("single %s" % name, body)
rng.shuffle(articles)
subprocess.run([post] + articles, check=True)

run = os.path.join(work, "run")
count = int(os.environ["CONNECTIONS"])
connections = "    Connections=%d\n" % count if count != 1 else ""
os.makedirs(os.path.join(run, "out"))
with open(os.path.join(run, "groups"), "w") as f:
    f.write("Config\n    OutputDir=%s/out\n    PartsDir=%s/\n    LogFile=%s/log\n"
            "    LoggingEnabled=1\n    MultipartEnabled=1\n    MaxPartLines=0\n"
            "    MaxNumParts=100\n    BandwidthLimit=40000000\n    NumServers=1\n\n"
            "Server\n    Name=%s\n%s    NumGroups=1\n    Group=%s,0,0k,Expanded,Include\n"
            % (run, run, run, server, connections, group))

def harvest():
    return subprocess.Popen([qlharvest], cwd=run, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)

# Half the kills land at a random moment of a run, half right after the
# activity log says that a post was joined or a file is being decoded (the
# moments before a file is in place), a few milliseconds later.
logfile = os.path.join(run, "log")
triggers = ("   Found all parts", "Decoding... ", "   Processing\n")

def wait_for_trigger(p, limit):
    offset = os.path.getsize(logfile) if os.path.exists(logfile) else 0
    end = time.monotonic() + limit
    skip = rng.randint(0, 3)  # not always the first such moment of the run
    while p.poll() is None and time.monotonic() < end:
        if os.path.exists(logfile) and os.path.getsize(logfile) > offset:
            with open(logfile, "rb") as f:
                f.seek(offset)
                text = f.read()
            last = text.rfind(b"\n")
            if last >= 0:
                offset += last + 1
                hits = sum(text[:last + 1].count(t.encode()) for t in triggers)
                if hits > skip:
                    time.sleep(rng.uniform(0, 0.004))
                    return
                skip -= hits
        time.sleep(0.0005)

# A run that ended by itself has harvested everything: the group's number is
# set back (as a user may), so that the next runs fetch it all again (as
# reposts, and the posts joined again) and the kills keep landing in work.
def set_back():
    path = os.path.join(run, "groups")
    with open(path) as f:
        text = f.read()
    text = re.sub(r"(\n    Group=%s,)-?\d+," % re.escape(group), r"\g<1>0,", text)
    with open(path + ".new", "w") as f:
        f.write(text)
    os.chmod(path + ".new", 0o600)
    os.rename(path + ".new", path)

start = time.monotonic()
killed = 0
window = 1.5
attempt = 0
while killed < kills and time.monotonic() < deadline - 30:
    p = harvest()
    t0 = time.monotonic()
    attempt += 1
    if attempt % 2 == 0:
        time.sleep(rng.uniform(0.02, window))
    else:
        wait_for_trigger(p, 5)
    if p.poll() is None:
        p.send_signal(signal.SIGKILL)
        p.wait()
        killed += 1
    else:
        p.wait()
        if attempt % 2 == 0:
            window = max(0.2, (time.monotonic() - t0) * 0.9)  # it finished: kill sooner
        set_back()
    err = p.stderr.read().decode(errors="replace")
    if "Warning:" in err:
        fail("a rerun found a damaged configuration file:\n" + err)
if killed < 15:
    fail("only %d kills landed in the time allowed" % killed)

# The last runs go to their end.
for attempt in range(3):
    p = harvest()
    try:
        rc = p.wait(timeout=max(10, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        p.kill()
        fail("the last run did not end in time")
    err = p.stderr.read().decode(errors="replace")
    if rc != 0 or "Warning:" in err:
        fail("the last run ended with status %d:\n%s" % (rc, err))

out = os.path.join(run, "out", group)
problems = []
for name, data in originals.items():
    path = os.path.join(out, name)
    if not os.path.exists(path):
        problems.append("%s: not decoded" % name)
        continue
    with open(path, "rb") as f:
        if f.read() != data:
            problems.append("%s: wrong contents" % name)
for entry in sorted(os.listdir(out)) if os.path.isdir(out) else []:
    base = re.sub(r"\(\d{3,}\)(?=\.[^.]*$|$)", "", entry)
    if entry.startswith("."):
        problems.append("%s: a temporary file left behind" % entry)
    elif base not in originals:
        problems.append("%s: a file that was never posted" % entry)
    else:
        with open(os.path.join(out, entry), "rb") as f:
            if f.read() != originals[base]:
                problems.append("%s: wrong contents under a final name" % entry)
parts = os.path.join(run, "parts")
listed = []
if os.path.exists(os.path.join(parts, "index")):
    with open(os.path.join(parts, "index"), errors="replace") as f:
        lines = f.read().split("\n")
    for first in lines[0::2]:
        m = re.match(r"\d+ -?\d+ -?\d+ x(\S+)$", first)
        if m:
            listed.append(m.group(1))
        elif first:
            problems.append("parts index: a malformed record line %r" % first)
for name in listed:
    if not os.path.exists(os.path.join(parts, name)):
        problems.append("parts index: record of %s without its file" % name)
for entry in os.listdir(parts) if os.path.isdir(parts) else []:
    if entry.isdigit() and entry not in listed:
        problems.append("parts: %s is not in the index" % entry)
    elif entry.startswith("index") and entry != "index":
        problems.append("parts: %s, a new index of a killed run, is left" % entry)
if os.path.exists(os.path.join(run, "groups.bad")):
    problems.append("groups.bad exists: a run found groups damaged")
with open(os.path.join(run, "groups")) as f:
    groups = f.read()
if not groups.startswith("#\n# Abandon all hope") or "\nServer\n" not in groups or \
        not re.search(r"\n    Group=%s,\d+,0k,Expanded,Include\n$" % re.escape(group), groups):
    problems.append("groups does not read whole:\n" + groups)
with open(os.path.join(run, "decodes"), errors="replace") as f:
    names = [line.split(" ", 2)[2] for line in f.read().splitlines() if line.count(" ") >= 2]
for name in originals:
    if names.count(name) != 1:
        problems.append("decodes lists %s %d times" % (name, names.count(name)))
for name in names:
    if name not in originals:
        problems.append("decodes lists %s, never posted" % name)
if problems:
    fail("\n".join(problems))
print("crash-harvest: %d kills in %.0f s; %d files (%d posts in %d articles) exact"
      % (killed, time.monotonic() - start, len(originals), len(originals), len(articles)))
PY
