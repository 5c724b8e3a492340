#!/usr/bin/env python3
"""Writes the newest commit of a fetched git directory into a folder, for the benign corpus.

    bench/snapshot_export.py GIT_DIR OUT_DIR

Snapshots lack their largest files; those (and links and submodules) are left out instead of
failing the whole export, as `git archive` would.
"""
import os
import subprocess
import sys


def main():
    git_dir, out = sys.argv[1], sys.argv[2]
    listing = subprocess.run(["git", "--git-dir", git_dir, "ls-tree", "-r", "-z", "HEAD"], check=True,
                             stdout=subprocess.PIPE).stdout
    blobs = []
    for entry in listing.split(b"\0"):
        if not entry:
            continue
        meta, path = entry.split(b"\t", 1)
        mode, kind, sha = meta.split()
        if kind == b"blob" and mode in (b"100644", b"100755"):
            blobs.append((sha, path))
    batch = subprocess.Popen(["git", "--git-dir", git_dir, "cat-file", "--batch"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
    for sha, path in blobs:
        batch.stdin.write(sha + b"\n")
        batch.stdin.flush()
        header = batch.stdout.readline().split()
        if len(header) < 3 or header[1] != b"blob":
            continue
        data = batch.stdout.read(int(header[2]))
        batch.stdout.read(1)
        target = os.path.join(os.fsencode(out), path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(data)
    batch.stdin.close()
    batch.wait()


if __name__ == "__main__":
    main()
