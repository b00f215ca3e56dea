#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: short real message streams of
each link. Run from the repo root; the output is committed."""
import base64
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def tilde_frame(counter, buttons=0xFF, bad=False):
    f = [0x7E] + [0x11, 0x22] + [0] * 16 + [buttons, (counter & 0x1F) | ((counter & 0x60) << 1)]
    s = sum(f[3:21]) & 0xFF
    f.append((255 - s + (1 if bad else 0)) & 0xFF)
    return f


def tilde():
    write("tilde_receiver_fuzz", "ride", sum((tilde_frame(c) for c in range(0, 40, 3)), []))
    write("tilde_receiver_fuzz", "garbage_then_frames", [1, 2, 0x7E, 5] + tilde_frame(9, 0xE7) + tilde_frame(10))
    write("tilde_receiver_fuzz", "bad_checksum", tilde_frame(3, bad=True) + tilde_frame(4))


def command():
    lfid = [0xA0, 0x89] + list(range(1, 23))
    ride = [0xA0, 0x80, 0x10, 0x10, 0xA0, 0x81, 0x05, 0xA0, 0x8A, 0x3C, 0xA0, 0x83, 0xA0, 0x82, 0x34, 0x12,
            0xA0, 0x85, 0xA0, 0x81, 0x09]
    write("command_protocol_fuzz", "ride", [0x03] + ride)
    write("command_protocol_fuzz", "lfid", [0x03] + lfid + ride)
    write("command_protocol_fuzz", "swallowed", [0x02, 0xA0, 0x84, 0xA0, 0x81, 0x05, 0xA0, 0x8B, 0xA0, 0x81, 0x07])


SERVICE_A = [0xCC, 0x77, 0xBA, 0xF1, 0x42, 0x27, 0x4D, 0x8E, 0x9B, 0x46, 0xCB, 0xE7, 0x66, 0x16, 0xD5, 0x0B]
SERVICE_C = [0x48, 0x97, 0xC2, 0x70, 0x79, 0x29, 0xF7, 0xBF, 0xE7, 0x4B, 0x6C, 0x67, 0x0B, 0xC8, 0xF3, 0xE5]
BIKE = [0x10, 0x20, 0x30, 0x40, 0x50, 0x60]


def bgapi(event, cls, mid, payload):
    return [0x80 if event else 0x00, len(payload), cls, mid] + list(payload)


def u16(v):
    return [v & 0xFF, v >> 8]


def array(data):
    return [len(data)] + list(data)


def response(cls, mid, payload=(0, 0)):
    return bgapi(False, cls, mid, payload)


def attribute_value(handle, value, connection=0):
    return bgapi(True, 4, 5, [connection] + u16(handle) + [1] + array(value))


def procedure_completed(handle, connection=0):
    return bgapi(True, 4, 1, [connection] + u16(0) + u16(handle))


def scan_response(uuids, packet_type=0, sender=BIKE):
    ad = [0x02, 0x01, 0x06, 1 + 16 * len(uuids), 0x07] + sum(uuids, [])
    return bgapi(True, 6, 0, [0xC4, packet_type] + sender + [0, 0xFF] + array(ad))


def bring_up(info_type, info_version):
    """The dongle's answers to the start chain, an advertisement, and the bike's side of connecting."""
    return (response(3, 0, [0, 0, 0]) + response(6, 4) + response(6, 1) + response(7, 1) + response(6, 7) +
            scan_response([SERVICE_A], packet_type=4) + scan_response([[0] * 16, SERVICE_C]) +
            scan_response([SERVICE_A]) +
            bgapi(True, 3, 0, [0, 0x05] + BIKE + [0] + u16(40) + u16(256) + u16(0) + [0xFF]) +
            procedure_completed(25) + response(4, 4, [0, 0, 0]) + attribute_value(21, [info_type, info_version]) +
            procedure_completed(32) + response(4, 4, [0, 0, 0]))


def sensor_records(n, length=8):
    return sum((attribute_value(24, [(i * 3 + k) & 0xFF for k in range(length)]) for i in range(n)), [])


def bgapi_link():
    lfid = list(b"SIM-LFID-0001") + [0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01]
    ride = (bring_up(1, 7) + sensor_records(6) + attribute_value(31, [0, 0, 0x3B] + lfid) +
            attribute_value(31, [0, 1, 0x3B] + lfid) + sensor_records(3) +
            bgapi(True, 3, 0, [0, 0x00] + BIKE + [0] + u16(40) + u16(256) + u16(0) + [0xFF]))
    write("bgapi_link_fuzz", "ride", [0x01] + ride)
    write("bgapi_link_fuzz", "gyro_bike_service_c", [0x04] + bring_up(2, 9) + sensor_records(5, 3) + sensor_records(1))
    write("bgapi_link_fuzz", "protocol_error_mid_block",
          [0x01] + bring_up(3, 7) + sensor_records(2) + bgapi(True, 0, 6, u16(5)) + sensor_records(2) +
          bgapi(True, 8, 0, []) + response(12, 0, []) + response(0, 0x12, []) + response(0, 0x11, []))
    # A type 3 bike on version 5 gets a 3-block built-in image. One byte per frame of 11 ms: the
    # hellos outlast the start delay, then the loader acknowledges every write.
    hellos = response(0, 1, []) * 30
    acks = (procedure_completed(28) + procedure_completed(17)) * 5
    write("bgapi_link_fuzz", "firmware_update",
          [0x49] + bring_up(3, 5) + hellos + acks + bgapi(True, 3, 4, [0] + u16(0x13)) + bring_up(3, 6) +
          sensor_records(2))
    write("bgapi_link_fuzz", "dongle_reset_request",
          [0x09] + bring_up(1, 7) + bgapi(True, 2, 0, [0, 2] + u16(17) + u16(0) + array([1])) +
          bgapi(True, 2, 0, [1, 2] + u16(17) + u16(0) + array([1])) + bgapi(True, 3, 4, [0] + u16(0x08)))


def standard_devices():
    """A trainer ridden as a fitness machine, then a strap beside it, as the dongle reports them."""
    trainer = [0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2]
    strap = [0x11, 0x0D, 0x18, 0x00, 0x7E, 0xE1]

    def advertised(sender, uuids, name):
        ad = [0x02, 0x01, 0x06, 1 + 2 * len(uuids), 0x03] + sum((u16(u) for u in uuids), [])
        names = [1 + len(name), 0x09] + list(name.encode())
        return (bgapi(True, 6, 0, [0xC4, 0] + sender + [1, 0xFF] + array(ad)) +
                bgapi(True, 6, 0, [0xC4, 4] + sender + [1, 0xFF] + array(names)))

    def connected(connection, sender):
        return bgapi(True, 3, 0, [connection, 0x05] + sender + [1] + u16(40) + u16(256) + u16(0) + [0xFF])

    def group(connection, start, end, uuid):
        return bgapi(True, 4, 2, [connection] + u16(start) + u16(end) + array(u16(uuid)))

    def found(connection, handle, uuid):
        return bgapi(True, 4, 4, [connection] + u16(handle) + array(u16(uuid)))

    def done(connection, handle, result=0):
        return bgapi(True, 4, 1, [connection] + u16(result) + u16(handle))

    def value(connection, handle, data, kind=1):
        return bgapi(True, 4, 5, [connection] + u16(handle) + [kind] + array(data))

    chain = response(3, 0, [0, 0, 0]) + response(6, 4) + response(6, 1) + response(7, 1) + response(6, 7)
    machine = (group(0, 0x01, 0x05, 0x1800) + group(0, 0x20, 0x31, 0x1826) + done(0, 0x01) +
               sum((found(0, h, u) for h, u in [(0x21, 0x2803), (0x22, 0x2ACC), (0x23, 0x2803), (0x24, 0x2AD2),
                                                  (0x26, 0x2902), (0x27, 0x2803), (0x28, 0x2AD6), (0x29, 0x2803),
                                                  (0x2A, 0x2AD9), (0x2B, 0x2902), (0x2C, 0x2803), (0x2D, 0x2ADA),
                                                  (0x2E, 0x2902)]), []) +
               done(0, 0x20) + value(0, 0x22, [0x86, 0x54, 0, 0, 0x0C, 0x20, 0, 0], 0) +
               value(0, 0x28, [0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00], 0) + done(0, 0x26) + done(0, 0x2E) +
               done(0, 0x2B))
    ride = sum((value(0, 0x24, [0x44, 0x00, 0xD0, 0x07, 0xA0, 0x00, 0x96, 0x00]) for _ in range(4)), [])
    strap_up = (advertised(strap, [0x180D], "Strap") + connected(1, strap) + group(1, 0x60, 0x65, 0x180D) +
                done(1, 0x01) + found(1, 0x61, 0x2803) + found(1, 0x62, 0x2A37) + found(1, 0x63, 0x2902) +
                done(1, 0x60) + done(1, 0x63) + value(1, 0x62, [0x10, 62, 0xB1, 0x03]))
    control = value(0, 0x2A, [0x80, 0x00, 0x01], 2) + value(0, 0x2A, [0x80, 0x07, 0x01], 2) + value(0, 0x2D, [0x01])
    write("bgapi_link_fuzz", "standard_trainer_and_strap",
          [0x07] + chain + advertised(trainer, [0x1826, 0x1818], "Trainer") + connected(0, trainer) + machine +
          ride + strap_up + ride + control + ride + bgapi(True, 3, 4, [1] + u16(0x13)) + ride)


def capture_device_bytes(name):
    """The device's bytes of the first connection of tests/captures/NAME.kxcap
    (format: core/capture.h)."""
    path = os.path.join(os.path.dirname(ROOT), "..", "tests", "captures", name + ".kxcap")
    data = open(path, "rb").read()
    assert data[:6] == b"KXCAP\x1a" and data[6] == 1
    at, ports, out = 8, 0, []

    def varint():
        nonlocal at
        value, shift = 0, 0
        while True:
            b = data[at]
            at += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    while at < len(data):
        kind = data[at]
        at += 1
        varint()
        length = varint()
        payload = data[at:at + length]
        at += length
        ports += kind == 1
        if kind == 2 and ports == 1:
            out += list(payload)
    return out


def captures():
    """Simulator rides captured through the library (tests/captures/)."""
    write("tilde_receiver_fuzz", "capture_tilde", capture_device_bytes("tilde"))
    write("command_protocol_fuzz", "capture_command", [0x03] + capture_device_bytes("command"))
    # Every service accepted, 64-byte blocks, 11 ms frames.
    write("bgapi_link_fuzz", "capture_wireless_update", [0x07] + capture_device_bytes("wireless-update"))


def reprogram():
    write("reprogram_fuzz", "image20", range(20))
    write("reprogram_fuzz", "empty", [])


def chunks(items):
    """Length, second byte, content: the chunk form of the fitness targets."""
    return sum(([len(content), second] + list(content) for second, content in items), [])


def fitness():
    trainer = [0xFE, 0x02, 0x71, 0x07, 0x17, 0x07, 0x7A, 0x00, 0x7A, 0x00, 0x05, 0x00, 0x00, 0x14, 0x00, 0x61, 0x00,
               0x61, 0x00, 0x00]
    console = [0x74, 0x0B, 0x3C, 0x05, 0x48, 0x00, 0x21, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x02, 0x00, 0x00, 0x00,
               0x00, 0x56, 0x10, 0x00]
    first_part = [0x55, 0x02, 0x48, 0x00, 0x21, 0x00, 0x00, 0x18, 0x00, 0x56]
    last_part = [0x00, 0x08, 0x3C, 0x05, 0x10, 0x00]
    write("fitness_decoders_fuzz", "indoor_bike_data",
          chunks([(5, trainer), (5, console), (5, first_part), (1, last_part), (5, [0x00, 0x08, 0xE6, 0x08, 0x1F, 0x00]),
                  (5, [0x45, 0x00, 0xA0, 0x00, 0x64, 0x00]), (5, [0x45, 0x00, 0xA2, 0x00, 0x6E, 0x00]),
                  (5, trainer[:19])]))
    # Crank counters from near wrap-around, a repeated event, a stop, a power meter's wheel.
    crank = [(20, [0x20, 0x00, 0xC8, 0x00] + u16(r) + u16(t)) for r, t in
             [(0xFFFE, 0xFE00), (0x0000, 0x0200), (0x0000, 0x0200), (0x0001, 0x0600)]]
    wheel = [(10, [0x10, 0x00, 0x64, 0x00, 0xFE, 0xFF, 0xFF, 0xFF] + u16(0xF800)),
             (20, [0x10, 0x00, 0x64, 0x00, 0x02, 0x00, 0x00, 0x00] + u16(0x0000))]
    csc = [(20, [0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04] + u16(r) + u16(t)) for r, t in
           [(10, 1024), (11, 2048), (11, 2048), (12, 3072)]]
    write("fitness_decoders_fuzz", "revolutions",
          chunks(crank + wheel + csc + [(60, [0x2C, 0x00, 0x00, 0x00, 0x9F, 0x00, 0x0C, 0x00, 0xE5, 0x42])]))
    write("fitness_decoders_fuzz", "heart_rate",
          chunks([(20, [0x10, 0x3E, 0xB1, 0x03]), (20, [0x11, 0x96, 0x00, 0x90, 0x01, 0x99, 0x01, 0x88, 0x01]),
                  (20, [0x18, 0x50, 0x34, 0x12, 0x00, 0x03]), (20, [0x06, 0x48])]))
    write("fitness_decoders_fuzz", "machine",
          chunks([(1, [0x82, 0x44, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x00]), (1, [0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00]),
                  (1, [0x80, 0x11, 0x01]), (1, [0x80, 0x04, 0x03]), (1, [0x12, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33]),
                  (1, [0x07, 0x2C, 0x01]), (1, [0x08, 0xEC, 0xFF]), (1, [0x02, 0x02]), (1, [0xFF])]))
    base = [0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00]
    groups = [[0] + u16(s) + u16(e) + array(u16(uuid)) for s, e, uuid in
              [(0x01, 0x07, 0x1800), (0x10, 0x22, 0x1826), (0x30, 0x36, 0x1818)]]
    groups.append([0] + u16(0x40) + u16(0x48) + array(base + u16(0x180D) + [0, 0]))
    attributes = [[0] + u16(h) + array(u16(uuid)) for h, uuid in
                  [(0x11, 0x2803), (0x12, 0x2ACC), (0x13, 0x2803), (0x14, 0x2AD2), (0x15, 0x2902), (0x19, 0x2803),
                   (0x1A, 0x2AD9), (0x1B, 0x2901), (0x1C, 0x2902), (0x32, 0x2A63), (0x33, 0x2902)]]
    write("fitness_decoders_fuzz", "discovery", chunks([(0, g) for g in groups + attributes]))
    # Found by the fuzzer: a handle named again as another characteristic's value.
    write("fitness_decoders_fuzz", "handle_claimed_twice",
          base64.b64decode("CAAAAQAHAAIAKAYAABIAAswqBgAAEwACAy8GAAAUAAgAAAEABwACACgGAAASAALSKgYChg=="))

    flags = [0x02, 0x01, 0x06]
    services = [0x07, 0x03, 0x16, 0x18, 0x26, 0x18, 0x18, 0x18]
    bike_data = [0x06, 0x16, 0x26, 0x18, 0x01, 0x20, 0x00]
    name = list(b"Trainer 42")
    write("fitness_advertising_fuzz", "trainer_and_strap",
          chunks([(0x21, flags + services + bike_data), (0x21, [len(name) + 1, 0x09] + name),
                  (0x02, [0x03, 0x03, 0x0D, 0x18, 0x03, 0x08] + list(b"HR")),
                  (0x02, [0x09, 0x09] + list(b"HR Strap"))]))
    write("fitness_advertising_fuzz", "many_senders",
          chunks([(i, [0x03, 0x03, 0x18, 0x18] if i % 2 else [0x03, 0x02, 0x16, 0x18]) for i in range(20)]))


def session_events(service, items):
    """The fitness session target's form: the service's index, then kind, time step, length, payload."""
    return [service] + sum(([kind, step, len(payload)] + list(payload) for kind, step, payload in items), [])


def fitness_session():
    group, info, done, value, response_ = 0, 1, 2, 3, 5

    def completed(handle, result=0):
        return (done, 1, [0] + u16(result) + u16(handle))

    def found(handle, uuid):
        return (info, 0, [0] + u16(handle) + array(u16(uuid)))

    def read(handle, data):
        return (value, 1, [0] + u16(handle) + [0] + array(data))

    def notify(handle, data, step=5, kind=1):
        return (value, step, [0] + u16(handle) + [kind] + array(data))

    machine = [(group, 0, [0] + u16(0x01) + u16(0x05) + array(u16(0x1800))),
               (group, 0, [0] + u16(0x20) + u16(0x31) + array(u16(0x1826))), completed(0x01)]
    machine += [found(h, uuid) for h, uuid in
                [(0x20, 0x2800), (0x21, 0x2803), (0x22, 0x2ACC), (0x23, 0x2803), (0x24, 0x2AD2), (0x25, 0x2901),
                 (0x26, 0x2902), (0x27, 0x2803), (0x28, 0x2AD6), (0x29, 0x2803), (0x2A, 0x2AD9), (0x2B, 0x2902),
                 (0x2C, 0x2803), (0x2D, 0x2ADA), (0x2E, 0x2902)]]
    machine += [completed(0x20), read(0x22, [0x86, 0x54, 0, 0, 0x0C, 0x20, 0, 0]),
                read(0x28, [0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00]), completed(0x26), completed(0x2E), completed(0x2B)]
    machine += [notify(0x24, [0x1F, 0x00, 0xD0, 0x07, 0xA0, 0x00, 0xA0, 0x00, 0xE8, 0x03, 0x00]),
                notify(0x24, [0x60, 0x02, 0x60, 0x09, 0x0C, 0x00, 0x96, 0x00, 0x60], 1),
                (6, 1, [0x00]), notify(0x2A, [0x80, 0x00, 0x01], 1, 2), completed(0x2A),
                notify(0x2D, [0xFF]), (response_, 1, [0] + u16(0x0181))]
    write("fitness_session_fuzz", "machine", session_events(0, machine))

    power = [(group, 0, [0] + u16(0x40) + u16(0x47) + array(u16(0x1818))), completed(0x01),
             found(0x41, 0x2803), found(0x42, 0x2A63), found(0x43, 0x2902), completed(0x40), completed(0x43)]
    power += [notify(0x42, [0x30, 0x00] + u16(200) + u16(0xFFF0) + u16(0xFFFF) + u16(0xF000) + u16(0xFFFE) +
                     u16(0xFC00)),
              notify(0x42, [0x30, 0x00] + u16(210) + u16(0x0004) + u16(0) + u16(0) + u16(0x0001) + u16(0x0800), 60),
              notify(0x42, [0x30, 0x00, 0x10], 1)]
    write("fitness_session_fuzz", "power_wrapping", session_events(1, power))

    strap = [(group, 0, [0] + u16(0x60) + u16(0x65) + array(u16(0x180D))), completed(0x01),
             found(0x61, 0x2803), found(0x62, 0x2A37), found(0x63, 0x2902), completed(0x60), completed(0x63),
             notify(0x62, [0x10, 62, 0xB1, 0x03, 0x00, 0x04], 20), notify(0x62, [0x01, 0x2C, 0x01], 20),
             (7, 0, [])]
    write("fitness_session_fuzz", "strap_and_restart", session_events(3, strap))


if __name__ == "__main__":
    tilde()
    command()
    bgapi_link()
    standard_devices()
    captures()
    reprogram()
    fitness()
    fitness_session()
