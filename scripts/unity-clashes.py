#!/usr/bin/env python3
"""Lists names that would clash in a unity build (docs/ARCHITECTURE.md, "The test build").

Every target compiles its sources in batches, so two sources of one target may not define the same name in an
anonymous namespace, as a file-static function or variable, or as a macro. Batches change as files are added,
so this checks every pair of sources of a target, not only today's batches. It reads the batches CMake wrote
into a configured build folder. Overloads with different parameters are listed too (they compile, unless a
call becomes ambiguous): judge each. Usage: scripts/unity-clashes.py [build folder, default build/test]
"""
import collections
import glob
import json
import os
import re
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def file_local_names(path):
    """(scope, name) -> (kind, line) of what the file defines for itself alone."""
    tags = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+{scope}{scopeKind}{kind}{line}{file}", "--kinds-C++=+x",
         "--language-force=C++", "-f", "-", path],
        capture_output=True, text=True, check=True).stdout
    names = {}
    for line in tags.splitlines():
        tag = json.loads(line)
        name, kind, scope = tag.get("name", ""), tag.get("kind"), tag.get("scope", "")
        if tag.get("_type") != "tag" or name.startswith("__anon") or kind == "namespace":
            continue
        parts = scope.split("::") if scope else []
        if kind == "macro":
            if name.endswith("_H"):
                continue
        elif parts and parts[-1].startswith("__anon") and tag.get("scopeKind") == "namespace":
            pass  # defined in an anonymous namespace
        elif not (tag.get("file") and "__anon" not in scope and tag.get("scopeKind") in (None, "namespace")):
            continue  # not file-local
        if name.startswith("TEST"):
            continue  # GoogleTest's macros, read as functions
        key = ("::".join("(anonymous)" if p.startswith("__anon") else p for p in parts), name)
        names.setdefault(key, (kind, tag.get("line")))
    return names


targets = collections.defaultdict(list)
for unit in sorted(glob.glob(os.path.join(build, "**", "Unity", "unity_*_cxx.cxx"), recursive=True)):
    with open(unit) as f:
        targets[os.path.dirname(unit)] += re.findall(r'#include "([^"]+)"', f.read())
if not targets:
    sys.exit(f"no unity batches under {build}: configure it first (TW_UNITY_BUILD is on by default)")

found = 0
for target, sources in sorted(targets.items()):
    seen = collections.defaultdict(list)
    # A batch left over from an earlier batch size (CMake does not delete it) repeats sources: read each once.
    for source in dict.fromkeys(path for path in sources if os.path.exists(path)):
        for key, (kind, line) in file_local_names(source).items():
            seen[key].append(f"{os.path.relpath(source, source_root)}:{line} ({kind})")
    for (scope, name), places in sorted(seen.items()):
        if len(places) > 1:
            found += 1
            print(f"{scope + '::' if scope else ''}{name}: " + ", ".join(places))
print(f"{found} name(s) defined by more than one source of a target", file=sys.stderr)
