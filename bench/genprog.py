#!/usr/bin/env python3
"""Writes a synthetic multi-module NASM program for the link benchmark.

Every module has a code segment of functions, a data segment of 16-byte
items (and a table of the module's own functions), and a BSS segment of
16-byte items. Each function calls a few functions of other modules, reads
and writes a few data and BSS items of other modules and calls one imported
symbol, so every module refers to many publics elsewhere. The same source
assembles as 386 OMF (nasm -f obj -DOMF) for doriduz and as ELF32
(nasm -f elf32) for the ELF linkers; IMPORTS.asm defines the imported
symbols for the ELF links, which have no loader to supply them.

    genprog.py OUT --modules N --functions F [--calls C] [--datarefs D]
               [--imports I] [--seed S]

OUT receives asm/ (sources), omf/BENCH.DEF, omf/BENCHMAP.DEF and
omf/INPUTS.LST, omf/IMPORTS.LST. The definition files carry a fixed DATE, so
a scale links to the same bytes on every day.
"""
import argparse
import os
import random


def fn(m, k):
    return "fn%04d_%02d" % (m, k)


def dv(m, k):
    return "dv%04d_%02d" % (m, k)


def bv(m, k):
    return "bv%04d_%02d" % (m, k)


def imp(k):
    return "imp%04d" % k


# The segments are declared once with their attributes; CODE_SEG, DATA_SEG
# and BSS_SEG switch between them afterwards.
PROLOGUE = """\
%ifdef OMF
segment _TEXT public align=16 class=CODE use32
segment _DATA public align=16 class=DATA use32
segment _BSS public align=16 class=BSS use32
group DGROUP _DATA _BSS
%define CODE_SEG segment _TEXT
%define DATA_SEG segment _DATA
%define BSS_SEG segment _BSS
%else
%define CODE_SEG section .text
%define DATA_SEG section .data
%define BSS_SEG section .bss
%endif
"""


def wrap(keyword, names):
    """`keyword a, b, c` lines of at most eight names."""
    return "".join("%s %s\n" % (keyword, ", ".join(names[i:i + 8])) for i in range(0, len(names), 8))


def module_source(m, a, rnd):
    """One module: its functions' references are drawn first, so that the
    externals can be declared in the segment whose frame they need."""
    others = [x for x in range(a.modules) if x != m] or [m]
    calls, datas, bsses, imports = [], [], [], []
    for k in range(a.functions):
        calls.append([fn(rnd.choice(others), rnd.randrange(a.functions)) for _ in range(a.calls)])
        refs = []
        for _ in range(a.datarefs):
            t = rnd.choice(others)
            refs.append((dv(t, rnd.randrange(a.functions)), bv(t, rnd.randrange(a.functions))))
        datas.append(refs)
        imports.append(imp(rnd.randrange(a.imports)))
    table_import = imp(m % a.imports)

    code_ext = sorted({n for c in calls for n in c} | set(imports) | {table_import})
    data_ext = sorted({n for refs in datas for pair in refs for n in pair})
    out = [PROLOGUE]
    out.append("CODE_SEG\n")
    out.append(wrap("extern", code_ext))
    out.append("DATA_SEG\n")
    out.append(wrap("extern", data_ext))

    out.append("CODE_SEG\n")
    out.append(wrap("global", [fn(m, k) for k in range(a.functions)]))
    if m == 0:
        out.append("global _Prelude, _Stop\n_Prelude:\n    xor eax, eax\n    ret\n_Stop:\n    ret\n")
    for k in range(a.functions):
        out.append("%s:\n    push ebp\n    mov ebp, esp\n" % fn(m, k))
        for target in calls[k]:
            out.append("    call %s\n" % target)
        for d, b in datas[k]:
            out.append("    mov eax, [%s]\n    add [%s], eax\n" % (d, b))
        out.append("    call %s\n    pop ebp\n    ret\n" % imports[k])

    out.append("DATA_SEG\n")
    out.append(wrap("global", [dv(m, k) for k in range(a.functions)]))
    for k in range(a.functions):
        out.append("%s: dd %d, %d, %d, %d\n" % (dv(m, k), m, k, m ^ k, 0x5A5A5A5A))
    out.append("functions_%04d:\n" % m)
    for k in range(a.functions):
        out.append("    dd %s\n" % fn(m, k))
    out.append("    dd %s\n" % table_import)

    out.append("BSS_SEG\n")
    out.append(wrap("global", [bv(m, k) for k in range(a.functions)]))
    for k in range(a.functions):
        out.append("%s: resb 16\n" % bv(m, k))
    return "".join(out)


def definition(a, with_map):
    lines = [
        "# Synthetic benchmark program: %d modules of %d functions" % (a.modules, a.functions),
        "DESCRIPTION \"doriduz link benchmark\"",
        "DATE 6 1 2024",
        "VERSION 1, 0",
        "OUTPUT BENCH",
        "INPUT @INPUTS.LST",
        "IMPORT @IMPORTS.LST",
        "EXPORT " + " ".join(fn(m, 0) for m in range(0, a.modules, 10)),
        "START _Prelude",
        "EXIT _Stop",
    ]
    if with_map:
        lines.append("MAP BENCH.MAP")
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out")
    p.add_argument("--modules", type=int, required=True)
    p.add_argument("--functions", type=int, required=True)
    p.add_argument("--calls", type=int, default=4)
    p.add_argument("--datarefs", type=int, default=2)
    p.add_argument("--imports", type=int, default=50)
    p.add_argument("--seed", type=int, default=13)
    a = p.parse_args()
    if a.modules < 1 or a.functions < 1 or a.functions > 100 or a.imports < 1:
        p.error("need 1 or more modules and imports, and 1 to 100 functions per module")

    asm = os.path.join(a.out, "asm")
    omf = os.path.join(a.out, "omf")
    os.makedirs(asm, exist_ok=True)
    os.makedirs(omf, exist_ok=True)
    rnd = random.Random(a.seed)
    for m in range(a.modules):
        with open(os.path.join(asm, "M%04d.asm" % m), "w") as f:
            f.write(module_source(m, a, rnd))
    with open(os.path.join(asm, "IMPORTS.asm"), "w") as f:
        f.write("section .text\n")
        f.write(wrap("global", [imp(k) for k in range(a.imports)]))
        f.write("".join("%s:\n    ret\n" % imp(k) for k in range(a.imports)))
    # A list file is read like arguments: its later lines start with a blank
    # to continue the first.
    with open(os.path.join(omf, "INPUTS.LST"), "w") as f:
        f.write("".join(" M%04d\n" % m for m in range(a.modules)).lstrip())
    with open(os.path.join(omf, "IMPORTS.LST"), "w") as f:
        f.write("".join(" %s\n" % imp(k) for k in range(a.imports)).lstrip())
    for name, with_map in (("BENCH.DEF", False), ("BENCHMAP.DEF", True)):
        with open(os.path.join(omf, name), "w") as f:
            f.write(definition(a, with_map))


if __name__ == "__main__":
    main()
