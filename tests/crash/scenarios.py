"""The ways a purchase reaches the disk, each as a scenario: what is set up
before (untraced), the steps whose calls are recorded, what the next start
is, and what was bought by whom (for the judge)."""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

from callers import PtyCaller, TelnetCaller, Gone, buy, decline_receipt

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VENDORIA_BUILD_DIR", os.path.join(SRC, "build", "default"))
HARBEX = os.path.join(BUILD, "harbex", "harbex")
ORDMEND = os.path.join(BUILD, "ordmend", "ordmend")
DOOR = os.path.join(BUILD, "door", "libvndra.so")

# The keys of a whole purchase of item 1 (level 50, 90 days) typed ahead,
# receipt declined: for the ways in that read a pipe.
def keys(first="JOHN"):
    return ("\r\r1cy1\rpn" + first + "\rSMITH\r12 MAIN ST\rSPRINGFIELD\rIL\r62701\r"
            "2175550100\r1001\r011000015\r987654321\rxdIL1234567\ry\rn\r\r\r\r")


def run(argv, seconds=60, input=None, env=None, cwd=None):
    try:
        return subprocess.run(argv, input=input, capture_output=True, timeout=seconds,
                              env=env, cwd=cwd)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(argv, -1, e.stdout or b"", e.stderr or b"")


def run_typed(argv, typed, seconds=30):
    """Runs `argv` with `typed` as the caller's keys on its standard input,
    which stays open (the caller stays on the line) until the program
    ends or `seconds` pass."""
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out = {}

    def drain(name, f):
        out[name] = f.read()
    readers = [threading.Thread(target=drain, args=(n, f), daemon=True)
               for n, f in (("out", p.stdout), ("err", p.stderr))]
    for t in readers:
        t.start()
    try:
        p.stdin.write(typed)
        p.stdin.flush()
    except OSError:
        pass
    try:
        p.wait(seconds)
    except subprocess.TimeoutExpired:
        pass
    try:
        p.stdin.close()
    except OSError:
        pass
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    for t in readers:
        t.join(5)
    return subprocess.CompletedProcess(argv, p.returncode, out.get("out", b""),
                                       out.get("err", b""))


def install_store(store):
    r = run([HARBEX, "store", "install", store, "--from", os.path.join(SRC, "demo", "store.txt"),
             "--door", DOOR, "--display", os.path.join(SRC, "demo", "display")])
    if r.returncode != 0:
        raise RuntimeError("store install: " + r.stderr.decode())


def door_sys_lines(name="Bo Caller", level=30):
    lines = ["COM0:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", name,
             "Springfield, IL", "217 555-0100", "217 555-0101", "SECRET", str(level), "12",
             "12/01/26", "2700", "45", "NG", "24", "N", "1,2,3", "1", "00/00/00", "12", "Z",
             "5", "10", "0", "9999"]
    lines += ["extra %d" % i for i in range(32, 53)]
    lines[35] = ""
    return lines


def dorinfo_lines(first="Dora", last="Caller", level=30):
    # Board, sysop first and last, port, baud, network, caller's first and
    # last name, city, emulation (0: plain), level, minutes.
    return ["Example BBS", "Sam", "Sysop", "COM0", "38400 BAUD,N,8,1", "0", first, last,
            "Springfield, IL", "0", str(level), "45"]


class Scenario:
    """`steps`: (label, function(root, prefix)) run in turn, `prefix` the
    strace command (or []) to run the step's program under. `buyers`: the
    text that names each buyer in its order and message, with the user
    whose upgrade it bought."""
    name = ""
    kind = "purchase"
    by_hand = False
    receipts = False
    torn = None   # bytes of a torn record the store must keep
    # What the caller is shown once the purchase is done: from then on it
    # must be whole in every state.
    thanks = b"Thank you for using Paywell Express"
    db = "store/harbex.db"

    def __init__(self):
        self.buyers = [("JOHN SMITH", "Bo Caller")]

    def setup(self, root):
        os.makedirs(os.path.join(root, "node"), exist_ok=True)
        install_store(os.path.join(root, "store"))

    def db_args(self, root):
        return ["--db", os.path.join(root, self.db)]

    def next_start(self, root):
        """The next start that opens the store, which recovers what a
        crash left."""
        return run([HARBEX, "users", os.path.join(root, "store")] + self.db_args(root))


class DoorSys(Scenario):
    name = "door-doorsys"

    def setup(self, root):
        super().setup(root)
        with open(os.path.join(root, "node", "DOOR.SYS"), "w") as f:
            f.write("\r\n".join(door_sys_lines()) + "\r\n")

    def steps(self):
        return [("harbex door", self.visit)]

    def visit(self, root, prefix):
        return run_typed(prefix + [HARBEX, "door", os.path.join(root, "store"),
                                   os.path.join(root, "node", "DOOR.SYS")], keys().encode())


class DorInfo(Scenario):
    name = "door-dorinfo"
    by_hand = True

    def __init__(self):
        self.buyers = [("JOHN SMITH", "Dora Caller")]

    def setup(self, root):
        Scenario.setup(self, root)
        with open(os.path.join(root, "node", "DORINFO1.DEF"), "w") as f:
            f.write("\r\n".join(dorinfo_lines()) + "\r\n")

    def steps(self):
        return [("harbex door", self.visit)]

    def visit(self, root, prefix):
        return run_typed(prefix + [HARBEX, "door", os.path.join(root, "store"),
                                   os.path.join(root, "node", "DORINFO1.DEF")], keys().encode())


class Local(Scenario):
    name = "local"

    def __init__(self):
        self.buyers = [("JOHN SMITH", "Ann Caller")]

    def steps(self):
        return [("harbex local", self.visit)]

    def visit(self, root, prefix):
        return run_typed(prefix + [HARBEX, "local", os.path.join(root, "store"), "--plain",
                                   "--user", "Ann Caller"], keys().encode())


class TornTail(Local):
    """A local purchase after an earlier one whose append was cut short:
    the orders file ends in 200 bytes of a record."""
    name = "local-torn-tail"

    def __init__(self):
        self.buyers = [("EVE SMITH", "Eve Caller"), ("JOHN SMITH", "Ann Caller")]

    def setup(self, root):
        Local.setup(self, root)
        store = os.path.join(root, "store")
        run([HARBEX, "local", store, "--plain", "--user", "Eve Caller"],
            input=keys("EVE").encode())
        path = os.path.join(store, "VNDRAU.DAT")
        with open(path, "rb") as f:
            record = f.read()
        self.torn = b"TORN" + record[4:200]
        with open(path, "ab") as f:
            f.write(self.torn)


class Zmodem(DoorSys):
    """The door's receipt sent by Zmodem to lrzsz's rz on the caller's
    side, the door on pipes."""
    name = "door-zmodem"
    receipts = True

    def visit(self, root, prefix):
        caller_dir = os.path.join(os.path.dirname(root), os.path.basename(root) + "-caller")
        shutil.rmtree(caller_dir, ignore_errors=True)
        os.makedirs(caller_dir)
        p = subprocess.Popen(prefix + [HARBEX, "door", os.path.join(root, "store"),
                                       os.path.join(root, "node", "DOOR.SYS")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        c = PipeCaller(p)
        try:
            buy(c)
            c.expect("Press Enter")
            c.send("\r")
            c.expect("Download a Receipt? (Y/n)")
            c.send("y")
            c.expect("Enter your choice : ")
            c.send("z")
            c.expect("Press Enter when ready for the Download!!!")
            c.send("\r")
            c.expect("Press Control-X to abort Transfer")
            c.receive(["rz"], caller_dir)
            c.expect("Receipt Sent!!!")
            c.send("\r")
            c.expect("Thank you for visiting")
            c.send("\r")
        except Gone:
            pass
        c.close()
        shutil.rmtree(caller_dir, ignore_errors=True)


class PipeCaller(PtyCaller):
    """A program on pipes (a door's standard streams), bytes as they are."""

    def __init__(self, proc, wait=20.0):
        from callers import Caller
        Caller.__init__(self, wait)
        self.proc = proc
        self.fd = proc.stdout.fileno()
        self.pid = proc.pid
        self.status = None
        self.sink = None

    def take(self, data):
        if self.sink is not None:
            self.sink(data)
        self.raw += data

    def send(self, keys):
        try:
            self.proc.stdin.write(keys.encode("latin-1") if isinstance(keys, str) else keys)
            self.proc.stdin.flush()
        except OSError as e:
            self.gone = True
            raise Gone(str(e))

    def receive(self, argv, cwd, seconds=30):
        """Runs the receiver `argv` in `cwd` between this program's output
        and its input until the receiver ends."""
        rx = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        self.sink = None
        pending = self.raw[self.seen:]
        self.seen = len(self.raw)
        done = threading.Event()

        def answers():
            while True:
                b = os.read(rx.stdout.fileno(), 65536)
                if not b:
                    break
                try:
                    self.send(b)
                except Gone:
                    break
            done.set()
        t = threading.Thread(target=answers, daemon=True)
        t.start()

        def to_rx(data):
            try:
                rx.stdin.write(data)
                rx.stdin.flush()
            except OSError:
                pass
        if pending:
            to_rx(pending)
        self.sink = to_rx
        deadline = time.monotonic() + seconds
        while not done.is_set() and time.monotonic() < deadline and not self.gone:
            self.pump(0.05)
        self.sink = None
        if rx.poll() is None:
            rx.kill()
        rx.wait()
        try:
            rx.stdin.close()
        except OSError:
            pass
        self.seen = len(self.raw)

    def close(self, wait=20.0):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        deadline = time.monotonic() + wait
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.pump(0.05) if not self.gone else time.sleep(0.01)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        return self.proc.returncode


class Server:
    """`harbex serve` or `harbex web` on a free loopback port, with its
    announced address."""

    def __init__(self, argv, pattern):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = b""
        self.port = None
        deadline = time.monotonic() + 20
        os.set_blocking(self.proc.stdout.fileno(), False)
        while time.monotonic() < deadline and self.port is None:
            try:
                b = self.proc.stdout.read()
            except (BlockingIOError, TypeError):
                b = None
            if b:
                self.out += b
                m = re.search(pattern, self.out.decode("latin-1"))
                if m:
                    self.port = int(m.group(1))
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            # Under strace the server is strace's child: the clean stop
            # (SIGTERM) goes to it, and strace ends with it.
            target = children(self.proc.pid) if self.proc.args[0] == "strace" else []
            for pid in target or [self.proc.pid]:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(p))
    return out


def kill_tree_of(proc_root, dirs):
    """Ends, with SIGKILL, what is left running of the processes whose
    working folder or command line names one of `dirs` (nodes whose
    server was killed)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().decode("latin-1")
        except OSError:
            continue
        if any(d in cmd for d in dirs) and "harbex" in cmd:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


class Serve(Scenario):
    """`harbex serve` over telnet: `callers` new callers who register and
    buy at the same time."""
    callers = 1

    def __init__(self, callers=1):
        self.callers = callers
        self.name = "serve-telnet" if callers == 1 else "serve-telnet-%d" % callers
        firsts = ["ANN", "BEA", "CY", "DEE"][:callers]
        self.firsts = firsts
        self.buyers = [(f + " SMITH", "Buyer " + f.title()) for f in firsts]

    def steps(self):
        return [("harbex serve", self.visit)]

    def visit(self, root, prefix):
        store = os.path.join(root, "store")
        server = Server(prefix + [HARBEX, "serve", store, "--telnet", "127.0.0.1:0", "--no-ssh"],
                        r"telnet 127\.0\.0\.1:(\d+)")
        if server.port is None:
            server.stop()
            kill_tree_of(None, [store])
            return
        threads = []
        for i, first in enumerate(self.firsts):
            t = threading.Thread(target=self.one, args=(server.port, first))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
        server.stop()
        kill_tree_of(None, [store])

    def one(self, port, first):
        try:
            c = TelnetCaller(port)
        except OSError:
            return
        try:
            name = "Buyer " + first.title()
            c.expect("Your name: ")
            c.send(name + "\r")
            c.expect("Register? (y/N) ")
            c.send("y\r")
            c.expect("Choose a password: ")
            c.send("pw1234\r")
            c.expect("Type it again: ")
            c.send("pw1234\r")
            c.expect("Welcome, new caller " + name)
            buy(c, first=first)
            decline_receipt(c)
            c.expect("Thank you for calling. Goodbye!")
            c.expect_closed()
        except (Gone, OSError):
            pass
        c.close()


class Web(Scenario):
    """An order through `harbex web`: sign-up, the store, the order."""
    name = "web"
    thanks = b'"receipt"'

    def __init__(self):
        self.buyers = [("PAT DOEA", "Web Buyer")]

    def steps(self):
        return [("harbex web", self.visit)]

    def visit(self, root, prefix):
        store = os.path.join(root, "store")
        server = Server(prefix + [HARBEX, "web", store, "--listen", "127.0.0.1:0"],
                        r"http://127\.0\.0\.1:(\d+)/")
        try:
            if server.port is not None:
                web_order(server.port)
        except (OSError, http.client.HTTPException, ValueError):
            pass
        server.stop()
        kill_tree_of(None, [store])


def web_order(port):
    """Sign-up, the store and the order on one kept-alive connection, so
    one of the server's threads serves them all."""
    cookie, csrf = "", ""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)

    def request(method, route, body):
        nonlocal cookie
        headers = {"Content-Type": "application/json", "Connection": "keep-alive"}
        if cookie:
            headers["Cookie"] = cookie
        if csrf:
            headers["X-CSRF-Token"] = csrf
        conn.request(method, route, json.dumps(body), headers)
        r = conn.getresponse()
        data = r.read()
        sc = r.getheader("Set-Cookie")
        if sc:
            cookie = sc.split(";")[0]
        try:
            return r.status, json.loads(data or b"{}")
        except ValueError:
            return r.status, {}
    try:
        status, data = request("POST", "/api/register",
                               {"name": "Web Buyer", "password": "password1"})
        csrf = data.get("csrf", "")
        request("POST", "/api/store", {})
        form = {"business": False, "joint": False, "useSocialSecurity": False,
                "firstName": "Pat", "lastName": "DoeA", "street": "0 Main St",
                "city": "Springfield", "state": "IL", "zip": "62701", "phone": "5551234567",
                "checkNumber": "1001", "routingNumber": "011000015",
                "accountNumber": "987654321", "licenceNumber": "IL10000", "items": [1],
                "authorized": True, "confirmed": True}
        return request("POST", "/api/order", form)
    finally:
        conn.close()


class Spool(Scenario):
    """A local purchase while the host database lies on a full disk (a
    small tmpfs of this run's own mount namespace): the message and the
    upgrade go to the spool; then the disk has room again and the next
    start applies the spool. Both recorded."""
    name = "spool"
    db = "disk/harbex.db"

    def __init__(self):
        self.buyers = [("JOHN SMITH", "BUYER")]

    @staticmethod
    def available():
        return os.geteuid() == 0 and os.environ.get("CRASH_IN_NAMESPACE") == "1"

    def setup(self, root):
        Scenario.setup(self, root)
        disk = os.path.join(root, "disk")
        os.makedirs(disk, exist_ok=True)
        store = os.path.join(root, "store")
        # The caller is known before the disk fills.
        run([HARBEX, "local", store, "--db", os.path.join(disk, "harbex.db"), "--plain",
             "--user", "BUYER"], input=b"\r\r\rE\r\r\r\r")

    def steps(self):
        return [("harbex local (disk full)", self.visit), ("harbex users (room again)", self.after)]

    def visit(self, root, prefix):
        disk = os.path.join(root, "disk")
        # The database's folder is filled up in place: a tmpfs mounted over
        # it with the database copied in, then a filler.
        stash = disk + ".stash"
        shutil.rmtree(stash, ignore_errors=True)
        shutil.copytree(disk, stash)
        run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", disk])
        for f in os.listdir(stash):
            shutil.copy2(os.path.join(stash, f), os.path.join(disk, f))
        try:
            with open(os.path.join(disk, ".fill"), "wb", buffering=0) as f:
                while True:
                    f.write(b"\0" * 4096)
        except OSError:
            pass
        res = run_typed(prefix + [HARBEX, "local", os.path.join(root, "store"), "--db",
                                  os.path.join(disk, "harbex.db"), "--plain", "--user", "BUYER"],
                        keys().encode())
        # Back onto the real folder: the mount goes, what it held stays.
        try:
            os.remove(os.path.join(disk, ".fill"))
        except OSError:
            pass
        shutil.rmtree(stash, ignore_errors=True)
        shutil.copytree(disk, stash)
        run(["umount", "-l", disk])
        for f in os.listdir(disk):
            os.remove(os.path.join(disk, f))
        for f in os.listdir(stash):
            shutil.copy2(os.path.join(stash, f), os.path.join(disk, f))
        shutil.rmtree(stash, ignore_errors=True)
        return res

    def after(self, root, prefix):
        return run(prefix + [HARBEX, "users", os.path.join(root, "store")] + self.db_args(root))


class Export(Scenario):
    """Three purchases (untraced), then the sysop's `harbex orders
    --export ach` and `--mark-processed`."""
    name = "export-mark"
    kind = "export"
    thanks = None

    def __init__(self):
        self.buyers = [(f + " SMITH", f.title() + " Caller") for f in ("ANN", "BEA", "CY")]

    def setup(self, root):
        Scenario.setup(self, root)
        os.makedirs(os.path.join(root, "out"), exist_ok=True)
        for first, user in self.buyers:
            run([HARBEX, "local", os.path.join(root, "store"), "--plain", "--user", user],
                input=keys(first.split()[0]).encode())

    def steps(self):
        return [("harbex orders --export ach", self.export),
                ("harbex orders --mark-processed", self.mark)]

    def export(self, root, prefix):
        return run(prefix + [HARBEX, "orders", os.path.join(root, "store"), "--export", "ach",
                             os.path.join(root, "out", "orders.ach"), "--from",
                             os.path.join(SRC, "demo", "store.txt"), "--effective-date", "270104"])

    def mark(self, root, prefix):
        return run(prefix + [HARBEX, "orders", os.path.join(root, "store"), "--mark-processed"])

    def next_start(self, root):
        return run([HARBEX, "orders", os.path.join(root, "store")])


def all_scenarios():
    return [DoorSys(), DorInfo(), Zmodem(), Local(), TornTail(), Serve(1), Serve(3), Web(),
            Spool(), Export()]
