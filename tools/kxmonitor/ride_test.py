#!/usr/bin/env python3
"""End-to-end: kxmonitor --json --duration rides kxsim through the shared library.

    ride_test.py [--launcher PROGRAM] [--tcp] [--fitness] KXMONITOR KXSIM

For each simulated bike (a wireless bike behind the simulated dongle, the
tilde bike, the 0xA0 command bike) the monitor must connect, see the speed
rise from rest and drive the motion model; without any port it must say so
and exit with status 1. --launcher runs both programs through PROGRAM (such
as scripts/wine-run for kxmonitor.exe and kxsim.exe); --tcp plays the bikes
on TCP ports instead of ptys; --fitness also rides a standard fitness machine
with a strap beside it and sends it a grade.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

DURATION = 6.0
# (mode, kxsim flags, kxmonitor flags)
RIDES = [
    ("ble", ["--bike", "cadence=80"], []),
    # Standard devices accepted beside the bikes: the project's bike is still found and ridden,
    # and reports no standard device.
    ("ble", ["--bike", "cadence=80"], ["--accept", "ftms,hr"]),
    ("tilde", ["--cadence", "80"], []),
    ("command", ["--cadence", "80"], []),
]
# Printed by kxsim when a mode is left out of its build.
NOT_BUILT = "is not built into this simulator"


LAUNCHER = []
TCP = []


def start_simulator(kxsim, mode, flags):
    sim = subprocess.Popen(LAUNCHER + [kxsim, mode, "--stdin-control"] + TCP + flags, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = sim.stdout.readline()
        if not line:
            break
        if line.startswith("KX_PORTS="):
            return sim, line.strip().split("=", 1)[1]
    sim.kill()
    return sim, None


def stop_simulator(sim):
    """Stops kxsim; returns what it printed after its KX_PORTS line."""
    # The end of its input stops it, on every platform; the signal is the fallback.
    sim.stdin.close()
    sim.stdin = None
    try:
        out, err = sim.communicate(timeout=10)
        return out + err
    except subprocess.TimeoutExpired:
        pass
    sim.send_signal(signal.SIGTERM)
    try:
        out, err = sim.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        sim.kill()
        out, err = sim.communicate()
    return out + err


def run_monitor(kxmonitor, ports, extra=()):
    env = dict(os.environ, KX_PORTS=ports)
    return subprocess.run(LAUNCHER + [kxmonitor, "--json", "--duration", str(DURATION)] + list(extra), env=env,
                          capture_output=True, text=True, timeout=DURATION + 60)


def monitor_frames(name, result):
    """The problems with a finished monitor run, and its JSON frames (None when they do not parse)."""
    problems = []
    if result.returncode != 0:
        problems.append(f"{name}: exit status {result.returncode}; stderr: {result.stderr.strip()[-500:]}")
    try:
        return problems, [json.loads(line) for line in result.stdout.splitlines()]
    except json.JSONDecodeError as e:
        return problems + [f"{name}: standard output is not one JSON object per line: {e}"], None


def check_ride(kxmonitor, kxsim, mode, flags, monitor_flags):
    sim, ports = start_simulator(kxsim, mode, flags)
    if ports is None:
        err = sim.stderr.read()
        if NOT_BUILT in err:
            print(f"{mode}: mode not built into kxsim, skipped")
            return []
        return [f"{mode}: kxsim printed no KX_PORTS line: {err.strip()}"]
    try:
        result = run_monitor(kxmonitor, ports, monitor_flags)
    finally:
        stop_simulator(sim)

    problems, frames = monitor_frames(mode, result)
    if frames is None:
        return problems
    if len(frames) < DURATION * 90 * 0.5:
        problems.append(f"{mode}: only {len(frames)} frames in {DURATION} s at 90 Hz")
    connected = [f for f in frames if f["connected"]]
    if not connected:
        return problems + [f"{mode}: the bike never connected"]
    first, last = connected[0], frames[-1]
    if abs(first["speed"]) > 0.5:
        problems.append(f"{mode}: the ride did not start from rest (speed {first['speed']})")
    # 80 rpm is 8.6 units per second; allow for the crank's start and the speed's smoothing.
    if not last["speed"] > 4.0:
        problems.append(f"{mode}: speed did not rise: {first['speed']} -> {last['speed']}")
    if not last["motion"]["speed"] > 1.0:
        problems.append(f"{mode}: the motion model did not move: motion speed {last['motion']['speed']}")
    if last["stale"]:
        problems.append(f"{mode}: the last frame is stale (record age {last['recordAge']})")
    if last["linkKind"] != {"tilde": 1, "ble": 2, "command": 3}[mode]:
        problems.append(f"{mode}: link kind {last['linkKind']}")
    if "--accept" in monitor_flags:
        mode += " accepting standard devices"
        if last["acceptedProfiles"] != 9 or last["fitness"]["connected"]:
            problems.append(f"{mode}: accepted {last['acceptedProfiles']}, fitness {last['fitness']}")
    print(f"{mode}: {len(frames)} frames, connected at {first['time']:.2f} s, "
          f"speed {last['speed']:.2f}, cadence {last['cadence']:.1f} rpm, motion speed {last['motion']['speed']:.2f}")
    return problems


def check_fitness_ride(kxmonitor, kxsim):
    """A fitness machine and a strap, no bike of the maker's: the monitor rides the machine,
    shows both, and its grade reaches the machine."""
    sim, ports = start_simulator(kxsim, "ble", ["--fitness", "trainer,name=Trainer 7,cadence=80/hr,name=Strap 3"])
    if ports is None:
        return [f"fitness: kxsim printed no KX_PORTS line: {sim.stderr.read().strip()}"]
    try:
        result = run_monitor(kxmonitor, ports, ["--accept", "ftms,hr", "--grade", "2"])
    finally:
        log = stop_simulator(sim)
    problems, frames = monitor_frames("fitness", result)
    if frames is None:
        return problems
    if not frames or not frames[-1]["connected"]:
        return problems + ["fitness: the machine never connected"]
    last = frames[-1]
    fitness = last["fitness"]
    expected = {"connected": True, "profiles": 9, "name": "Trainer 7", "controllable": True,
                "strapConnected": True, "strapName": "Strap 3", "sentGrade": 2.0}
    for key, value in expected.items():
        if fitness[key] != value:
            problems.append(f"fitness: {key} {fitness[key]!r}, expected {value!r}")
    if last["hardwareType"] != 16 or last["linkKind"] != 2:
        problems.append(f"fitness: hardware type {last['hardwareType']}, link kind {last['linkKind']}")
    if fitness["power"] is None or fitness["cadence"] is None or not last["speed"] > 4.0:
        problems.append(f"fitness: power {fitness['power']}, cadence {fitness['cadence']}, speed {last['speed']}")
    for line in ["ftms: request control", "ftms: grade 2.00"]:
        if line not in log:
            problems.append(f"fitness: kxsim never logged {line!r}: {log.strip()[-500:]}")
    print(f"fitness: {fitness['name']} at {fitness['power']} W, {fitness['cadence']} rpm, "
          f"strap {fitness['strapName']} at {fitness['heartRate']} bpm")
    return problems


def check_plain_lines(kxmonitor, kxsim):
    """Without --json and with standard output a pipe: plain lines, no screen."""
    sim, ports = start_simulator(kxsim, "tilde", ["--cadence", "80"])
    if ports is None:
        return ["plain: kxsim printed no KX_PORTS line"]
    try:
        env = dict(os.environ, KX_PORTS=ports)
        result = subprocess.run(LAUNCHER + [kxmonitor, "--duration", "3.5"], env=env, capture_output=True,
                                text=True, timeout=60)
    finally:
        stop_simulator(sim)
    problems = []
    if "\x1b" in result.stdout:
        problems.append("plain: escape sequences on a standard output that is no terminal")
    rides = [line for line in result.stdout.splitlines() if line.startswith("t ") and " connected " in line]
    if not 2 <= len(rides) <= 5:
        problems.append(f"plain: {len(rides)} ride lines in 3.5 s, expected one a second: {result.stdout[-500:]!r}")
    return problems


def check_no_bike(kxmonitor):
    env = dict(os.environ, KX_PORTS="")
    result = subprocess.run(LAUNCHER + [kxmonitor, "--json", "--duration", "1.5"], env=env, capture_output=True, text=True,
                            timeout=60)
    problems = []
    if result.returncode != 1:
        problems.append(f"no bike: exit status {result.returncode}, expected 1")
    if "No bike found (link kind -1" not in result.stderr or "KX_PORTS" not in result.stderr:
        problems.append(f"no bike: not said plainly on stderr: {result.stderr.strip()[-500:]}")
    # The library's own lines come through the monitor's diagnostic handler, to stderr.
    if "Connect bike" not in result.stderr:
        problems.append(f"no bike: the library's diagnostics are not on stderr: {result.stderr.strip()[-500:]}")
    for line in result.stdout.splitlines():
        if not line.startswith("{"):
            problems.append(f"no bike: a line on standard output is not JSON: {line!r}")
            break
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher")
    parser.add_argument("--tcp", action="store_true")
    parser.add_argument("--fitness", action="store_true")
    parser.add_argument("kxmonitor")
    parser.add_argument("kxsim")
    args = parser.parse_args()
    if args.launcher:
        LAUNCHER.append(args.launcher)
    if args.tcp:
        TCP.extend(["--tcp", "0"])
    kxmonitor, kxsim = args.kxmonitor, args.kxsim
    problems = check_no_bike(kxmonitor) + check_plain_lines(kxmonitor, kxsim)
    for mode, flags, monitor_flags in RIDES:
        problems += check_ride(kxmonitor, kxsim, mode, flags, monitor_flags)
    if args.fitness:
        problems += check_fitness_ride(kxmonitor, kxsim)
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
