#!/usr/bin/env python3
"""How well text encoded twice is found and undone, and how often honest
text is taken for it.

Builds XML documents in UTF-8 from Debian's translation catalogues (the
msgstr texts of /usr/share/locale/*/LC_MESSAGES/*.mo), MESSAGES to a
document, in languages of many scripts, and writes four sets of them:

  honest   as they are: a warning of text encoded twice (or a change made by
           --fix-double-encoding) is a false alarm;
  once     the whole text encoded twice (UTF-8 read as Windows-1252, its
           five unused bytes as Latin1, and written as UTF-8 again);
  twice    the same done twice more;
  mixed    one message in five encoded twice, the rest honest.

Each set goes through `recodex --check --report json` (warned or not) and
`recodex --in-place --fix-double-encoding` (restored byte for byte or not).

    bench/twice_encoded.py RECODEX [MESSAGES]
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

from label_false_alarms import texts

LANGUAGES = ("fr de es pt it nl sv da fi ca nb pl cs hu tr ro el ru uk "
             "vi ja zh_CN ko").split()
UNUSED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)


def windows1252(data):
    return "".join(chr(b) if b in UNUSED else bytes([b]).decode("cp1252")
                   for b in data)


def encoded_twice(text, times=1):
    data = text.encode("utf-8")
    for _ in range(times):
        data = windows1252(data).encode("utf-8")
    return data.decode("utf-8")


def document(messages):
    body = "\n".join(f"<m>{m}</m>" for m in messages)
    return f'<?xml version="1.0" encoding="UTF-8"?>\r\n<c>\n{body}\n</c>\n'


def run(recodex, folder, *options):
    return subprocess.run([recodex, *options, "-r", "-j", "2", folder],
                          capture_output=True, text=True, errors="replace")


def main():
    recodex = sys.argv[1]
    chunk = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with tempfile.TemporaryDirectory() as work:
        meant = {}  # name: the honest document
        sets = {s: os.path.join(work, s)
                for s in ("honest", "once", "twice", "mixed")}
        for folder in sets.values():
            os.mkdir(folder)
        for language in LANGUAGES:
            for path in sorted(glob.glob(
                    f"/usr/share/locale/{language}/LC_MESSAGES/*.mo")):
                lines = texts(path)
                if not lines:
                    continue
                for start in range(0, len(lines), chunk):
                    part = [escape(t) for t in lines[start:start + chunk]]
                    if all(t.isascii() for t in part):
                        continue
                    name = (f"{language}-{os.path.basename(path)[:-3]}"
                            f"-{start}.xml")
                    honest = document(part)
                    meant[name] = honest
                    forms = {
                        "honest": honest,
                        "once": encoded_twice(honest),
                        "twice": encoded_twice(honest, 2),
                        "mixed": document(
                            encoded_twice(m) if k % 5 == 0 else m
                            for k, m in enumerate(part)),
                    }
                    for kind, text in forms.items():
                        with open(os.path.join(sets[kind], name), "wb") as f:
                            f.write(text.encode("utf-8"))
        print(f"{len(meant)} documents of {chunk} messages, "
              f"in {len(LANGUAGES)} languages")
        for kind, folder in sets.items():
            report = run(recodex, folder, "--check", "--report", "json")
            warned = []
            for line in report.stdout.splitlines():
                record = json.loads(line)
                if "file" not in record:
                    continue
                said = [f["message"] for f in record["findings"]
                        if "encoded twice" in f["message"]
                        or "times, the first here" in f["message"]]
                if said:
                    warned.append((record["file"], said[0]))
            fixed = folder + "-fixed"
            shutil.copytree(folder, fixed)
            run(recodex, fixed, "--in-place", "--fix-double-encoding",
                "--eol", "keep", "-q")
            restored = 0
            wrong = []
            for name, honest in meant.items():
                with open(os.path.join(fixed, name), "rb") as f:
                    got = f.read().decode("utf-8", "replace")
                if got == honest:
                    restored += 1
                else:
                    wrong.append(name)
            print(f"{kind:>7}: {len(warned)} of {len(meant)} warned as "
                  f"encoded twice; {restored} come out as meant with "
                  f"--fix-double-encoding")
            for name, message in warned[:5] if kind == "honest" else []:
                print("   warned:", name, message[:160])
            by_language = {}
            for name in wrong:
                language = name.split("-")[0]
                by_language[language] = by_language.get(language, 0) + 1
            if by_language:
                print("   not as meant, by language:",
                      ", ".join(f"{k} {v}" for k, v in
                                sorted(by_language.items(),
                                       key=lambda kv: -kv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
