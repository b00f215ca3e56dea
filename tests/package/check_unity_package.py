#!/usr/bin/env python3
"""Checks the Unity package tarball that scripts/package writes.

    check_unity_package.py TARBALL VERSION BINDING

- every entry lies under package/ (what "Add package from tarball" takes);
- every file and folder Unity imports has its .meta, and every .meta its
  asset (folders ending in ~ are not imported; the files of a sample are,
  once the user imports it, so they carry .meta files too);
- every .meta has a GUID of 32 hexadecimal digits, unique in the package;
- KXPlugin.dll is enabled for Windows x86_64 and the Windows Editor only,
  libKXPlugin.so for Linux x86_64 and the Linux Editor only, and each is the
  right kind of binary;
- package.json is valid, names the version, and has the fields the Package
  Manager shows (author, license), but no documentation, changelog or
  licence URL: the Package Manager then shows the package's own
  Documentation~, CHANGELOG.md and LICENSE.md; each sample's folder exists;
- Runtime/KXPlugin.cs is the binding (BINDING, bindings/csharp/KXPlugin.cs),
  and "Third Party Notices.md" is there.
"""
import json
import re
import sys
import tarfile

PLUGINS = {
    "package/Runtime/Plugins/x86_64/KXPlugin.dll": ("Win64", "Windows", b"MZ"),
    "package/Runtime/Plugins/x86_64/libKXPlugin.so": ("Linux64", "Linux", b"\x7fELF"),
}
STANDALONE = ["Linux64", "OSXUniversal", "Win", "Win64"]


def imported(path):
    """Whether Unity imports the entry (and so needs its .meta)."""
    parts = path.split("/")[1:]
    if not parts or parts == [""]:
        return False
    hidden = [i for i, p in enumerate(parts) if p.endswith("~") or p.startswith(".")]
    if not hidden:
        return True
    # Inside Samples~/NAME/: the sample's files (not the folders themselves).
    return parts[0] == "Samples~" and len(parts) > 2 and hidden == [0]


def platform_data(meta):
    """{(key, value): (enabled, settings)} of a PluginImporter's platformData."""
    blocks = re.split(r"\n  - first:\n", meta.split("platformData:", 1)[1])[1:]
    data = {}
    for block in blocks:
        m = re.match(r"\s*([^:\n]*): ?([^\n]*)\n    second:\n      enabled: (\d)\n      settings:(.*)", block, re.S)
        if not m:
            raise ValueError("unreadable platformData block: " + block[:80])
        settings = dict(re.findall(r"\n        ([^:\n]+): ([^\n]*)", m.group(4).split("\n  userData:")[0]))
        data[(m.group(1).strip(), m.group(2).strip())] = (m.group(3) == "1", settings)
    return data


def check_plugin(path, meta, binary, problems):
    standalone, editor_os, magic = PLUGINS[path]
    if not binary.startswith(magic):
        problems.append(f"{path}: not a {editor_os} binary")
    if "PluginImporter:" not in meta:
        problems.append(f"{path}.meta: no PluginImporter")
        return
    try:
        data = platform_data(meta)
    except ValueError as e:
        problems.append(f"{path}.meta: {e}")
        return
    enabled, settings = data.get(("Editor", "Editor"), (False, {}))
    if not enabled or settings.get("OS") != editor_os or settings.get("CPU") != "x86_64":
        problems.append(f"{path}: not enabled for the {editor_os} Editor on x86_64 ({settings})")
    for p in STANDALONE:
        enabled, settings = data.get(("Standalone", p), (False, {}))
        if p == standalone and not (enabled and settings.get("CPU") == "x86_64"):
            problems.append(f"{path}: not enabled for {p} x86_64")
        if p != standalone and enabled:
            problems.append(f"{path}: enabled for {p}")
    enabled, settings = data.get(("", "Any"), (True, {}))
    if enabled:
        problems.append(f"{path}: enabled for any platform")
    for p in STANDALONE:
        if settings.get("Exclude " + p) != ("0" if p == standalone else "1"):
            problems.append(f"{path}: 'Exclude {p}' is {settings.get('Exclude ' + p)}")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tarball, version, binding = sys.argv[1], sys.argv[2], sys.argv[3]
    problems = []
    with tarfile.open(tarball, "r:gz") as tar:
        members = {m.name.rstrip("/"): m for m in tar.getmembers()}
        read = lambda name: tar.extractfile(members[name]).read()
        for name in members:
            if name != "package" and not name.startswith("package/"):
                problems.append(f"{name}: outside package/")
        guids = {}
        for name, member in sorted(members.items()):
            if name.endswith(".meta"):
                asset = name[: -len(".meta")]
                if asset not in members:
                    problems.append(f"{name}: no asset of that name")
                text = read(name).decode()
                m = re.search(r"^guid: ([0-9a-f]{32})$", text, re.M)
                if not m:
                    problems.append(f"{name}: no GUID of 32 hex digits")
                    continue
                guids.setdefault(m.group(1), []).append(name)
                if member.isfile() and asset in members and members[asset].isdir() and "folderAsset: yes" not in text:
                    problems.append(f"{name}: a folder's .meta without folderAsset")
            elif imported(name) and name + ".meta" not in members:
                problems.append(f"{name}: no .meta")
        for guid, names in guids.items():
            if len(names) > 1:
                problems.append(f"GUID {guid} is used by {', '.join(names)}")
        for path in PLUGINS:
            if path not in members:
                problems.append(f"{path}: missing")
            elif path + ".meta" in members:
                check_plugin(path, read(path + ".meta").decode(), read(path), problems)
        try:
            package = json.loads(read("package/package.json"))
        except (KeyError, ValueError) as e:
            problems.append(f"package.json: {e}")
            package = {}
        for field in ["name", "version", "displayName", "description", "unity", "author", "license"]:
            if not package.get(field):
                problems.append(f"package.json: no {field}")
        for field in ["documentationUrl", "changelogUrl", "licensesUrl"]:
            if field in package:
                problems.append(f"package.json: {field} {package[field]} (the package's own file is shown without it)")
        if isinstance(package.get("author"), dict) and "url" in package["author"]:
            problems.append(f"package.json: author url {package['author']['url']}")
        if package and package.get("version") != version:
            problems.append(f"package.json: version {package.get('version')}, expected {version}")
        if package and not re.fullmatch(r"[a-z0-9-]+(\.[a-z0-9-]+){2,}", package.get("name", "")):
            problems.append(f"package.json: name {package.get('name')} is not a reverse-domain package name")
        for sample in package.get("samples", []):
            if "package/" + sample.get("path", "") not in members:
                problems.append(f"package.json: sample folder {sample.get('path')} missing")
        for needed in ["package/CHANGELOG.md", "package/LICENSE.md", "package/Documentation~",
                       "package/Third Party Notices.md"]:
            if needed not in members:
                problems.append(f"{needed}: missing")
        if "package/Runtime/KXPlugin.cs" not in members:
            problems.append("package/Runtime/KXPlugin.cs: missing")
        elif read("package/Runtime/KXPlugin.cs") != open(binding, "rb").read():
            problems.append(f"package/Runtime/KXPlugin.cs differs from {binding}")
    for p in problems:
        print("FAIL", p)
    if not problems:
        print(f"{tarball}: {len(members)} entries, {len(guids)} GUIDs, plug-ins and package.json as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
