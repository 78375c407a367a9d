#!/usr/bin/env python3
"""Writes a pack shaped like a real one into DIR, from a fixed seed: about 40% of the items
under 100 KiB, 50% from 100 KiB to 2 MiB, 10% from 2 to 16 MiB; within a band, smaller sizes
are likelier (low * (high/low) ** (u*u)), which makes about 150 MiB for 200 items.
Prints one line per item: NAME SHA256.

Usage: pack_make.py DIR COUNT
"""
import hashlib
import os
import random
import sys

folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261215)
KiB, MiB = 1024, 1024 * 1024
bands = [(0.4, 1 * KiB, 100 * KiB), (0.5, 100 * KiB, 2 * MiB), (0.1, 2 * MiB, 16 * MiB)]
sizes = []
for share, low, high in bands:
    for _ in range(round(share * count)):
        sizes.append(int(low * (high / low) ** (rng.random() ** 2)))
sizes = sizes[:count]
rng.shuffle(sizes)
os.makedirs(folder, exist_ok=True)
for i, size in enumerate(sizes):
    name = "item-%03d.jar" % i
    data = rng.randbytes(size)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    print(name, hashlib.sha256(data).hexdigest())
