#!/usr/bin/env python3
"""Builds a webshell corpus folder from fetched git directories, for bench/detection.sh.

    bench/shell_corpus.py [--besides DIR] OUT_DIR GIT_DIR...

Takes the server-side script files of each repository's HEAD (by suffix), drops binaries (files
holding a NUL byte in their first 8 KiB), empty files and exact duplicates (by SHA-256, across all
the repositories given), and writes each as OUT_DIR/<language>/<sha256>.<suffix>, mode 0644.
A file already in OUT_DIR, or in the corpus folder DIR given with --besides, is not written again,
so a validation set built --besides a training set holds only files the training set lacks.
The samples are live attack code: the folder belongs under /tmp, is never committed, never served
and never executed.
"""
import hashlib
import os
import subprocess
import sys

LANGUAGES = {
    "php": ("php", "php3", "php4", "php5", "php7", "phtml", "pht", "inc"),
    "asp": ("asp", "asa", "cer", "cdx"),
    "aspx": ("aspx", "ashx", "asmx", "ascx"),
    "jsp": ("jsp", "jspx", "jspf"),
}
SUFFIX_LANGUAGE = {s: lang for lang, suffixes in LANGUAGES.items() for s in suffixes}


def git(git_dir, *args):
    return subprocess.run(["git", "--git-dir", git_dir, *args], check=True,
                          stdout=subprocess.PIPE).stdout


def git_dir_of(path):
    return os.path.join(path, ".git") if os.path.isdir(os.path.join(path, ".git")) else path


def main():
    args = sys.argv[1:]
    known = []
    if args[:1] == ["--besides"] and len(args) > 1:
        known.append(args[1])
        args = args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    out = args[0]
    known.append(out)
    for lang in LANGUAGES:
        os.makedirs(os.path.join(out, lang), exist_ok=True)
    seen = set()
    for folder in known:
        for lang in LANGUAGES:
            if os.path.isdir(os.path.join(folder, lang)):
                seen.update(os.path.splitext(n)[0] for n in os.listdir(os.path.join(folder, lang)))
    for repo in args[1:]:
        git_dir = git_dir_of(repo)
        listing = git(git_dir, "ls-tree", "-r", "-z", "HEAD").split(b"\0")
        added = 0
        for entry in filter(None, listing):
            meta, path = entry.split(b"\t", 1)
            mode, kind, blob = meta.split()
            suffix = path.rsplit(b".", 1)[-1].decode("latin-1").lower() if b"." in path else ""
            lang = SUFFIX_LANGUAGE.get(suffix)
            if kind != b"blob" or mode == b"120000" or lang is None:
                continue
            data = git(git_dir, "cat-file", "blob", blob.decode())
            if not data.strip() or b"\0" in data[:8192]:
                continue
            digest = hashlib.sha256(data).hexdigest()
            if digest in seen:
                continue
            seen.add(digest)
            target = os.path.join(out, lang, f"{digest}.{suffix}")
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            added += 1
        print(f"{os.path.basename(os.path.dirname(os.path.abspath(repo)))}: {added} new files",
              file=sys.stderr)


if __name__ == "__main__":
    main()
