"""The caller's side of a purchase: a program on a pseudo-terminal, a telnet
caller, and the demo store's dialogue in steps. Every wait is bounded; a
caller whose other end went away (the program was killed) raises Gone."""
import os
import pty
import re
import select
import signal
import socket
import time

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\r")


class Gone(Exception):
    """The other end closed, or what was awaited never came."""


class Caller:
    def __init__(self, wait=20.0):
        self.raw = b""
        self.seen = 0
        self.wait = wait
        self.gone = False

    def screen(self, start=0):
        return ANSI.sub(b"", self.raw[start:]).decode("latin-1")

    def expect(self, text, wait=None):
        deadline = time.monotonic() + (self.wait if wait is None else wait)
        want = text.encode("latin-1")
        while True:
            plain = ANSI.sub(b"", self.raw[self.seen:])
            at = plain.find(want)
            if at >= 0:
                # Consume up to the text in the raw bytes as well.
                self._consume(want)
                return
            left = deadline - time.monotonic()
            if self.gone or left <= 0:
                raise Gone("waited for %r" % text)
            self.pump(min(left, 0.5))

    def _consume(self, want):
        # The raw position just past the first match of `want` in the
        # plain text after self.seen.
        pos = self.seen
        plain = b""
        while pos < len(self.raw):
            m = ANSI.match(self.raw, pos)
            if m:
                pos = m.end()
                continue
            plain += self.raw[pos:pos + 1]
            pos += 1
            if plain.endswith(want):
                break
        self.seen = pos

    def expect_closed(self, wait=20.0):
        deadline = time.monotonic() + wait
        while not self.gone and time.monotonic() < deadline:
            self.pump(deadline - time.monotonic())
        return self.gone


class PtyCaller(Caller):
    """A program on a new pseudo-terminal."""

    def __init__(self, argv, env=None, cwd=None, wait=20.0):
        super().__init__(wait)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                os.execvpe(argv[0], argv, env or os.environ)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.status = None

    def pump(self, seconds):
        r, _, _ = select.select([self.fd], [], [], max(seconds, 0))
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.gone = True
            return False
        self.take(data)
        return True

    def take(self, data):
        self.raw += data

    def send(self, keys):
        if self.gone:
            raise Gone("sending to a closed terminal")
        try:
            os.write(self.fd, keys.encode("latin-1") if isinstance(keys, str) else keys)
        except OSError as e:
            self.gone = True
            raise Gone(str(e))

    def close(self, wait=20.0):
        """Waits for the program's end (reading on); its exit status, or
        128 + signal; kills it after `wait`."""
        deadline = time.monotonic() + wait
        while self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = (os.WEXITSTATUS(st) if os.WIFEXITED(st)
                               else 128 + os.WTERMSIG(st))
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                deadline = time.monotonic() + 5
                continue
            if not self.gone:
                self.pump(0.05)
            else:
                time.sleep(0.01)
        try:
            os.close(self.fd)
        except OSError:
            pass
        return self.status


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class TelnetCaller(Caller):
    """A telnet caller that refuses every option and takes the protocol's
    commands out of what it reads."""

    def __init__(self, port, wait=20.0):
        super().__init__(wait)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=wait)
        self.sock.setblocking(False)
        self.state = 0
        self.verb = 0

    def pump(self, seconds):
        r, _, _ = select.select([self.sock], [], [], max(seconds, 0))
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return False
        except OSError:
            data = b""
        if not data:
            self.gone = True
            return False
        out, reply = bytearray(), bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    out.append(b)
                    self.state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self.verb, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                if self.verb == DO:
                    reply += bytes([IAC, WONT, b])
                elif self.verb == WILL:
                    reply += bytes([IAC, DONT, b])
                self.state = 0
            elif self.state == 3:
                self.state = 4 if b == IAC else 3
            else:
                self.state = 0 if b == SE else 3
        self.raw += bytes(out)
        if reply:
            self._write(bytes(reply))
        return True

    def _write(self, data):
        try:
            self.sock.setblocking(True)
            self.sock.sendall(data)
            self.sock.setblocking(False)
        except OSError as e:
            self.gone = True
            raise Gone(str(e))

    def send(self, keys):
        data = keys.encode("latin-1") if isinstance(keys, str) else keys
        self._write(data.replace(b"\xff", b"\xff\xff"))

    def close(self, wait=0):
        self.sock.close()


CHECK = [("First Name", "JOHN\r"), ("Last Name", "SMITH\r"),
         ("Street Address", "12 MAIN ST\r"), ("City", "SPRINGFIELD\r"),
         ("State", "IL\r"), ("Zip Code", "62701\r"),
         ("Phone Number", "2175550100\r"), ("Check Number", "1001\r"),
         ("Routing Number", "011000015\r"),
         ("Checking Account Number", "987654321\r")]


def enter_store(c):
    c.expect("Would you like to continue? (Y/n)")
    c.send("\r")
    c.expect("V E N D O R I A   D E M O")
    c.send("\r")
    c.expect("xit")


def buy(c, items=(("1", "$25.00"),), first="JOHN"):
    """From the opening question to "Thank you for using Paywell Express":
    the items bought and paid by the demo's check that passes, signed
    `first` SMITH."""
    enter_store(c)
    for key, total in items:
        c.send(key)
        c.expect("Total Amount : " + total)
    c.send("c")
    c.expect("Is that correct? (y/N)")
    c.send("y")
    c.expect("(Q)uit :")
    c.send("1")
    c.expect("using your checking account? (Y/n)")
    c.send("\r")
    c.expect("usiness check?")
    c.send("p")
    c.expect("Joint Account? (Y/n)")
    c.send("n")
    for field, keys in [("First Name", first + "\r")] + CHECK[1:]:
        c.expect(field)
        c.expect(": ")
        c.send(keys)
    c.expect("to Abort transaction")
    c.send("x")
    c.expect("bort transaction : ")
    c.send("d")
    c.expect("State abbreviation : ")
    c.send("IL1234567\r")
    c.expect("(Y)es (N)o (A)bort")
    c.send("y")
    c.expect("Thank you for using Paywell Express")


def decline_receipt(c):
    c.expect("Press Enter")
    c.send("\r")
    c.expect("Download a Receipt? (Y/n)")
    c.send("n")
    c.expect("Thank you for visiting")
    c.send("\r")
