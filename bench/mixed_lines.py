#!/usr/bin/env python3
"""How --from auto reads real text line by line, on Debian's translations.

For each catalogue (the msgstr texts of /usr/share/locale/*/LC_MESSAGES/*.mo)
in the languages that Windows-1252 writes, three documents without a label:
the text in Windows-1252, the text in UTF-8, and the two halves of it
concatenated, one in each. Each is converted with `--from auto` to UTF-8:

- an honest file (one encoding) warned of mixed lines is a false alarm;
- any document whose output is not the text its authors meant is wrong
  (the mixed ones are meant to come out whole).

    bench/mixed_lines.py RECODEX [MESSAGES_PER_FILE]

With MESSAGES_PER_FILE, each catalogue gives many small documents instead of
one. Prints the counts, and the first few misreadings.
"""
import glob
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

from label_false_alarms import LANGUAGES, texts  # the same catalogues


def convert(recodex, work, data):
    name = os.path.join(work, "doc.xml")
    out = os.path.join(work, "out.xml")
    with open(name, "wb") as f:
        f.write(data)
    r = subprocess.run([recodex, name, "-o", out, "--from", "auto", "-q",
                        "--eol", "keep"], capture_output=True)
    with open(out, "rb") as f:
        got = f.read()
    return r.returncode, b"lines mix" in r.stderr, got


def main():
    recodex = sys.argv[1]
    chunk = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    counts = {k: [0, 0, 0] for k in ("windows-1252", "utf-8", "mixed")}
    wrong = []
    with tempfile.TemporaryDirectory() as work:
        for lang in LANGUAGES:
            for path in sorted(glob.glob(f"/usr/share/locale/{lang}/LC_MESSAGES/*.mo")):
                values = texts(path)
                if not values:
                    continue
                groups = [values[i:i + chunk] for i in range(0, len(values), chunk)] \
                    if chunk else [values]
                for group in groups:
                    lines = [escape(v).replace("\n", " ") for v in group]
                    body = "\n".join(f"<m>{line}</m>" for line in lines)
                    try:
                        latin = body.encode("cp1252")
                    except UnicodeEncodeError:
                        continue  # not all of it in Windows-1252
                    half = len(lines) // 2
                    # The first half in UTF-8, the rest in Windows-1252.
                    mixed = b"\n".join(
                        f"<m>{l}</m>".encode("utf-8" if k < half else "cp1252")
                        for k, l in enumerate(lines))
                    cases = {
                        "windows-1252": latin,
                        "utf-8": body.encode("utf-8"),
                        "mixed": mixed,
                    }
                    meant = ("<c>\n" + body + "\n</c>\n").encode("utf-8")
                    for kind, data in cases.items():
                        code, warned, got = convert(
                            recodex, work, b"<c>\n" + data + b"\n</c>\n")
                        got = got[got.find(b"?>") + 3:] if got.startswith(b"<?xml") else got
                        c = counts[kind]
                        c[0] += 1
                        c[1] += warned
                        if code != 0 or got != meant:
                            c[2] += 1
                            if len(wrong) < 5:
                                wrong.append((kind, path, code))
    for kind, (n, warned, bad) in counts.items():
        print(f"{kind:13s} {n:6d} documents, {warned:5d} warned of mixed lines, "
              f"{bad:5d} not read as meant")
    for w in wrong:
        print("misread:", *w)


if __name__ == "__main__":
    main()
