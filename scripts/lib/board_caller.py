#!/usr/bin/python3
"""A caller of a harbex board over telnet or SSH, for the checks that
drive an installed board from outside. Over telnet it refuses every
option and keeps the caller's text apart from the protocol's commands;
over SSH it runs this machine's ssh client on a terminal of its own. It
waits for each prompt (20 s at most) before it answers.

  board_caller.py telnet|ssh PORT buy NAME PASSWORD
      registers NAME, buys the demo store's items 1 and 3 by check,
      declines the receipt and leaves: exit 0 once the board said goodbye.
  board_caller.py telnet PORT buy-receipt NAME PASSWORD
      the same, but takes the receipt by XModem/crc and checks it names
      the buyer.
  board_caller.py telnet|ssh PORT hold NAME PASSWORD
      registers NAME, enters the store and stays on; prints "on" once in
      it, then waits (60 s at most) for the board's notice that it shuts
      down and the end of the call: exit 0 when both came.
"""
import os
import pty
import re
import select
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
# The colours and moves of an ANSI terminal, which the prompts leave out.
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Caller:
    """What both ways share: the text seen so far, waiting for a prompt."""

    def __init__(self):
        self.text = ""       # what the caller has seen, commands left out
        self.closed = False

    def expect(self, want, seconds=20):
        deadline = time.monotonic() + seconds
        while want not in self.text:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                sys.exit("board caller: no %r in: %r" % (want, self.text[-400:]))
            self.receive(left)
        self.text = self.text[self.text.index(want) + len(want):]

    def expect_closed(self, seconds=20):
        deadline = time.monotonic() + seconds
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                sys.exit("board caller: the call did not end")
            self.receive(left)


class TelnetCaller(Caller):
    """Agrees to binary transmission (a file transfer needs it) and to
    suppressing go-ahead, and refuses every other option."""

    AGREED = (0, 3)

    def __init__(self, port):
        super().__init__()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.data = bytearray()   # the caller's bytes, as a transfer reads them

    def receive(self, seconds):
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            return
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
        self._take(data)

    def _take(self, data):
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(data):
                break
            cmd = data[i + 1]
            if cmd in (DO, DONT, WILL, WONT) and i + 2 < len(data):
                option = data[i + 2]
                agreed = option in self.AGREED
                if cmd == DO:
                    self.sock.sendall(bytes([IAC, WILL if agreed else WONT, option]))
                elif cmd == WILL:
                    self.sock.sendall(bytes([IAC, DO if agreed else DONT, option]))
                i += 3
            elif cmd == SB:
                end = data.find(bytes([IAC, SE]), i)
                i = len(data) if end < 0 else end + 2
            elif cmd == IAC:
                out.append(IAC)
                i += 2
            else:
                i += 2
        self.data += out
        self.text = ANSI.sub("", self.text + out.decode("cp437"))

    def send(self, keys):
        self.sock.sendall(keys.encode("latin-1").replace(b"\xff", b"\xff\xff"))

    def receive_xmodem(self, seconds=30):
        """Receives one file by XModem/crc: asks with C, acknowledges each
        block whose number and CRC hold, ends at EOT. The file's bytes."""
        SOH, STX, EOT, ACK, NAK = 1, 2, 4, 6, 21
        deadline = time.monotonic() + seconds
        del self.data[:]
        self.send("C")
        got = bytearray()
        expected = 1
        while True:
            while self.data and self.data[0] not in (SOH, STX, EOT):
                del self.data[0]          # the screen's last bytes
            if self.data and self.data[0] == EOT:
                self.send(chr(ACK))
                return bytes(got)
            size = 1024 if self.data and self.data[0] == STX else 128
            if len(self.data) >= 3 + size + 2:
                block = bytes(self.data[:3 + size + 2])
                del self.data[:3 + size + 2]
                body = block[3:3 + size]
                crc = block[3 + size] << 8 | block[4 + size]
                if block[1] != (255 - block[2]) or crc16(body) != crc:
                    self.send(chr(NAK))
                    continue
                if block[1] == expected % 256:
                    got += body
                    expected += 1
                self.send(chr(ACK))
                continue
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                sys.exit("board caller: the XModem transfer did not end")
            self.receive(left)


def crc16(data):
    """XModem's CRC-16 (polynomial 0x1021, starting at 0)."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


class SshCaller(Caller):
    """ssh on a terminal of its own; it asks for the password there."""

    def __init__(self, port, name):
        super().__init__()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("ssh", ["ssh", "-tt", "-p", str(port),
                              "-o", "StrictHostKeyChecking=no",
                              "-o", "UserKnownHostsFile=/dev/null",
                              "-o", "LogLevel=ERROR",
                              "-o", "PubkeyAuthentication=no",
                              "-o", "PreferredAuthentications=password,keyboard-interactive",
                              name + "@127.0.0.1"])

    def receive(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            os.waitpid(self.pid, 0)
        self.text = ANSI.sub("", self.text + data.decode("utf-8", "replace"))

    def send(self, keys):
        os.write(self.fd, keys.encode("latin-1"))


def register(c, name, password):
    if isinstance(c, SshCaller):
        c.expect("password: ")
        c.send(password + "\r")
        c.expect("type your password again: ")
        c.send(password + "\r")
    else:
        c.expect("Your name: ")
        c.send(name + "\r")
        c.expect("Register? (y/N) ")
        c.send("y\r")
        c.expect("Choose a password: ")
        c.send(password + "\r")
        c.expect("Type it again: ")
        c.send(password + "\r")
    c.expect("Welcome, new caller " + name)
    c.expect("Would you like to continue? (Y/n)")
    c.send("\r")
    c.expect("V E N D O R I A   D E M O")
    c.send("\r")
    c.expect("xit")


CHECK = [("First Name", "JOHN"), ("Last Name", "SMITH"),
         ("Street Address", "12 MAIN ST"), ("City", "SPRINGFIELD"),
         ("State", "IL"), ("Zip Code", "62701"), ("Phone Number", "2175550100"),
         ("Check Number", "1001"), ("Routing Number", "011000015"),
         ("Checking Account Number", "987654321")]


def buy(c, receipt):
    for keys, total in (("1", "$25.00"), ("3", "$30.00")):
        c.send(keys)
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
    for field, answer in CHECK:
        c.expect(field)
        c.expect(": ")
        c.send(answer + "\r")
    c.expect("to Abort transaction")
    c.send("x")
    c.expect("bort transaction : ")
    c.send("d")
    c.expect("State abbreviation : ")
    c.send("IL1234567\r")
    c.expect("(Y)es (N)o (A)bort")
    c.send("y")
    c.expect("Thank you for using Paywell Express")
    c.expect("Press Enter")
    c.send("\r")
    c.expect("Download a Receipt? (Y/n)")
    if not receipt:
        c.send("n")
    else:
        c.send("y")
        c.expect("Enter your choice : ")
        c.send("x")                   # XModem/crc
        c.expect("Press Enter when ready for the Download!!!")
        c.send("\r")
        c.expect("Press Control-X to abort Transfer")
        got = c.receive_xmodem()
        if b"Thank you,  JOHN SMITH for your purchase." not in got:
            sys.exit("board caller: the receipt holds: %r" % got[:400])
        c.expect("Receipt Sent!!!")
        c.send("\r")
    c.expect("Thank you for visiting")
    c.send("\r")
    c.expect("Thank you for calling. Goodbye!")
    c.expect_closed()


def main():
    if (len(sys.argv) != 6 or sys.argv[1] not in ("telnet", "ssh")
            or sys.argv[3] not in ("buy", "buy-receipt", "hold")
            or (sys.argv[1], sys.argv[3]) == ("ssh", "buy-receipt")):
        sys.exit(__doc__)
    way, port, what, name, password = sys.argv[1], int(sys.argv[2]), *sys.argv[3:]
    c = TelnetCaller(port) if way == "telnet" else SshCaller(port, name)
    register(c, name, password)
    if what.startswith("buy"):
        buy(c, receipt=what == "buy-receipt")
    else:
        print("on", flush=True)
        c.expect("The board is shutting down now.", seconds=60)
        c.expect_closed()


if __name__ == "__main__":
    main()
