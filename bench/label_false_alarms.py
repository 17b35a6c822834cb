#!/usr/bin/env python3
"""How often an honest file is refused as mislabelled.

Builds one XML document per Debian translation catalogue (the msgstr texts
of /usr/share/locale/*/LC_MESSAGES/*.mo) in the languages that Windows-1252
writes, encoded honestly four ways: Windows-1252 under an ISO-8859-1 label,
the same under a windows-1252 label and under none, and UTF-8 under a UTF-8
label. Each is
run through `recodex --check`; a refusal of an honest file is a false alarm.

    bench/label_false_alarms.py RECODEX [MESSAGES_PER_FILE]

With MESSAGES_PER_FILE, each catalogue gives many small documents instead of
one: small files are the likelier to be valid UTF-8 by accident.
"""
import gettext
import glob
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

LANGUAGES = "fr de es pt it nl sv da fi ca nb".split()


def texts(path):
    try:
        with open(path, "rb") as f:
            catalog = gettext.GNUTranslations(f)._catalog
    except Exception:
        return None
    out = []
    for value in catalog.values():
        if isinstance(value, str) and value:
            out.append(value)
    return out


def check(recodex, work, body, path, ways, counts, alarms):
    """Runs the check on `body` encoded each honest way, and counts."""
    for label, codec in ways:
        declared = f' encoding="{label}"' if label != "none" else ""
        text = f'<?xml version="1.0"{declared}?>\n<c>\n{body}\n</c>\n'
        try:
            data = text.encode(codec)
        except UnicodeEncodeError:
            continue  # not honest in this encoding
        name = os.path.join(work, "doc.xml")
        with open(name, "wb") as f:
            f.write(data)
        r = subprocess.run([recodex, "--check", "-q", name],
                           capture_output=True, text=True, errors="replace")
        counts[label][0] += 1
        if ("label says" in r.stdout or "not UTF-8" in r.stdout
                or "lines mix" in r.stdout):
            counts[label][1] += 1
            alarms.append((label, path, r.stdout.strip()[:200]))


def main():
    recodex = sys.argv[1]
    chunk = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    ways = [("iso-8859-1", "cp1252"), ("windows-1252", "cp1252"),
            ("none", "cp1252"), ("UTF-8", "utf-8")]
    counts = {label: [0, 0] for label, _ in ways}  # files, false alarms
    alarms = []
    with tempfile.TemporaryDirectory() as work:
        for language in LANGUAGES:
            paths = sorted(glob.glob(f"/usr/share/locale/{language}/LC_MESSAGES/*.mo"))
            for path in paths:
                lines = texts(path)
                if not lines:
                    continue
                step = chunk or len(lines)
                for start in range(0, len(lines), step):
                    part = lines[start:start + step]
                    # Only the pieces with a character beyond ASCII can be
                    # taken for UTF-8.
                    if chunk and all(t.isascii() for t in part):
                        continue
                    body = "\n".join(f"<m>{escape(t)}</m>" for t in part)
                    check(recodex, work, body, path, ways, counts, alarms)
    total = sum(c[0] for c in counts.values())
    false = sum(c[1] for c in counts.values())
    for label, (files, wrong) in counts.items():
        print(f"{label:>13}: {files} honest files, {wrong} refused as mislabelled")
    print(f"all: {false} false alarms in {total} honest files")
    for alarm in alarms[:20]:
        print("  ", *alarm)
    return 0


if __name__ == "__main__":
    sys.exit(main())
