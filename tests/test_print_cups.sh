#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program against a print server of its own: a private cupsd in a
# temporary folder, listening only on a Unix socket there, with two queues of
# the CUPS-PDF driver and backend: "SnipPDF", the default printer, and
# "SnipRefuse", which refuses every job (cupsreject). A test makes SnipRefuse
# the default (lpadmin -d) to see what a refused job does, and changes the
# server's settings with cupsctl to see what a document that does not arrive
# in full does.
#
#   test_print_cups.sh TEST_PROGRAM [ARGUMENTS...]
#
# The program runs with CUPS_SERVER set to that socket and with a home and a
# client configuration folder of its own, so that nothing of this machine's
# printing setup (its cupsd, /etc/cups, ~/.cups, LPDEST, PRINTER) takes part.
# SNIPWARD_CUPS_DIR names the temporary folder; the jobs the queue receives
# stay in its spool/ folder (d00001-001 for the first job).
#
# The queue holds every job it receives (job-hold-until-default=indefinite):
# the job is spooled as CUPS received it, and neither the filters nor the
# CUPS-PDF backend ever run, since that backend writes its PDF files and
# logs into the machine's own folders (~/PDF, /var/spool/cups-pdf,
# /var/log/cups) whatever a private server says.
#
# Every step is bounded in time: the program gets 90 seconds, cupsd ten to
# come up and five to go down again.
#
# Exits with the program's exit code (124 when it ran out of time), or 77
# (skipped) when cupsd or the CUPS-PDF driver is not installed, when cupsd
# cannot be started here, or when it cannot run the CUPS-PDF backend, which
# takes a cupsd started as root.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 TEST_PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

skip() {
    echo "SKIP: $*"
    exit 77
}
missing() { skip "$* is not installed (scripts/deps.sh test installs it)"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

PATH="$PATH:/usr/sbin:/sbin"
cupsd=$(command -v cupsd) || missing "cupsd (cups-daemon)"
lpadmin=$(command -v lpadmin) || missing "lpadmin (cups-client)"
command -v lpstat >/dev/null || missing "lpstat (cups-client)"
cupsreject=$(command -v cupsreject) || missing "cupsreject (cups-client)"
command -v cupsctl >/dev/null || missing "cupsctl (cups-client)"
command -v pdftotext >/dev/null || missing "pdftotext (poppler-utils)"
ppd=""
for f in /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd \
         /usr/share/cups/model/CUPS-PDF_opt.ppd /usr/share/cups/model/CUPS-PDF.ppd; do
    if [ -r "$f" ]; then
        ppd=$f
        break
    fi
done
[ -n "$ppd" ] || missing "the CUPS-PDF driver (printer-driver-cups-pdf)"
serverbin=""
for d in /usr/lib/cups /usr/libexec/cups /usr/local/lib/cups; do
    if [ -e "$d/backend/cups-pdf" ]; then
        serverbin=$d
        break
    fi
done
[ -n "$serverbin" ] || missing "the CUPS-PDF backend (printer-driver-cups-pdf)"
# It is for root alone (mode 0700): a cupsd started by anyone else cannot
# run it and refuses its queue.
[ -x "$serverbin/backend/cups-pdf" ] || skip "the CUPS-PDF backend needs a cupsd started as root"

# A Unix socket's path must fit in about a hundred bytes.
base=${TMPDIR:-/tmp}
[ ${#base} -le 60 ] || base=/tmp
tmp=$(mktemp -d "$base/snipcups.XXXXXX")
sock=$tmp/cups.sock
cupsd_pid=""

cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill -TERM "$cupsd_pid" 2>/dev/null || true
        n=0
        while kill -0 "$cupsd_pid" 2>/dev/null && [ $n -lt 50 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        kill -KILL "$cupsd_pid" 2>/dev/null || true
        wait "$cupsd_pid" 2>/dev/null || true
    fi
    rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mkdir -p "$tmp/root" "$tmp/spool/tmp" "$tmp/cache" "$tmp/state" "$tmp/log" \
         "$tmp/home" "$tmp/client"

if [ "$(id -u)" = 0 ]; then
    # cupsd gives up root for its helpers; the group lp owns its folders.
    owner="User lp
Group lp
SystemGroup root"
else
    owner="SystemGroup $(id -gn)"
fi

cat >"$tmp/root/cups-files.conf" <<EOF
ServerRoot $tmp/root
ServerBin $serverbin
RequestRoot $tmp/spool
TempDir $tmp/spool/tmp
CacheDir $tmp/cache
StateDir $tmp/state
AccessLog $tmp/log/access_log
ErrorLog $tmp/log/error_log
PageLog $tmp/log/page_log
Printcap $tmp/printcap
$owner
EOF

cat >"$tmp/root/cupsd.conf" <<EOF
Listen $sock
LogLevel info
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
PreserveJobFiles Yes
PreserveJobHistory Yes
MaxJobs 0
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF

show_log() {
    if [ -s "$tmp/log/error_log" ]; then
        echo "-- cupsd error_log:"
        tail -n 40 "$tmp/log/error_log"
    fi
    if [ -s "$tmp/cupsd.out" ]; then
        echo "-- cupsd output:"
        tail -n 20 "$tmp/cupsd.out"
    fi
}

# A configuration it rejects is this script's fault, not the machine's.
if ! "$cupsd" -t -c "$tmp/root/cupsd.conf" -s "$tmp/root/cups-files.conf" >"$tmp/cupsd.out" 2>&1; then
    cat "$tmp/cupsd.out" >&2
    fail "cupsd rejects the configuration"
fi

# Off the system's message bus: this server announces nothing.
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/no-bus \
    "$cupsd" -f -c "$tmp/root/cupsd.conf" -s "$tmp/root/cups-files.conf" >"$tmp/cupsd.out" 2>&1 &
cupsd_pid=$!

# Up to ten seconds for the scheduler to answer on its socket.
n=0
until [ -S "$sock" ] && timeout 5 lpstat -h "$sock" -r 2>/dev/null | grep -q "is running"; do
    if ! kill -0 "$cupsd_pid" 2>/dev/null; then
        show_log
        cupsd_pid=""
        skip "cupsd could not be started here"
    fi
    n=$((n + 1))
    if [ $n -gt 100 ]; then
        show_log
        skip "cupsd did not answer on $sock within ten seconds"
    fi
    sleep 0.1
done

# The queue: the CUPS-PDF driver and backend, holding what it receives.
if ! timeout 30 "$lpadmin" -h "$sock" -p SnipPDF -E -v cups-pdf:/ -P "$ppd" \
        -o job-hold-until-default=indefinite 2>"$tmp/lpadmin.err"; then
    cat "$tmp/lpadmin.err" >&2
    show_log
    fail "lpadmin could not add the SnipPDF queue"
fi
timeout 30 "$lpadmin" -h "$sock" -d SnipPDF || { show_log; fail "lpadmin could not make SnipPDF the default"; }

# The queue that refuses every job it is sent.
if ! timeout 30 "$lpadmin" -h "$sock" -p SnipRefuse -E -v cups-pdf:/ -P "$ppd" \
        -o job-hold-until-default=indefinite 2>"$tmp/lpadmin.err"; then
    cat "$tmp/lpadmin.err" >&2
    show_log
    fail "lpadmin could not add the SnipRefuse queue"
fi
timeout 30 "$cupsreject" -h "$sock" -r "refuses jobs for the test" SnipRefuse \
    || { show_log; fail "cupsreject could not make SnipRefuse refuse jobs"; }

rc=0
env -u LPDEST -u PRINTER \
    CUPS_SERVER="$sock" CUPS_SERVERROOT="$tmp/client" HOME="$tmp/home" SNIPWARD_CUPS_DIR="$tmp" \
    timeout -k 5 90 "$@" || rc=$?
if [ $rc -ne 0 ]; then
    echo "-- jobs:"
    timeout 10 lpstat -h "$sock" -W all -o || true
    show_log
fi
exit $rc
