"""Judges a store after the next start, with the project's own programs:
each buyer's order, upgrade and sysop's message all there or none, none
twice; the orders file read alike by harbex and ordmend; the export as the
orders say; the host database whole. Returns the rules broken."""
import os
import re
import subprocess

from scenarios import HARBEX, ORDMEND, run


def users(root, sc):
    r = run([HARBEX, "users", os.path.join(root, "store")] + sc.db_args(root))
    rows = {}
    for line in r.stdout.decode("latin-1").splitlines()[1:]:
        m = re.match(r"^(.*?)\s+(\d+)\s+(\S+)(?:\s+(.*))?$", line)
        if m:
            rows[m.group(1)] = (int(m.group(2)), m.group(3), (m.group(4) or "").strip())
    return r, rows


def messages(root, sc):
    r = run([HARBEX, "messages", os.path.join(root, "store")] + sc.db_args(root))
    text = r.stdout.decode("latin-1")
    return r, [m for m in re.split(r"(?m)^Message \d+", text)[1:] if "Subject: PURCHASE" in m]


def orders(root):
    r = run([HARBEX, "orders", os.path.join(root, "store")])
    found = []
    for m in re.finditer(r"(?m)^Order (\d+)\s+\S+\s+\$(\S+)\s+(.*)\n\s+Name\s+(.*)$",
                         r.stdout.decode("latin-1")):
        found.append({"index": int(m.group(1)), "amount": m.group(2),
                      "unreadable": "unreadable" in r.stdout.decode("latin-1")[
                          m.end():].split("\nOrder ")[0].split("\n")[1],
                      "processed": not m.group(3).startswith("not"), "name": m.group(4).strip()})
    return r, found


def kept_somewhere(folder, data):
    for d, _, names in os.walk(folder):
        for n in names:
            try:
                with open(os.path.join(d, n), "rb") as f:
                    if data in f.read():
                        return True
            except OSError:
                pass
    return False


def ordmend_records(root):
    path = os.path.join(root, "store", "VNDRAU.DAT")
    if not os.path.exists(path):
        return 0, ""
    r = run([ORDMEND, "--list", path])
    if r.returncode != 0:
        return None, (r.stderr or r.stdout).decode("latin-1").strip().splitlines()[0:1]
    return r.stdout.decode("latin-1").count("Record Number : "), ""


def integrity(root, sc):
    db = os.path.join(root, sc.db)
    if not os.path.exists(db):
        return None
    r = run(["sqlite3", db, "PRAGMA integrity_check;"])
    out = r.stdout.decode("latin-1").strip()
    return None if out == "ok" else (out or r.stderr.decode("latin-1").strip())[:200]


def judge_purchase(root, sc, thanked=0):
    bad = []
    start = sc.next_start(root)
    if start.returncode not in (0,) and b"no host database" not in start.stderr:
        bad.append("the next start failed: " + start.stderr.decode("latin-1").strip()[:200])
    fault = integrity(root, sc)
    if fault:
        bad.append("the host database fails its integrity check: " + fault)
    _, rows = users(root, sc)
    _, msgs = messages(root, sc)
    ores, ords = orders(root)
    n, why = ordmend_records(root)
    if n is None:
        bad.append("ordmend refuses the orders file: %s" % why)
    elif n != len(ords):
        bad.append("ordmend reads %d records, harbex orders %d" % (n, len(ords)))
    if any(o["unreadable"] for o in ords):
        bad.append("an unreadable order (never exported): orders %s" %
                   [o["index"] for o in ords if o["unreadable"]])
    if sc.torn is not None and not kept_somewhere(os.path.join(root, "store"), sc.torn):
        bad.append("the torn record's %d bytes are kept nowhere in the store" % len(sc.torn))
    named = [o for o in ords if any(o["name"].upper() == b for b, _ in sc.buyers)]
    if len(named) != len(ords):
        bad.append("an order of no buyer: %s" % [o["name"] for o in ords if o not in named])
    # What the start says it could not complete, and why: left to the
    # sysop by hand.
    said = (start.stderr or b"").decode("latin-1")
    left = {int(m.group(1)): m.group(2) for m in re.finditer(
        r"order (\d+) has no upgrade and no message, and cannot be completed by the "
        r"host: (.*?); see harbex orders", said)}
    whole = 0
    for text, user in sc.buyers:
        o = sum(1 for x in ords if x["name"].upper() == text)
        m = sum(1 for x in msgs if text in x.upper())
        row = rows.get(user)
        up = row is not None and row[0] == 50
        if sc.by_hand and up and not row[2].startswith("yes"):
            bad.append("%s: level 50 stored with no by-hand mark" % user)
        if o > 1:
            bad.append("%s: %d orders" % (text, o))
        if m > 1:
            bad.append("%s: %d messages" % (text, m))
        whole += o > 0 and up and m > 0
        if (o > 0) != up or (o > 0) != (m > 0):
            why = [left[x["index"]] for x in ords if x["name"].upper() == text and
                   x["index"] in left]
            bad.append("%s: order %s, upgrade %s, message %s%s" % (
                text, "yes" if o else "no", "yes" if up else "no", "yes" if m else "no",
                " (the start leaves it to the sysop: %s)" % why[0] if why else ""))
    if whole < thanked:
        bad.append("%d thanked for a purchase, %d purchases whole" % (thanked, whole))
    # The export of what is to be processed holds exactly those orders.
    out = os.path.join(root, "judge.csv")
    if ords:
        r = run([HARBEX, "orders", os.path.join(root, "store"), "--export", "csv", out, "--force"])
        rows_out = 0
        if os.path.exists(out):
            with open(out, encoding="latin-1") as f:
                rows_out = max(0, len(f.read().splitlines()) - 1)
        want = sum(1 for o in ords if not o["processed"])
        if rows_out != want:
            bad.append("the export holds %d orders, %d are to process" % (rows_out, want))
    if sc.receipts:
        left = []
        rdir = os.path.join(root, "store", "receipts")
        if os.path.isdir(rdir):
            for d in os.listdir(rdir):
                if os.path.exists(os.path.join(rdir, d, "VNDRCPT.TXT")):
                    left.append("receipts/%s/VNDRCPT.TXT" % d)
        if left:
            bad.append("a dead visit's receipt is left: " + ", ".join(left))
    return bad


def ach_entries(path):
    """(whole, entries) of an ACH file: whole when it ends with its file
    control record and its entry count agrees."""
    if not os.path.exists(path):
        return False, 0
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    recs = [text[i:i + 94] for i in range(0, len(text), 94)] if "\n" not in text else \
        [x for x in text.splitlines() if x]
    entries = sum(1 for x in recs if x.startswith("6"))
    control = [x for x in recs if x.startswith("9") and x.strip("9")]
    whole = bool(control) and len(control[-1]) >= 19 and \
        control[-1][13:21].strip().isdigit() and int(control[-1][13:21]) == entries
    return whole, entries


def judge_export(root, sc):
    """After the next start, the sysop goes on as the store tells: where a
    list of the last export is left, `--mark-processed` (the bank has the
    file). Then every processed order must be in a whole bank file, and a
    whole bank file's orders must all be processed (else the next export
    sends them to the bank again)."""
    bad = []
    store = os.path.join(root, "store")
    sc.next_start(root)
    if os.path.exists(os.path.join(store, "last-export.txt")):
        run([HARBEX, "orders", store, "--mark-processed"])
    _, ords = orders(root)
    n, why = ordmend_records(root)
    if n is None:
        bad.append("ordmend refuses the orders file: %s" % why)
    elif n != len(ords):
        bad.append("ordmend reads %d records, harbex orders %d" % (n, len(ords)))
    if len(ords) != 3:
        bad.append("%d orders, 3 were bought" % len(ords))
    whole, entries = ach_entries(os.path.join(root, "out", "orders.ach"))
    processed = [o["index"] for o in ords if o["processed"]]
    if processed and not whole:
        bad.append("orders %s marked processed, no whole bank file holds them" % processed)
    if whole and entries != 3:
        bad.append("the bank file holds %d entries, 3 orders were exported" % entries)
    if whole and len(processed) != len(ords):
        bad.append("a whole bank file whose orders %s are not marked (no list of it left): "
                   "the next export sends them again" %
                   [o["index"] for o in ords if not o["processed"]])
    return bad


def judge(root, sc, thanked=0):
    """`thanked`: how many callers had been told their purchase was done
    before the state was left."""
    return judge_export(root, sc) if sc.kind == "export" else \
        judge_purchase(root, sc, thanked)
