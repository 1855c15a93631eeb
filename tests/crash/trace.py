"""A purchase's file-system calls, read from strace's record, as operations
on a model of the folder under test (the store and what lies beside it),
and the states a crash or a power cut can leave after any prefix of them.

The record is made with `strace -f -y -xx` (every string in hex, every
descriptor with its path). Each call that changes a file or a name inside
the folder becomes an Op; its "stream" says what makes it durable: a
file's data (synced by fsync/fdatasync of that file) or a folder's names
(synced by fsync of that folder)."""
import os
import random
import re

HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")

# The calls the record keeps: everything that changes a file or a name,
# moves a descriptor's offset, or makes or shares a descriptor table.
TRACED = ("openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,read,"
          "pread64,readv,preadv,lseek,ftruncate,truncate,rename,renameat,"
          "renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,fdatasync,"
          "sync_file_range,syncfs,sync,close,dup,dup2,dup3,fcntl,clone,"
          "clone3,fork,vfork,fallocate,link,linkat,sendfile,copy_file_range,"
          "execve,sendto,sendmsg")

STRACE = ["strace", "-f", "-qq", "-y", "-xx", "-T", "-s", "4194304", "-e",
          "trace=" + TRACED]


def unhex(s):
    return bytes.fromhex(s.replace("\\x", ""))


def split_args(s):
    """The top-level arguments of a call, split at commas outside
    brackets, braces and strings."""
    out, depth, cur, quote = [], 0, [], False
    for ch in s:
        if quote:
            cur.append(ch)
            if ch == '"':
                quote = False
            continue
        if ch == '"':
            quote = True
        elif ch in "[{(<":
            depth += 1
        elif ch in "]})>":
            depth -= 1
        elif ch == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
            continue
        cur.append(ch)
    if cur:
        out.append("".join(cur).strip())
    return out


def string_arg(a):
    m = re.match(r'^"([^"]*)"', a)
    return unhex(m.group(1)) if m else None


def fd_arg(a):
    """(fd number, path) of an argument like 3<\\x2f...>; the path is None
    for a descriptor with no path (AT_FDCWD gives the working folder)."""
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?$", a.strip())
    if not m:
        return None, None
    fd = -100 if m.group(1) == "AT_FDCWD" else int(m.group(1))
    path = m.group(2)
    if path is not None:
        if HEX.fullmatch(path):
            path = unhex(path).decode("latin-1")
        else:
            path = HEX.sub(lambda x: unhex(x.group(0)).decode("latin-1"), path)
        if path.endswith(" (deleted)"):
            path = path[:-len(" (deleted)")]
    return fd, path


CALL = re.compile(r"^(\d+)\s+(.*)$")


def calls(lines):
    """(tid, name, args, result) of each whole call in the record, the
    unfinished and resumed halves joined, at the place the call ended."""
    pending = {}
    for line in lines:
        m = CALL.match(line.rstrip("\n"))
        if not m:
            continue
        tid, rest = int(m.group(1)), m.group(2)
        if rest.startswith("+++") or rest.startswith("---"):
            continue
        if rest.endswith("<unfinished ...>"):
            pending[tid] = rest[:-len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest)
        if r:
            rest = pending.pop(tid, r.group(1) + "(") + r.group(2)
        c = re.match(r"^(\w+)\((.*)\)\s+=\s+(.*)$", rest)
        if not c:
            continue
        yield tid, c.group(1), c.group(2), c.group(3)


def result_value(res):
    m = re.match(r"^(-?\d+|\?)", res)
    if not m or m.group(1) == "?":
        return None
    return int(m.group(1))


class Op:
    __slots__ = ("kind", "stream", "args", "call", "tid", "sys", "paths",
                 "point", "index", "seen", "seconds")

    def __init__(self, kind, stream, args, call, tid, sys, paths, point=True):
        self.kind, self.stream, self.args = kind, stream, args
        self.call, self.tid, self.sys, self.paths = call, tid, sys, paths
        self.point = point
        self.index = -1


class Desc:
    __slots__ = ("ino", "offset", "append", "path")

    def __init__(self, ino, append, path):
        self.ino, self.offset, self.append, self.path = ino, 0, append, path


class Recorder:
    """Turns the calls of a record into Ops on the folder `root`, keeping
    a model of its names and files so each write lands on its file
    whatever name the file has by then."""

    def __init__(self, root, base_files, base_dirs, quiet=(), skip=(), thanks=None):
        self.root = root.rstrip("/")
        self.names = dict(base_files)  # relative path -> ino
        self.dirs = set(base_dirs)
        self.next_ino = max(self.names.values(), default=0) + 1
        self.tables = {}
        self.parent = {}
        self.ops = []
        self.seen = []        # (tid, call, paths it names) of every call
        self.thanks = thanks  # what the caller is told once a purchase is done
        self.thanked = []     # the number of ops before each time it was told
        self.quiet = quiet    # names whose ops are applied but are no points
        self.skip = skip      # names whose ops are left out (SQLite's -shm)

    def rel(self, path):
        if path is None:
            return None
        path = os.path.normpath(path)
        if path == self.root:
            return ""
        if path.startswith(self.root + "/"):
            return path[len(self.root) + 1:]
        return None

    def resolve(self, dirfd_arg, path_arg, tid):
        p = string_arg(path_arg)
        if p is None:
            return None, None
        p = p.decode("latin-1")
        if not p.startswith("/"):
            _, base = fd_arg(dirfd_arg) if dirfd_arg else (None, None)
            if base is None:
                return None, p
            p = os.path.join(base, p)
        return self.rel(p), p

    def table(self, tid):
        t = self.tables.get(tid)
        if t is None:
            par = self.parent.get(tid)
            if par is not None:
                ptable = self.table(par[0])
                t = ptable if par[1] else dict(ptable)
            else:
                t = {}
            self.tables[tid] = t
        return t

    def skipped(self, rel):
        return any(rel.endswith(s) for s in self.skip)

    def add(self, kind, stream, args, call, tid, sys, paths):
        rels = [p for p in paths if p is not None]
        point = not any(any(r.endswith(q) for q in self.quiet) for r in rels)
        op = Op(kind, stream, args, call, tid, sys, paths, point)
        op.index = len(self.ops)
        op.seen = len(self.seen) - 1
        op.seconds = self.seconds
        self.ops.append(op)

    def dir_stream(self, rel):
        return "dir:" + os.path.dirname(rel)

    def new_file(self, rel, call, tid, sys):
        ino = self.next_ino
        self.next_ino += 1
        self.names[rel] = ino
        self.add("mkfile", self.dir_stream(rel), (rel, ino), call, tid, sys, [rel])
        return ino

    def feed(self, lines, clone_lines=None):
        records = list(calls(lines))
        # Who made whom, found first: a child's calls can come before its
        # parent's clone returns in the record.
        for tid, name, args, res in records:
            if name in ("clone", "clone3", "fork", "vfork"):
                child = result_value(res)
                if child and child > 0:
                    shares = name in ("clone", "clone3") and "CLONE_FILES" in args
                    self.parent[child] = (tid, shares)
        for tid, name, args, res in records:
            self.one(tid, name, args, res)

    def desc_of(self, tid, fd_text):
        fd, path = fd_arg(fd_text)
        if fd is None:
            return None, None
        d = self.table(tid).get(fd)
        rel = self.rel(path)
        if d is None and rel is not None and not self.skipped(rel):
            # A descriptor opened before the record began: its file by name.
            d = Desc(self.names.get(rel), False, rel)
            d.offset = None
            self.table(tid)[fd] = d
        return d, rel

    PATH_ARGS = {"openat": (1,), "open": (0,), "creat": (0,), "truncate": (0,),
                 "rename": (0, 1), "renameat": (1, 3), "renameat2": (1, 3), "unlink": (0,),
                 "unlinkat": (1,), "mkdir": (0,), "mkdirat": (1,), "rmdir": (0,),
                 "link": (0, 1), "linkat": (1, 3)}

    def named_paths(self, name, a):
        """The absolute paths a call names, as strace's -P matches them:
        its descriptors' paths and its path arguments."""
        out = set()
        for x in a:
            fd, path = fd_arg(x)
            if path is not None and fd != -100:
                out.add(os.path.normpath(path))
        for i in self.PATH_ARGS.get(name, ()):
            if i < len(a):
                p = string_arg(a[i])
                if p is not None:
                    p = p.decode("latin-1")
                    if p.startswith("/"):
                        out.add(os.path.normpath(p))
        return out

    def kill_counts(self):
        """For each op: its place among its thread's calls of its system
        call (all of them), and among those that name the op's own files
        (what strace -P with those paths counts); and whether another
        thread reached that many such calls first (then a kill counted
        so may land there instead)."""
        by = {}
        for i, (tid, name, paths) in enumerate(self.seen):
            by.setdefault(name, []).append((i, tid, paths))
        out = {}
        for op in self.ops:
            if not op.point:
                continue
            mine = {os.path.join(self.root, q) for q in op.paths if q is not None}
            n_all, n_p, others = 0, 0, {}
            for i, tid, paths in by.get(op.sys, ()):
                if i > op.seen:
                    break
                if tid == op.tid:
                    n_all += 1
                    if paths & mine:
                        n_p += 1
                elif paths & mine:
                    others[tid] = others.get(tid, 0) + 1
            clash = any(n >= n_p for n in others.values())
            out[op.index] = (n_all, n_p, sorted(mine), clash)
        return out

    def one(self, tid, name, args, res):
        a = split_args(args)
        took = re.search(r"<(\d+\.\d+)>$", res)
        self.seconds = float(took.group(1)) if took else 0.0
        self.seen.append((tid, name, frozenset(self.named_paths(name, a))))
        val = result_value(res)
        t = self.table(tid)
        failed = val is None or val < 0
        if name in ("openat", "open", "creat"):
            if failed:
                return
            if name == "openat":
                rel, _ = self.resolve(a[0], a[1], tid)
                flags = a[2] if len(a) > 2 else ""
            elif name == "open":
                rel, _ = self.resolve(None, a[0], tid)
                flags = a[1] if len(a) > 1 else ""
            else:
                rel, _ = self.resolve(None, a[0], tid)
                flags = "O_CREAT|O_WRONLY|O_TRUNC"
            rfd, rpath = fd_arg(res.split()[0])
            if rel is None:
                rel = self.rel(rpath)
            if rel is None or self.skipped(rel):
                t[val] = Desc(None, False, None)
                return
            if "O_DIRECTORY" in flags or rel in self.dirs or rel == "":
                t[val] = Desc(("dir", rel), False, rel)
                return
            call = "%s(%s, %s)" % (name, rel, flags)
            ino = self.names.get(rel)
            if ino is None:
                ino = self.new_file(rel, call, tid, name)
            elif "O_TRUNC" in flags:
                self.add("trunc", ino, (ino, 0), call, tid, name, [rel])
            t[val] = Desc(ino, "O_APPEND" in flags, rel)
            return
        if name == "close":
            fd, _ = fd_arg(a[0])
            t.pop(fd, None)
            return
        if name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in args):
            if failed:
                return
            fd, _ = fd_arg(a[0])
            if fd in t:
                t[val] = t[fd]
            return
        if name == "lseek":
            d, _ = self.desc_of(tid, a[0])
            if d is not None and not failed:
                d.offset = val
            return
        if name in ("read", "readv"):
            d, _ = self.desc_of(tid, a[0])
            if d is not None and not failed and d.offset is not None:
                d.offset += val
            return
        if self.thanks and name in ("write", "writev", "sendto", "sendmsg") and not failed:
            _, path = fd_arg(a[0])
            if self.rel(path) is None:
                if name in ("write", "sendto"):
                    data = string_arg(a[1]) or b""
                else:
                    data = b"".join(unhex(x) for x in re.findall(r'iov_base="([^"]*)"', a[1]))
                for _ in range(data.count(self.thanks)):
                    self.thanked.append(len(self.ops))
        if name in ("write", "writev", "pwrite64", "pwritev", "pwritev2"):
            d, rel = self.desc_of(tid, a[0])
            if d is None or d.ino is None or failed or rel is None:
                return
            if isinstance(d.ino, tuple):
                return
            if name in ("write", "pwrite64"):
                data = string_arg(a[1]) or b""
            else:
                data = b"".join(unhex(x) for x in re.findall(r'iov_base="([^"]*)"', a[1]))
            data = data[:val]
            if name.startswith("p"):
                off = int(a[-1] if name != "pwritev2" else a[-2])
            elif d.append:
                off = "end"
            else:
                off = d.offset
                if off is None:
                    off = "end"
            if not d.append and not name.startswith("p") and d.offset is not None:
                d.offset += val
            call = "%s(%s, %d bytes at %s)" % (name, rel, len(data), off)
            self.add("write", d.ino, (d.ino, off, data), call, tid, name, [rel])
            return
        if name == "ftruncate":
            d, rel = self.desc_of(tid, a[0])
            if d is None or d.ino is None or failed or rel is None:
                return
            size = int(a[1])
            self.add("trunc", d.ino, (d.ino, size), "ftruncate(%s, %d)" % (rel, size),
                     tid, name, [rel])
            return
        if name == "fallocate":
            d, rel = self.desc_of(tid, a[0])
            if d is None or d.ino is None or failed or rel is None:
                return
            # Only the size it may give the file matters here.
            mode, off, ln = a[1], int(a[2]), int(a[3])
            if "KEEP_SIZE" not in mode:
                self.add("grow", d.ino, (d.ino, off + ln), "fallocate(%s, %d)" % (rel, off + ln),
                         tid, name, [rel])
            return
        if name in ("fsync", "fdatasync", "sync_file_range"):
            d, rel = self.desc_of(tid, a[0])
            if d is None or rel is None or failed:
                return
            if isinstance(d.ino, tuple) or rel in self.dirs or rel == "":
                self.add("sync", "dir:" + rel, ("dir:" + rel,), "%s(%s/)" % (name, rel or "."),
                         tid, name, [rel])
            elif d.ino is not None:
                self.add("sync", d.ino, (d.ino,), "%s(%s)" % (name, rel), tid, name, [rel])
            return
        if name in ("sync", "syncfs"):
            if not failed:
                self.add("syncall", None, (), name + "()", tid, name, [])
            return
        if name in ("rename", "renameat", "renameat2"):
            if failed:
                return
            if name == "rename":
                src, _ = self.resolve(None, a[0], tid)
                dst, _ = self.resolve(None, a[1], tid)
            else:
                src, _ = self.resolve(a[0], a[1], tid)
                dst, _ = self.resolve(a[2], a[3], tid)
            if src is None and dst is None:
                return
            if src is None or self.skipped(dst or ""):
                return
            ino = self.names.pop(src, None)
            if dst is not None:
                self.names[dst] = ino
            self.add("rename", self.dir_stream(dst if dst is not None else src),
                     (src, dst), "%s(%s, %s)" % (name, src, dst), tid, name, [src, dst])
            return
        if name in ("unlink", "unlinkat", "rmdir"):
            if failed:
                return
            if name == "unlinkat":
                rel, _ = self.resolve(a[0], a[1], tid)
                is_dir = "AT_REMOVEDIR" in args
            else:
                rel, _ = self.resolve(None, a[0], tid)
                is_dir = name == "rmdir"
            if rel is None or self.skipped(rel):
                return
            if is_dir:
                self.dirs.discard(rel)
                self.add("rmdir", self.dir_stream(rel), (rel,), "rmdir(%s)" % rel, tid, name, [rel])
            else:
                self.names.pop(rel, None)
                self.add("unlink", self.dir_stream(rel), (rel,), "%s(%s)" % (name, rel), tid,
                         name, [rel])
            return
        if name in ("mkdir", "mkdirat"):
            if failed:
                return
            rel, _ = (self.resolve(a[0], a[1], tid) if name == "mkdirat"
                      else self.resolve(None, a[0], tid))
            if rel is None:
                return
            self.dirs.add(rel)
            self.add("mkdir", self.dir_stream(rel), (rel,), "mkdir(%s)" % rel, tid, name, [rel])
            return
        if name in ("link", "linkat"):
            if failed:
                return
            if name == "link":
                src, _ = self.resolve(None, a[0], tid)
                dst, _ = self.resolve(None, a[1], tid)
            else:
                src, _ = self.resolve(a[0], a[1], tid)
                dst, _ = self.resolve(a[2], a[3], tid)
            if src is None or dst is None:
                return
            self.names[dst] = self.names.get(src)
            self.add("link", self.dir_stream(dst), (src, dst), "link(%s, %s)" % (src, dst), tid,
                     name, [src, dst])
            return


class Model:
    """A folder's files in memory: names to inodes, inodes to bytes."""

    def __init__(self, files, dirs, data):
        self.names = dict(files)
        self.dirs = set(dirs)
        self.data = dict(data)  # ino -> bytes, or a path of the base to read
        self.base_loader = None

    def bytes_of(self, ino):
        d = self.data.get(ino, b"")
        if isinstance(d, str):
            d = self.base_loader(d)
            self.data[ino] = d
        return d

    def apply(self, op):
        k = op.kind
        if k == "mkfile":
            rel, ino = op.args
            if os.path.dirname(rel) and os.path.dirname(rel) not in self.dirs:
                return
            self.names[rel] = ino
            self.data.setdefault(ino, b"")
        elif k == "trunc":
            ino, size = op.args
            b = self.bytes_of(ino)
            self.data[ino] = b[:size] + b"\0" * max(0, size - len(b))
        elif k == "grow":
            ino, size = op.args
            b = self.bytes_of(ino)
            if len(b) < size:
                self.data[ino] = b + b"\0" * (size - len(b))
        elif k == "write":
            ino, off, chunk = op.args
            b = self.bytes_of(ino)
            if off == "end":
                off = len(b)
            if len(b) < off:
                b = b + b"\0" * (off - len(b))
            self.data[ino] = b[:off] + chunk + b[off + len(chunk):]
        elif k == "rename":
            src, dst = op.args
            if src not in self.names:
                return
            ino = self.names.pop(src)
            if dst is not None:
                self.names[dst] = ino
        elif k == "unlink":
            self.names.pop(op.args[0], None)
        elif k == "link":
            src, dst = op.args
            if src in self.names:
                self.names[dst] = self.names[src]
        elif k == "mkdir":
            self.dirs.add(op.args[0])
        elif k == "rmdir":
            rel = op.args[0]
            if not any(n.startswith(rel + "/") for n in self.names):
                self.dirs.discard(rel)

    def key(self):
        """What tells two states apart: every name and its bytes."""
        items = sorted((n, hash(self.bytes_of(i))) for n, i in self.names.items())
        return hash((tuple(items), tuple(sorted(self.dirs))))


def crash_states(ops):
    """Every prefix of the calls: a crash of the program, the kernel's
    caches kept. Yields (k, list of ops kept)."""
    for k in range(len(ops) + 1):
        if k and not ops[k - 1].point and k < len(ops):
            continue
        yield k, ops[:k]


def power_states(ops, seed):
    """States a power cut can leave after the first k calls: of each
    file's writes since its last sync, and of each folder's names since
    its last sync, any prefix reached the disk. Yields (tier, k, ops kept,
    what was lost), tier 0 the likeliest to matter (everything unsynced
    lost, or one file's or folder's alone), tier 1 one of them cut at each
    place, tier 2 random mixes (a fixed seed)."""
    rng = random.Random(seed)
    for k in range(1, len(ops) + 1):
        if not ops[k - 1].point and k < len(ops):
            continue
        prefix = ops[:k]
        pending = {}
        for i, op in enumerate(prefix):
            if op.kind == "sync":
                pending.pop(op.stream, None)
                continue
            if op.kind == "syncall":
                pending.clear()
                continue
            pending.setdefault(op.stream, []).append(i)
        streams = sorted(pending, key=str)
        if not streams:
            continue
        full = tuple(len(pending[s]) for s in streams)
        choices = [(0, tuple(0 for _ in streams))]
        for si, s in enumerate(streams):
            c = list(full)
            c[si] = 0
            choices.append((0, tuple(c)))
            for cut in range(1, len(pending[s])):
                c = list(full)
                c[si] = cut
                choices.append((1, tuple(c)))
                c = [0] * len(streams)
                c[si] = cut
                choices.append((1, tuple(c)))
        for _ in range(3):
            choices.append((2, tuple(rng.randint(0, n) for n in full)))
        done = set()
        for tier, c in choices:
            if c == full or c in done:
                continue
            done.add(c)
            drop = set()
            lost = []
            for si, s in enumerate(streams):
                gone = pending[s][c[si]:]
                drop.update(gone)
                if gone:
                    lost.append(prefix[gone[0]].call + (" and %d after" % (len(gone) - 1)
                                                        if len(gone) > 1 else ""))
            kept = [op for i, op in enumerate(prefix) if i not in drop]
            yield tier, k, kept, lost
