#!/usr/bin/env bash
# Counts the process-wide state of the program's own libraries and the global seams that set it.
#
# Usage: bash tools/count-globals.sh [build-dir] [--list]
#
# Libraries: the product static libraries in the build folder, that is every lib*.a under the build
# folder except those of tests/, bench/, testserver/, fetched dependencies (_deps/) and the four *_codec
# rebuilds (foundation_codec, analytics_codec, video_core_codec, video_codec), which compile the same
# units again for the codec driver and would count each object twice.
#
# Writable process-wide objects: data symbols (`objdump -t -C`, flag O) that lie in a writable section
# (.bss*, .data, .data.rel, .data.rel.local; not .data.rel.ro*, which is read-only after relocation and
# holds Qt's staticMetaObject and the like), that is nm's B/b/D/d kinds without the relocated read-only
# ones, global or file-local, counted once per (library member, name), leaving out
#   - what the compiler makes: vtables, VTT, typeinfo, guard variables, `std::__ioinit`, `.L`/`__`-names;
#   - template objects: names whose entity part (before any parameter list) holds '<', such as Qt's
#     meta-type arrays and the static members of class templates.
# Function-local statics and the static members of classes count (`Fn()::x`, `TQZFoo::staticMetaObject`).
#
# Global Set* functions: defined text symbols (type T) whose unqualified name starts with "Set" followed
# by an upper-case letter and whose qualifier is empty or made only of namespaces (the `namespace X`
# names found in the sources), so member functions of classes do not count; one per name.
# Install*/Register*: the same rule with "Install" or "Register".
#
# Called from outside its folder only by tests: the setter's name (whole word) occurs in no source file of
# another top-level product folder (everything except tests/, bench/, testserver/), but occurs in tests/
# or bench/. The folder of a setter is the top-level folder of the library that defines it.
# Called only by tests: the name occurs in no product source file other than those that define or declare
# it (a line that starts with the return type and the name, unindented: the unit and its header).
# Called by no product code at all: as before, and the defining unit and header name it only on such
# definition and declaration lines (and comments), so a setter its own unit calls is a product function.
#
# Scoped overrides: the `TQZScoped...` classes a product header defines (each holds a test's replacement of a
# process-wide value for its lifetime); named only by their own unit and tests: no product file other than
# the defining header and its source names the class, and a test or benchmark does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
list="${2:-}"
python3 - "$root" "$build" "$list" <<'PY'
import os, re, subprocess, sys
root, build, listing = sys.argv[1], sys.argv[2], sys.argv[3] == "--list"
skip_dirs = ("tests", "bench", "testserver", "_deps")
codec_rebuilds = {"libfoundation_codec.a", "libanalytics_codec.a", "libvideo_core_codec.a", "libvideo_codec.a"}
libs = []
for d, dirs, files in os.walk(build):
    rel = os.path.relpath(d, build)
    if rel.split(os.sep)[0] in skip_dirs or "CMakeFiles" in rel:
        continue
    for f in files:
        if f.startswith("lib") and f.endswith(".a") and f not in codec_rebuilds:
            libs.append(os.path.join(rel, f))
libs.sort()
product = [d for d in sorted(os.listdir(root)) if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")
           and d not in ("tests", "bench", "testserver", "build", "docs", "tools", "cmake")]
namespaces = {"std"}
src_files = {}
for top in product + ["tests", "bench"]:
    for d, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            if f.endswith((".h", ".hpp", ".cpp", ".cc", ".c", ".inc")):
                p = os.path.join(d, f)
                try:
                    text = open(p, encoding="utf-8", errors="replace").read()
                except OSError:
                    continue
                src_files[os.path.relpath(p, root)] = text
                if top not in ("tests", "bench"):
                    namespaces.update(re.findall(r"\bnamespace\s+([A-Za-z_]\w*)\s*\{", text))
compiler_made = re.compile(r"^(vtable for|VTT for|construction vtable|typeinfo|guard variable for|std::__ioinit|\.L|__)")
objects, setters, installs = set(), {}, {}
for lib in libs:
    path = os.path.join(build, lib)
    folder = lib.split(os.sep)[0]
    member = ""
    for line in subprocess.run(["objdump", "-t", "-C", path], capture_output=True, text=True).stdout.splitlines():
        if line.endswith(":     file format elf64-x86-64"):
            member = line.split(":")[0]
            continue
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\.hidden )?(.*)$", line)
        if not m:
            continue
        flags, section, name = m.groups()
        if "O" not in flags or not re.match(r"^\.(bss|data$|data\.rel$|data\.rel\.local$|data\.(?!rel))", section):
            continue
        if section.startswith(".data.rel.ro"):
            continue
        entity = name.split("(")[0]
        if compiler_made.match(name) or "<" in entity:
            continue
        objects.add((lib, member, name))
    out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]* ([A-Za-z]) (.*)$", line)
        if not m:
            continue
        kind, name = m.groups()
        if kind == "T" and "(" in name:
            head = name[: name.index("(")]
            parts = head.split("::")
            base = parts[-1]
            if not all(p in namespaces for p in parts[:-1]):
                continue
            if re.match(r"^Set[A-Z]", base):
                setters.setdefault(base, (folder, lib))
            elif re.match(r"^(Install|Register)[A-Z]?", base):
                installs.setdefault(base, (folder, lib))
words = {p: set(re.findall(r"\w+", t)) for p, t in src_files.items()}
def users(name):
    return [p for p, ws in words.items() if name in ws]
outside_test_only, test_only, no_product_caller = [], [], []
for name, (folder, lib) in sorted(setters.items()):
    u = users(name)
    prod_other = [p for p in u if p.split("/")[0] not in ("tests", "bench") and p.split("/")[0] != folder]
    tests = [p for p in u if p.split("/")[0] in ("tests", "bench")]
    if not prod_other and tests:
        outside_test_only.append(name)
    own = [p for p in u if p.split("/")[0] == folder]
    # The defining unit and its header name the setter; any other product file that names it is a caller.
    defining = set()
    for p in own:
        if re.search(r"^[A-Za-z_][^\n;=(]*\b%s\(" % re.escape(name), src_files[p], re.M):
            defining.add(p)
    prod_callers = [p for p in u if p.split("/")[0] not in ("tests", "bench") and p not in defining]
    if not prod_callers and tests:
        test_only.append(name)
    # Called by no product code at all: no product line names it but its definitions and declarations
    # (comment lines left out), so a setter the unit itself calls does not count.
    def calls(p):
        return [l for l in src_files[p].splitlines()
                if re.search(r"\b%s\b" % re.escape(name), l) and not l.lstrip().startswith("//")
                and not re.match(r"^[A-Za-z_][^;=(]*\b%s\(" % re.escape(name), l)]
    if tests and not any(calls(p) for p in u if p.split("/")[0] not in ("tests", "bench")):
        no_product_caller.append(name)
scoped, scoped_test_only = {}, []
for p, t in src_files.items():
    if p.split("/")[0] in ("tests", "bench") or not p.endswith(".h"):
        continue
    for m in re.finditer(r"^(?:class|struct)\s+(TQZScoped\w+)\b(?!;)", t, re.M):
        scoped.setdefault(m.group(1), p)
for name, header in sorted(scoped.items()):
    unit = os.path.splitext(header)[0]
    u = users(name)
    prod_other = [p for p in u if p.split("/")[0] not in ("tests", "bench") and os.path.splitext(p)[0] != unit]
    if not prod_other and any(p.split("/")[0] in ("tests", "bench") for p in u):
        scoped_test_only.append(name)
print("libraries:", len(libs))
print("writable process-wide objects:", len(objects))
print("global Set* functions:", len(setters))
print("  called from outside their folder only by tests:", len(outside_test_only))
print("  called only by tests (no product caller outside the unit and its header):", len(test_only))
print("  called by no product code at all (only tests call it):", len(no_product_caller))
print("Install*/Register* free functions:", len(installs))
print("TQZScoped... overrides:", len(scoped))
print("  named only by their own unit and tests:", len(scoped_test_only))
if listing:
    for n in outside_test_only:
        print("outside-test-only", n, setters[n][0], "test-only" if n in test_only else "")
    for n in test_only:
        print("test-only", n, setters[n][0], "no-product-caller" if n in no_product_caller else "")
    for n in no_product_caller:
        print("no-product-caller", n, setters[n][0])
    for n in scoped_test_only:
        print("scoped-test-only", n, scoped[n])
    for lib, member, name in sorted(objects):
        print("object", lib, member, name)
PY
