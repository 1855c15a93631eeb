#!/usr/bin/python3
"""A telnet caller of a harbex board, for the checks that drive an
installed board from outside: it refuses every telnet option, keeps the
caller's text apart from the protocol's commands and waits for each prompt
(20 s at most) before it answers.

  telnet_caller.py PORT buy NAME PASSWORD
      registers NAME, buys the demo store's items 1 and 3 by check,
      declines the receipt and leaves: exit 0 once the board said goodbye.
  telnet_caller.py PORT hold NAME PASSWORD
      registers NAME, enters the store and stays on; prints "on" once in
      it, then waits (60 s at most) for the board's notice that it shuts
      down and the end of the call: exit 0 when both came.
"""
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class Caller:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.text = ""       # what the caller has seen, commands left out
        self.closed = False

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
                if cmd == DO:
                    self.sock.sendall(bytes([IAC, WONT, option]))
                elif cmd == WILL:
                    self.sock.sendall(bytes([IAC, DONT, option]))
                i += 3
            elif cmd == SB:
                end = data.find(bytes([IAC, SE]), i)
                i = len(data) if end < 0 else end + 2
            elif cmd == IAC:
                out.append(IAC)
                i += 2
            else:
                i += 2
        self.text += out.decode("cp437")

    def expect(self, want, seconds=20):
        deadline = time.monotonic() + seconds
        while want not in self.text:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                sys.exit("telnet caller: no %r in: %r" % (want, self.text[-400:]))
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not data:
                self.closed = True
            self._take(data)
        self.text = self.text[self.text.index(want) + len(want):]

    def expect_closed(self, seconds=20):
        deadline = time.monotonic() + seconds
        while not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                sys.exit("telnet caller: the call did not end")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except (socket.timeout, ConnectionResetError):
                continue
            if not data:
                self.closed = True
            self._take(data)

    def send(self, keys):
        self.sock.sendall(keys.encode("latin-1"))


def register(c, name, password):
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


def buy(c):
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
    c.send("n")
    c.expect("Thank you for visiting")
    c.send("\r")
    c.expect("Thank you for calling. Goodbye!")
    c.expect_closed()


def main():
    if len(sys.argv) != 5 or sys.argv[2] not in ("buy", "hold"):
        sys.exit(__doc__)
    port, what, name, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    c = Caller(port)
    register(c, name, password)
    if what == "buy":
        buy(c)
    else:
        print("on", flush=True)
        c.expect("The board is shutting down now.", seconds=60)
        c.expect_closed()


if __name__ == "__main__":
    main()
