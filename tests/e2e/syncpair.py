# SPDX-License-Identifier: GPL-3.0-or-later
"""Two Syncthing nodes on this machine that share one folder, for the
end-to-end runs of a library kept on several machines.

    with SyncPair(folder_a, folder_b) as pair:
        pair.wait_in_sync()
        pair.pause()    # the link goes down: each node works alone
        pair.resume()

Each node gets a home of its own (`syncthing generate --home`), a config
that knows the other node's device id (node a also its address: a calls
b), listens on 127.0.0.1 only, and has discovery, relays, NAT traversal, usage reporting, crash
reporting and upgrades off; the folder is rescanned every second and
watched, and a lost connection is retried every second. The nodes' REST
APIs (with the generated API keys) tell when both are connected and in
sync, and pause and resume the link. Both nodes are shut down and their
homes removed on leaving the `with` block, whatever happened in it.
Needs Debian's syncthing (scripts/deps.sh test)."""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from libraryfile import end_process, file_tail  # noqa: E402

FOLDER_ID = "snipwarden"
WAIT = 30.0  # seconds: the longest wait for the nodes to connect or to sync


class SyncError(Exception):
    pass


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def set_text(parent, tag, value):
    element = parent.find(tag)
    if element is None:
        element = ET.SubElement(parent, tag)
    element.text = str(value)


def end_with_parent():
    """In the node's process before it runs: the node gets SIGTERM when the
    test that started it ends, however it ends (kill -9 included)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Node:
    """One Syncthing instance: its home, its ports, its process."""

    def __init__(self, root, name, folder):
        self.name = name
        self.folder = os.path.abspath(folder)
        self.home = os.path.join(root, name)
        self.log_path = os.path.join(root, name + ".log")
        self.gui_port = free_port()
        self.sync_port = free_port()
        self.process = None
        env = self.environment()
        out = subprocess.run(["syncthing", "generate", "--home=" + self.home, "--no-default-folder",
                              "--skip-port-probing"], env=env, capture_output=True, text=True, timeout=WAIT)
        if out.returncode != 0:
            raise SyncError("syncthing generate failed for %s: %s" % (name, out.stderr.strip()))
        self.config_path = os.path.join(self.home, "config.xml")
        config = ET.parse(self.config_path).getroot()
        self.device_id = config.find("device").get("id")
        self.api_key = config.find("gui/apikey").text

    def environment(self):
        env = dict(os.environ)
        # Its own home for anything it keeps outside --home, no restarts,
        # no upgrades, no browser.
        env.update({"HOME": self.home, "STNORESTART": "1", "STNOUPGRADE": "1", "STNODEFAULTFOLDER": "1",
                    "STMONITORED": "", "XDG_CONFIG_HOME": os.path.join(self.home, "xdg")})
        return env

    def configure(self, other, dials):
        """This node on 127.0.0.1 alone, with the other as its only peer and
        the folder shared with it. Only a node that dials knows the other's
        address: two nodes that call each other at the same moment may
        leave one call waiting some 20 s for a greeting that never comes."""
        tree = ET.parse(self.config_path)
        config = tree.getroot()
        set_text(config, "gui/address", "127.0.0.1:%d" % self.gui_port)
        options = config.find("options")
        for tag, value in (("listenAddress", "tcp://127.0.0.1:%d" % self.sync_port),
                           ("globalAnnounceEnabled", "false"), ("localAnnounceEnabled", "false"),
                           ("relaysEnabled", "false"), ("natEnabled", "false"),
                           ("urAccepted", "-1"), ("urSeen", "3"), ("autoUpgradeIntervalH", "0"),
                           ("crashReportingEnabled", "false"), ("startBrowser", "false"),
                           ("reconnectionIntervalS", "1"), ("stunKeepaliveStartS", "0"),
                           ("announceLANAddresses", "false"), ("progressUpdateIntervalS", "1")):
            set_text(options, tag, value)
        # Only one listen address: the default one listens on every interface.
        for extra in options.findall("listenAddress")[1:]:
            options.remove(extra)
        for announce in options.findall("globalAnnounceServer"):
            announce.text = ""
        peer = ET.SubElement(config, "device", {"id": other.device_id, "name": other.name,
                                                "compression": "metadata", "introducer": "false"})
        # "dynamic" without discovery: no address, the other node calls.
        set_text(peer, "address", "tcp://127.0.0.1:%d" % other.sync_port if dials else "dynamic")
        set_text(peer, "paused", "false")
        folder = ET.Element("folder", {"id": FOLDER_ID, "label": FOLDER_ID, "path": self.folder,
                                       "type": "sendreceive", "rescanIntervalS": "1", "fsWatcherEnabled": "true",
                                       "fsWatcherDelayS": "1", "ignorePerms": "false", "autoNormalize": "true"})
        for device in (self.device_id, other.device_id):
            ET.SubElement(folder, "device", {"id": device, "introducedBy": ""})
        set_text(folder, "filesystemType", "basic")
        # Two saves made while apart: the loser is kept as a conflict copy
        # (an element left out of a hand-made folder counts as 0: none kept).
        set_text(folder, "maxConflicts", 10)
        # A test machine's disk may be nearly full: no minimum free space.
        ET.SubElement(folder, "minDiskFree", {"unit": "%"}).text = "0"
        config.insert(0, folder)
        tree.write(self.config_path)
        os.makedirs(os.path.join(self.folder, ".stfolder"), exist_ok=True)

    def start(self):
        log = open(self.log_path, "a")
        self.process = subprocess.Popen(["syncthing", "serve", "--home=" + self.home, "--no-browser",
                                         "--no-restart", "--no-upgrade", "--logflags=3"],
                                        env=self.environment(), stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, preexec_fn=end_with_parent)
        log.close()

    def rest(self, method, path, timeout=5.0):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.gui_port, path), method=method,
                                         headers={"X-API-Key": self.api_key})
        with urllib.request.urlopen(request, timeout=timeout) as response:
            body = response.read()
        return json.loads(body) if body else None

    def ask(self, path):
        """The REST API's answer, or None while it does not answer yet."""
        try:
            return self.rest("GET", path)
        except (urllib.error.URLError, ConnectionError, socket.timeout, json.JSONDecodeError):
            return None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is None:
            return
        if self.running():
            try:
                self.rest("POST", "/rest/system/shutdown")
                self.process.wait(timeout=10)
            except (urllib.error.URLError, ConnectionError, socket.timeout, subprocess.TimeoutExpired):
                pass
        end_process(self.process)

    def log_tail(self, lines=30):
        return file_tail(self.log_path, lines)


class SyncPair:
    """Nodes a and b, sharing folder_a (on a) with folder_b (on b)."""

    def __init__(self, folder_a, folder_b):
        self.root = tempfile.mkdtemp(prefix="snipward-syncpair-")
        self.a = self.b = None
        try:
            self.a = Node(self.root, "node-a", folder_a)
            self.b = Node(self.root, "node-b", folder_b)
            self.a.configure(self.b, dials=True)
            self.b.configure(self.a, dials=False)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        # A test ended by SIGTERM (a timeout) still leaves through __exit__.
        self.old_term = signal.getsignal(signal.SIGTERM)
        if self.old_term == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            # b first, and a once b listens, so that a's first call finds
            # b there (a failed call is tried again only seconds later).
            self.b.start()
            self.poll(lambda: self.b.ask("/rest/system/ping") is not None, "node b answers", nodes=(self.b,))
            self.a.start()
            self.wait_connected()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if getattr(self, "old_term", None) is not None:
            signal.signal(signal.SIGTERM, self.old_term)
            self.old_term = None
        for node in (self.a, self.b):
            if node is not None:
                node.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def nodes(self):
        return (self.a, self.b)

    def poll(self, condition, what, timeout=WAIT, nodes=None):
        """Asks condition() until it holds; a node that ended, or a wait
        longer than timeout, fails with the nodes' logs."""
        deadline = time.monotonic() + timeout
        while True:
            for node in nodes or self.nodes():
                if not node.running():
                    raise SyncError("%s ended while waiting until %s:\n%s" % (node.name, what, node.log_tail()))
            if condition():
                return
            if time.monotonic() > deadline:
                raise SyncError("not %s within %.0f s:\n%s\n%s" % (what, timeout, self.a.log_tail(),
                                                                    self.b.log_tail()))
            time.sleep(0.1)

    def connected(self):
        for node, other in ((self.a, self.b), (self.b, self.a)):
            answer = node.ask("/rest/system/connections")
            if not answer or not answer.get("connections", {}).get(other.device_id, {}).get("connected"):
                return False
        return True

    def wait_connected(self, timeout=WAIT):
        self.poll(self.connected, "both nodes are connected", timeout)

    def in_sync(self):
        """Both nodes idle, with nothing to fetch, each holding all the
        other has, and both seeing the same global state."""
        states = []
        for node, other in ((self.a, self.b), (self.b, self.a)):
            status = node.ask("/rest/db/status?folder=" + FOLDER_ID)
            completion = node.ask("/rest/db/completion?folder=%s&device=%s" % (FOLDER_ID, other.device_id))
            if not status or not completion:
                return False
            if status.get("state") != "idle" or status.get("needTotalItems", 1) != 0:
                return False
            if completion.get("completion") != 100 or completion.get("needItems", 1) != 0:
                return False
            states.append((status.get("globalFiles"), status.get("globalBytes"), status.get("globalDeleted"),
                           status.get("inSyncFiles"), status.get("version")))
        (files_a, bytes_a, deleted_a, insync_a, _), (files_b, bytes_b, deleted_b, insync_b, _) = states
        return (files_a, bytes_a, deleted_a) == (files_b, bytes_b, deleted_b) and insync_a == insync_b == files_a

    def wait_in_sync(self, timeout=WAIT):
        """Rescans both folders now, then waits until the nodes agree."""
        for node in self.nodes():
            node.rest("POST", "/rest/db/scan?folder=" + FOLDER_ID)
        self.poll(self.in_sync, "both nodes are in sync", timeout)

    def pause(self):
        """The link between the nodes goes down: each goes on alone. Node a,
        the one that calls, pauses b: it closes the connection and calls no
        more. (Pausing on both sides would make the first call after
        resume() wait some 20 s for the greeting of a node still paused.)"""
        self.a.rest("POST", "/rest/system/pause?device=" + self.b.device_id)
        self.poll(lambda: not self.any_connected(), "both nodes are apart")

    def any_connected(self):
        for node, other in ((self.a, self.b), (self.b, self.a)):
            answer = node.ask("/rest/system/connections")
            if answer is None or answer.get("connections", {}).get(other.device_id, {}).get("connected"):
                return True
        return False

    def resume(self):
        """The link comes back; returns once both nodes are connected."""
        self.a.rest("POST", "/rest/system/resume?device=" + self.b.device_id)
        self.wait_connected()
