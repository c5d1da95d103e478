#!/usr/bin/env python3
"""Prints each source folder's line count and which folders its files include, and names any
folders that include each other, directly or round a loop. Exit status 1 when there is a loop.

Usage: python3 tools/folder-map.py [--edges]   (from the project's root)"""
import os, re, sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Every top folder holds the program's sources but these (and hidden or build folders).
NOT_SOURCES = {"tests", "bench", "fuzz", "tools", "docs", "packaging", "cmake"}
SOURCE_TOP = sorted(d for d in os.listdir(ROOT)
                    if os.path.isdir(os.path.join(ROOT, d)) and d not in NOT_SOURCES
                    and not d.startswith((".", "build")))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def folder_of(path):
    return os.path.dirname(path)

files = {}
for top in SOURCE_TOP:
    for base, dirs, names in os.walk(os.path.join(ROOT, top)):
        dirs.sort()
        for name in names:
            if name.endswith((".cpp", ".h")):
                rel = os.path.relpath(os.path.join(base, name), ROOT)
                with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
                    files[rel] = f.read()

lines = defaultdict(int)
edges = defaultdict(lambda: defaultdict(list))
for rel, text in files.items():
    here = folder_of(rel)
    lines[here] += text.count("\n")
    for target in INCLUDE.findall(text):
        if target in files:
            there = folder_of(target)
        elif os.path.join(here, target) in files:
            there = here
        else:
            continue
        if there != here:
            edges[here][there].append(rel)

# Loops: strongly connected components with more than one folder (Tarjan).
index, low, stack, on, loops, counter = {}, {}, [], set(), [], [0]
def visit(v):
    index[v] = low[v] = counter[0]; counter[0] += 1
    stack.append(v); on.add(v)
    for w in edges[v]:
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop(); on.discard(w); component.append(w)
            if w == v: break
        if len(component) > 1:
            loops.append(sorted(component))
for v in sorted(lines):
    if v not in index:
        visit(v)

width = max(len(f) for f in lines)
for folder in sorted(lines):
    below = ", ".join(sorted(edges[folder]))
    print(f"{folder:<{width}} {lines[folder]:6d}  -> {below or '-'}")
if "--edges" in sys.argv:
    for folder in sorted(edges):
        for there, who in sorted(edges[folder].items()):
            print(f"{folder} -> {there}: {', '.join(sorted(set(who)))}")
for loop in loops:
    print("loop: " + " <-> ".join(loop))
sys.exit(1 if loops else 0)
