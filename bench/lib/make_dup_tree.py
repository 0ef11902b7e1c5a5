#!/usr/bin/env python3
"""Builds the duplicate-scan fixture: a tree of mostly small files, some MiB-sized and a few of
64 MiB, some of them copies (10 % unless told), equal-size files that share head and tail, hard links and
empty files. Fixed seed: the same arguments give the same tree.

    make_dup_tree.py DIR FILES [BIG_FILES [COPY_PERCENT]]

COPY_PERCENT (default 10) is the share of the files that are copies of another; the small
originals give up what the copies take.
"""
import os
import random
import sys


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    big_count = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    copy_percent = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    rng = random.Random(20261216)
    os.makedirs(root, exist_ok=True)
    folders = [os.path.join(root, f"d{i:03d}", f"s{j:02d}") for i in range(max(1, count // 1000)) for j in range(10)]
    for f in folders:
        os.makedirs(f, exist_ok=True)
    block = rng.randbytes(1 << 20)

    def body(size, seed):
        # Cheap distinct content: a seeded slice of one random block, repeated, then a seed tag.
        start = seed % (len(block) - 1)
        out = bytearray()
        while len(out) < size:
            out += block[start:start + size - len(out)]
            start = 0
        tag = seed.to_bytes(8, "little")
        out[0:8] = tag[: min(8, size)]
        if size > 16:
            out[-8:] = tag
        return bytes(out[:size])

    written = []  # (path, size, seed)
    n = 0

    def put(size, seed, middle_flip=False):
        nonlocal n
        path = os.path.join(folders[n % len(folders)], f"f{n:06d}.bin")
        n += 1
        data = body(size, seed)
        if middle_flip:
            mid = bytearray(data)
            mid[size // 2] ^= 0xFF
            data = bytes(mid)
        with open(path, "wb") as fh:
            fh.write(data)
        written.append((path, size, seed))
        return path

    small = count * (98 - copy_percent) // 100
    medium = max(2, count // 80)
    for i in range(small):
        put(rng.randint(1, 48 * 1024), rng.getrandbits(40))
    for i in range(medium):
        size = rng.randint(1 << 20, 3 << 20)
        seed = rng.getrandbits(40)
        put(size, seed)
        if i % 5 == 0:  # same size, head and tail, other middle
            put(size, seed, middle_flip=True)
    for i in range(big_count):
        put(64 << 20 if count >= 10000 else 2 << 20, rng.getrandbits(40))
    # Copies of what is there (the big files included).
    originals = list(written)
    for i in range(count * copy_percent // 100):
        _, size, seed = rng.choice(originals)
        put(size, seed)
    for i in range(max(1, count // 200)):
        path = os.path.join(folders[i % len(folders)], f"e{i:05d}.empty")
        open(path, "wb").close()
    for i in range(max(1, count // 200)):
        src = originals[rng.randrange(len(originals))][0]
        os.link(src, os.path.join(folders[(i + 3) % len(folders)], f"h{i:05d}.link"))


if __name__ == "__main__":
    main()
