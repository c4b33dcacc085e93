"""refhost on hostile inputs: each case is files, a command line, the exit
status it must give and a fragment its standard error must hold.

One table for both hosts: run with the Linux refhost and bendwise.so, and
with refhost.exe and bendwise.dll under Wine (--emulator). Cases that need
what one system has (a FIFO, /dev/null) run only there. A case passes when the
status is the one expected and the fragment is in either output. Every message must
also stay short: no case may quote a whole megabyte of its input.

Usage: hostile_inputs.py [--emulator WINE_RUN] REFHOST MODULE
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile


def wave(n, sep=",", end="\n", header="x,y"):
    rows = [header] if header else []
    rows += [f"{i * 0.1:.4f}{sep}{math.sin(i * 0.1):.5f}" for i in range(n)]
    return (end.join(rows) + end).encode()


def scene(names, tail=b""):
    shapes = ",".join('{"name": "%s", "kind": 4, "points": [[0,0,0],[1,1,0],[2,0,0],[3,1,0],[4,0,0]]}' % n
                      for n in names)
    return ('{"format": "bendwise-scene", "version": 1, "shapes": [%s]}' % shapes).encode() + tail


SVG = b'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">%s</svg>'


ENTITIES = (b'<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY a "<circle cx=\'1\' cy=\'1\' r=\'1\'/>">\n'
            + b"".join(b'<!ENTITY %c "%s">\n' % (ord("b") + k, (b"&%c;" % (ord("a") + k)) * 10) for k in range(8))
            + b']>\n<svg xmlns="http://www.w3.org/2000/svg">&i;</svg>\n')

DTD = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
       b'"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n')


def with_machine(module):
    """A copy of the module with its processor field changed to another one's."""
    b = bytearray(module)
    if b[:4] == b"\x7fELF":
        b[18:20] = (183).to_bytes(2, "little")  # AArch64
    else:
        pe = int.from_bytes(b[0x3c:0x40], "little")
        b[pe + 4:pe + 6] = (0xAA64).to_bytes(2, "little")
    return bytes(b)


def cases(module, windows):
    """(name, {file: bytes}, args, status, fragment in stderr or stdout) for every case."""
    elf = module[:4] == b"\x7fELF"
    c = [
        # Line ends: CR alone (as some spreadsheets write), CRLF and LF read alike.
        ("CR line ends", {"cr.csv": wave(30, end="\r")}, ["fit", "cr.csv", "--segments", "5"], 0, ""),
        ("CRLF line ends", {"crlf.csv": wave(30, end="\r\n")}, ["fit", "crlf.csv", "--segments", "5"], 0, ""),
        # Empty and repeated option values.
        ("--json ''", {"w.csv": wave(30)}, ["fit", "w.csv", "--json", ""], 2, "--json: the value is empty"),
        ("--columns ''", {"w.csv": wave(30)}, ["fit", "w.csv", "--columns", ""], 2, "--columns: the value is empty"),
        ("--select ''", {"s.json": scene(["a", "b"])}, ["run", "s.json", "--select", "", "-o", "o.json"], 2,
         "--select: the value is empty"),
        ("--segments twice", {"w.csv": wave(30)}, ["fit", "w.csv", "--segments", "3", "--segments", "4"], 2,
         "--segments"),
        ("--columns a,a", {"w.csv": wave(30)}, ["fit", "w.csv", "--columns", "x,x"], 2, "takes column 1 twice"),
        ("--columns by name and number", {"w.csv": wave(30)}, ["fit", "w.csv", "--columns", "y,2"], 2,
         "takes column 2 twice"),
        ("a header naming x twice", {"d.csv": b"x,y,x\n" + b"".join(b"%d,%d,%d\n" % (i, i * i, -i) for i in range(8))},
         ["fit", "d.csv"], 2, "the header names 2 columns 'x' (columns 1, 3"),
        ("--select a number that is also a name", {"s.json": scene(["1", "b"])},
         ["run", "s.json", "--select", "1", "-o", "o.json"], 2,
         "--select 1 is ambiguous: shape 1 by its number, and shape 0 by name"),
        # A scene document followed by more bytes.
        ("a NUL after the scene", {"s.json": scene(["a"], b"\0more text")}, ["fit", "s.json"], 2,
         "s.json:1: bytes after the end of the document"),
        ("text after the scene", {"s.json": scene(["a"], b" more")}, ["fit", "s.json"], 2, "expected end of input"),
        # Refusals name their cause.
        ("a drawing of one <use>", {"u.svg": SVG % b'<defs><path id="p" d="M0 0 L10 0 L10 10 L0 10Z"/></defs>'
                                             b'<use xlink:href="#p"/>'},
         ["fit", "u.svg"], 2, "(line 1: <use> is not followed"),
        ("a path beyond the float range", {"r.svg": SVG % b'<path d="M0 0 L1e39 0 L10 10 L0 10Z"/>'},
         ["fit", "r.svg"], 2, "beyond the range of a float"),
        ("an out-of-range number", {"n.txt": b"0 0\n1 1\n2 1e39\n3 3\n"}, ["fit", "n.txt"], 2,
         "n.txt:3: '1e39' is out of range for a 32-bit float"),
        ("a path number beyond a double", {"d.svg": SVG % b'<path d="M0 0 L 1e400 0 L 1 1 L 2 2"/>'}, ["fit", "d.svg"],
         2, "(line 1: <path>: a number beyond the range of a double after 'L' at character 8"),
        ("a length beyond a double", {"l.svg": SVG % b'<rect width="1e400" height="3"/>'}, ["fit", "l.svg"], 2,
         "<rect> has a length beyond the range of a double"),
        # Entities: a few hundred bytes of nested ones would expand to gigabytes.
        ("nested entities", {"e.svg": ENTITIES}, ["fit", "e.svg"], 2,
         'e.svg:3: an entity declaration "a" whose value holds markup or a reference'),
        ("nested entities in UTF-16", {"e16.svg": b"\xff\xfe" + ENTITIES.decode().encode("utf-16-le")},
         ["fit", "e16.svg"], 2, 'e16.svg:3: an entity declaration "a" whose value holds markup'),
        ("a parameter entity", {"p.svg": b'<!DOCTYPE svg [\n<!ENTITY % p "x">\n]>\n' + SVG % b'<rect width="3" height="3"/>'},
         ["fit", "p.svg"], 2, "p.svg:2: an entity declaration of a parameter entity"),
        ("a plain entity referenced a hundred thousand times",
         {"x.svg": b'<!DOCTYPE svg [<!ENTITY t "' + b"t" * 100 + b'">]>\n' + SVG % (b"<title>" + b"&t;" * 100000 + b"</title>")},
         ["fit", "x.svg"], 2, "x.svg:1: its entities would expand the drawing's"),
        ("a document type that names the SVG DTD", {"dtd.svg": DTD + SVG % b'<rect width="3" height="3"/>'},
         ["fit", "dtd.svg", "--segments", "2"], 0, ""),
        # The encodings and depths both XML readers are held to.
        ("a drawing in ISO-8859-1", {"l1.svg": b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
                                               + SVG % b'<rect id="caf\xe9" width="3" height="3"/>'},
         ["fit", "l1.svg", "--segments", "2"], 0, 'l1.svg:2 (rect "caf\u00e9")'),
        ("invalid UTF-8 in a drawing", {"u8.svg": SVG % b'\n<rect id="caf\xe9" width="3" height="3"/>'},
         ["fit", "u8.svg"], 2, "u8.svg:2: not valid UTF-8: byte 0xE9"),
        ("a drawing in windows-1252", {"w.svg": b'<?xml version="1.0" encoding="windows-1252"?>' + SVG % b""},
         ["fit", "w.svg"], 2, 'is declared in the encoding "windows-1252"'),
        ("groups 500 deep", {"deep.svg": SVG % (b"<g>" * 500 + b'<rect width="3" height="3"/>' + b"</g>" * 500)},
         ["fit", "deep.svg", "--segments", "2"], 0, "deep.svg:1 (rect)"),
        ("groups 100,001 deep", {"deeper.svg": SVG % (b"<g>" * 100001 + b"</g>" * 100001)}, ["fit", "deeper.svg"], 2,
         "deeper.svg:1: elements nested more than 100000 deep"),
        # File names in any language.
        ("names in other scripts", {"\u00e9.txt": wave(20), "\u4e2d\u6587.txt": wave(20)},
         ["fit", "\u00e9.txt", "\u4e2d\u6587.txt", "--segments", "3", "--json", "\u00f6.json"], 0,
         "\u4e2d\u6587.txt: 20 points in, 3 segments out"),
        # Only the kept points size the drawing: the square's own size sets the tolerance.
        ("a dropped path sizes nothing", {"k.svg": SVG % b'<path d="M0 0 C1e39 0 1e39 10 0 10"/>'
                                                   b'<path d="M0 0 Q 10 0 10 10 L0 10Z"/>'},
         ["fit", "k.svg", "--segments", "3"], 0, "curves flattened to within 0.00141"),
        # Quoted input is shortened.
        ("a million-byte key", {"k.json": b'{"format": "bendwise-scene", "version": 1, "' + b"k" * 1000000 + b'": 1}'},
         ["fit", "k.json"], 2, 'unknown key "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk..."'),
        ("a million-digit number", {"m.txt": b"1 " + b"9" * 1000000 + b"\n"}, ["fit", "m.txt"], 2,
         "is out of range for a 32-bit float"),
        # The loader checks what it loads.
        ("a plug-in cut short", {"cut.mod": module[:len(module) // 2]}, ["info", "--plugin", "cut.mod"], 2,
         "cannot load the plug-in: cut.mod: is truncated or damaged"),
        ("a plug-in cut to its header", {"head.mod": module[:300]}, ["info", "--plugin", "head.mod"], 2,
         "cannot load the plug-in: head.mod: is truncated"),
        ("an empty plug-in", {"empty.mod": b""}, ["info", "--plugin", "empty.mod"], 2,
         "cannot load the plug-in: empty.mod: is empty"),
        ("a plug-in for another processor", {"arm.mod": with_machine(module)},
         ["info", "--plugin", "arm.mod"], 2, "cannot load the plug-in: arm.mod: is built for another processor"),
        ("a text file as the plug-in", {"t.mod": b"not a module\n"}, ["info", "--plugin", "t.mod"], 2,
         "cannot load the plug-in: t.mod: is not a " + (b"shared object" if elf else b"Windows DLL").decode()),
        ("a folder as the plug-in", {"dir.mod/": None}, ["info", "--plugin", "dir.mod"], 2,
         "cannot load the plug-in: dir.mod: is a folder, not a module file"),
        ("the plug-in as it is", {"whole.mod": module}, ["info", "--plugin", "whole.mod"], 0, ""),
    ]
    if not windows:
        c += [
            # Illustrator declares its namespaces as entities of plain text (Wine's XmlLite reads no internal subset).
            ("plain entities as Illustrator writes them",
             {"ai.svg": b'<!DOCTYPE svg [\n<!ENTITY ns_svg "http://www.w3.org/2000/svg">\n]>\n'
                        b'<svg xmlns="&ns_svg;"><rect width="3" height="3"/></svg>'},
             ["fit", "ai.svg", "--segments", "2"], 0, ""),
        ]
        c += [
            ("a FIFO as the plug-in", {"fifo.mod|": None}, ["info", "--plugin", "fifo.mod"], 2,
             "cannot load the plug-in: fifo.mod: is a FIFO (a named pipe), not a module file"),
            ("a device as the plug-in", {}, ["info", "--plugin", "/dev/null"], 2,
             "cannot load the plug-in: /dev/null: is a device, not a module file"),
        ]
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("refhost")
    ap.add_argument("module")
    a = ap.parse_args()
    a.refhost, a.module = os.path.abspath(a.refhost), os.path.abspath(a.module)
    module = open(a.module, "rb").read()
    windows = bool(a.emulator) or a.refhost.endswith(".exe")
    host = ([a.emulator] if a.emulator else []) + [a.refhost]
    failures = 0
    table = cases(module, windows)
    for name, files, args, status, fragment in table:
        with tempfile.TemporaryDirectory() as tmp:
            for f, data in files.items():
                if f.endswith("/"):
                    os.mkdir(os.path.join(tmp, f[:-1]))
                elif f.endswith("|"):
                    os.mkfifo(os.path.join(tmp, f[:-1]))
                else:
                    with open(os.path.join(tmp, f), "wb") as stream:
                        stream.write(data)
            env = dict(os.environ, BENDWISE_PLUGIN=a.module)
            try:
                r = subprocess.run(host + args, cwd=tmp, env=env, capture_output=True, timeout=120)
            except subprocess.TimeoutExpired:
                print(f"{name}: no answer in 120 s")
                failures += 1
                continue
            err = r.stderr.replace(b"\r\n", b"\n").decode("utf-8", errors="replace")
            problems = []
            if r.returncode != status:
                problems.append(f"exit status {r.returncode}, expected {status}")
            out = r.stdout.replace(b"\r\n", b"\n").decode("utf-8", errors="replace")
            if fragment and fragment not in err and fragment not in out:
                problems.append(f"neither output holds {fragment!r}")
            if len(err) > 2000:
                problems.append(f"standard error of {len(err)} characters")
            if "%1" in err or "bad_alloc" in err or "terminate called" in err:
                problems.append("standard error holds a placeholder or an unhandled exception's text")
            if problems:
                print(f"{name}: {'; '.join(problems)}\n  stderr: {err[:600]!r}")
                failures += 1
    print(f"{len(table)} hostile inputs, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
