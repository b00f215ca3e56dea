#!/usr/bin/env python3
"""Checks a release's third-party notices against the files it ships.

    check_notices.py NOTICES NOTICES_DIR NAME=PATH...

Each NAME=PATH is a shipped binary under the name the notices use. For each
piece of third-party software (NOTICES_DIR/KEY.txt, its title on the first
line), the notices list a file under its part's "In:" line exactly when the
file carries it, as the binary itself shows:
  cli11          CLI11's types, by their run-time type names (namespace CLI);
                 its help text may be a program's own
  nlohmann-json  the library's type names
  winpthreads    the library's source paths, which its asserts keep
  gcc-runtime    libstdc++ built in: a C++ binary that names no shared libstdc++
"""
import os
import re
import sys

SIGNS = {
    "cli11": lambda b: b"N3CLI" in b,
    "nlohmann-json": lambda b: b"nlohmann" in b,
    "winpthreads": lambda b: b"winpthreads" in b,
    "gcc-runtime": lambda b: b"libstdc++-6.dll" not in b and b"libstdc++.so.6" not in b,
}


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    text = open(sys.argv[1]).read()
    titles = {}
    for key in SIGNS:
        with open(os.path.join(sys.argv[2], key + ".txt")) as f:
            titles[key] = f.readline().strip()
    listed = {}
    for title, files in re.findall(r"^## (.*)\n\nIn: (.*)$", text, re.M):
        listed[title] = [f.strip() for f in files.split(",")]
    unknown = set(listed) - set(titles.values())
    problems = [f"a part for unknown software: {t}" for t in sorted(unknown)]
    for arg in sys.argv[3:]:
        name, path = arg.split("=", 1)
        data = open(path, "rb").read()
        for key, sign in SIGNS.items():
            carries = sign(data)
            named = name in listed.get(titles[key], [])
            if carries != named:
                problems.append(f"{name} {'carries' if carries else 'does not carry'} {key}, "
                                f"but the notices {'do not list' if not named else 'list'} it there")
    for p in problems:
        print("FAIL", sys.argv[1] + ":", p)
    if not problems:
        print(f"{sys.argv[1]}: {', '.join(f'{t} in {len(f)}' for t, f in listed.items()) or 'no third-party parts'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
