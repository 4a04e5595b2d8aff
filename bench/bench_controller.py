#!/usr/bin/env python3
"""Whole-controller benchmark: the real program under load, in a private
network namespace (scripts/netns-run; skipped, visibly, when not root).

Each run makes a fresh controller folder holding every service switched on,
the board and panel stand-ins on their pseudo terminals, logic applications
of 200 mixed value blocks each from one signed bundle, 100 alarms, 10
metrics and 1,000 virtual points (100 Modbus devices of 10 points, polled
once a second from a Modbus TCP peer in this script), starts
the controller with its pass profile on (ORMU_PASS_PROFILE), waits for
start-up to settle, restarts the profile's figures, lets it run, then reads
CPU time and VmHWM from /proc and presses console `q`, timing the exit.

Runs: 10,000 blocks, 10,000 blocks with a text feedback loop (a StringConcat
fed back its own output through a selector), 20,000 blocks.

  bench_controller.py BUILD_DIR

Settings (environment):
  ORMU_BENCH_CONTROLLER_SECONDS  measured seconds after start-up (180)
  ORMU_BENCH_CONTROLLER_SETTLE   seconds given to start-up (30)
  ORMU_BENCH_CONTROLLER_RUNS     runs to make, of "10000 10000loop 20000"
  ORMU_BENCH_CONTROLLER_KEEP     1: keep the scratch folders
"""
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BLOCKS_PER_APP = 200
MODBUS_PORTS = [1502, 1503, 1504, 1505]  # a bus holds at most 32 slaves: 25 devices on each
DEFAULT_OFF = ["562a23a1-c255-4bc3-9736-7579831030db", "6eb71068-c92a-44ee-84c8-47803afdd9ab",
               "ae9796d5-a4dd-40d0-aa40-31c2339b97f4", "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088",
               "d6e86843-9806-4f5d-8dca-a9db067be64d"]
MODBUS_SERVICE = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"
PROFILE_SIGNAL = signal.SIGRTMIN + 4  # the controller restarts its pass figures on it

# The value mix of bench_logic: type, inputs, outputs (kind, name).
B, D, S = "BOOL", "DEC", "STRING"
MIX = [
    (701, [(D, "Input1"), (D, "Input2")], [(D, "Output"), (B, "Error")]),
    (702, [(D, "Input1"), (D, "Input2")], [(B, "Output")]),
    (703, [(D, "Input"), (D, "X1"), (D, "X2"), (D, "Y1"), (D, "Y2")], [(D, "Output")]),
    (704, [(D, "Input1"), (D, "Input2")], [(D, "Output"), (B, "Selected")]),
    (705, [(D, "Input1"), (D, "Input2")], [(D, "Output"), (B, "Selected")]),
    (707, [(D, "Temperature"), (D, "Humidity")], [(D, "Output")]),
    (708, [], [(B, "Boolean"), (D, "Decimal"), (S, "String")]),
    (711, [(D, "Input1"), (D, "Input2"), (D, "Percent")], [(D, "Output")]),
    (713, [(B, "Enable"), (B, "Sync"), (B, "Pause"), (D, "Frequency"), (D, "Amplitude"), (D, "Offset")],
     [(D, "Output"), (D, "Phase")]),
    (603, [], [(D, "Time")]),
    (604, [], [(D, "Monotonic")]),
    (611, [(B, "Active"), (B, "Reset")], [(D, "Time")]),
    (612, [], [(D, "Time")]),
    (613, [], [(D, "Time")]),
    (501, [(D, "Input")], [(S, "Output")]),
    (503, [(B, "Boolean"), (D, "Decimal"), (S, "String")], [(B, "Boolean"), (D, "Decimal"), (S, "String")]),
    (504, [(D, "Time"), (S, "Format"), (B, "UTC")], [(S, "String")]),
    (505, [(D, "Value"), (B, "Store")], [(D, "Value")]),
    (506, [(S, "Input1"), (S, "Input2")], [(S, "Output")]),
    (201, [(B, "Input1"), (B, "Input2")], [(B, "Output")]),
    (204, [(B, "Input")], [(B, "Output")]),
    (302, [(B, "Select"), (D, "Input1"), (D, "Input2")], [(D, "Output")]),
    (303, [(B, "Select"), (S, "Input1"), (S, "Input2")], [(S, "Output")]),
]


def constants(t, i):
    return {701: {"Type": i % 10, "Input2": 3}, 702: {"Type": i % 5, "Input2": 0.5},
            703: {"X1": -1, "X2": 1, "Y1": 0, "Y2": 100}, 708: {"Value": "%d.5" % i},
            713: {"Frequency": 0.05, "Offset": 0}, 504: {"Format": "%H:%M:%S"},
            506: {"Input1": "id ", "Input2": " s"}, 303: {"Input1": "low", "Input2": "high"}}.get(t, {})


def logic_document(app, seed, loop):
    """One application of the value mix, wired as bench_logic wires it (earlier
    blocks mostly, a few later ones), its own ids; with `loop`, two more blocks:
    a StringConcat whose Input1 is a selector fed from the concat's output."""
    state = [seed]

    def nxt():
        state[0] = (state[0] * 1103515245 + 12345) & 0xFFFFFFFF
        return state[0] >> 8

    n = BLOCKS_PER_APP
    nodes = [MIX[nxt() % len(MIX)] for _ in range(n)]
    prefix = "5e7a%04x-0000-4000-8001-" % app
    blocks = []
    for i in range(1, n + 1):
        t, inputs, _ = nodes[i - 1]
        wires = []
        for kind, name in inputs:
            if nxt() % 100 < 10:
                continue
            later = nxt() % 100 < 6
            for _ in range(40):
                src = i + 1 + nxt() % 30 if later else i - 1 - nxt() % 30
                if src < 1 or src > n:
                    continue
                fits = [o for k, o in nodes[src - 1][2] if k == kind]
                if not fits:
                    continue
                wires.append({"type": kind, "name": name, "output": fits[nxt() % len(fits)], "block": src})
                break
        blocks.append({"id": i, "type": t, "uuid": prefix + "%012d" % i, "constant": constants(t, i),
                       "input": wires})
    # Two boolean points the alarms and the metrics read, from the first blocks with a boolean output.
    sources = [(i, o) for i in range(1, n + 1) for k, o in nodes[i - 1][2] if k == B][:2]
    for k, (src, out) in enumerate(sources):
        bid = n + 1 + k
        blocks.append({"id": bid, "type": 3, "uuid": prefix + "%012d" % bid,
                       "constant": {"Scope": 3, "Name": "P%d" % k},
                       "input": [{"type": B, "name": "Input", "output": out, "block": src}]})
    if loop:
        a, s = n + 3, n + 4
        blocks.append({"id": a, "type": 506, "uuid": prefix + "%012d" % a, "constant": {"Input2": "x"},
                       "input": [{"type": S, "name": "Input1", "output": "Output", "block": s}]})
        blocks.append({"id": s, "type": 303, "uuid": prefix + "%012d" % s, "constant": {"Input2": "y"},
                       "input": [{"type": S, "name": "Input1", "output": "Output", "block": a}]})
    return {"version": 3, "id": "5e7a%04x-0000-4000-8000-cccccccccccc" % app, "name": "Values%d" % app,
            "block": blocks}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_folder(root, build, blocks, loop):
    apps = blocks // BLOCKS_PER_APP
    logic = os.path.join(root, "values")
    for app in range(apps):
        doc = logic_document(app, 777 + app, loop and app == 0)
        write(os.path.join(logic, "values%03d.logic" % app), json.dumps(doc))
    dev = os.path.join(root, "device")
    for d in ("certs", "bundles", "alarms", "metrics", "virtual"):
        os.makedirs(os.path.join(dev, d), exist_ok=True)
    for uuid in DEFAULT_OFF:
        write(os.path.join(dev, "apps", uuid, "config.json"), '{"version": 1, "enabled": true, "app": {}}')
    # The Modbus service runs the daemon of this build.
    write(os.path.join(dev, "apps", MODBUS_SERVICE, "config.json"), json.dumps(
        {"version": 1, "enabled": True, "app": {"daemon_path": os.path.join(os.path.abspath(build), "modbusd")}}))
    subprocess.run([os.path.join(build, "bundle"), "-k", os.path.join(root, "keys"), "-c", dev, logic,
                    os.path.join(dev, "bundles", "values.bundle")], check=True, stdout=subprocess.DEVNULL)
    point = lambda app, k: "5e7a%04x-0000-4000-8000-cccccccccccc.P%d" % (app % apps, k)
    for i in range(100):
        alarm = {"title": "Bench %d" % i, "eval_interval": 1000, "delay": 0,
                 "conditions": {"logic": "and", "conditions": [
                     {"point": point(i, 1), "operator": "!=", "value": "BOOL(True)"}]}}
        write(os.path.join(dev, "alarms", "bench%03d.alarm" % i), json.dumps(alarm))
    for i in range(10):
        uid = "6d7e0000-0000-4000-8000-%012d" % i
        metric = {"id": uid, "name": "Bench %d" % i, "sources": [{"id": "a", "source": point(i, 0)}],
                  "expression": "sum(a)"}
        write(os.path.join(dev, "metrics", uid + ".json"), json.dumps(metric))
    for i in range(100):
        uid = "7a000000-0000-4000-8000-%012d" % i
        points = [{"name": "p%d" % k, "type": 11, "direction": 1, "poll_interval": 1000,
                   "registers": [{"address": 100 + k}]} for k in range(10)]
        device = {"id": uid, "name": "Bench %d" % i, "data": {
            "type": "master", "tcp_host": "127.0.0.1", "tcp_port": MODBUS_PORTS[i // 25], "slave_id": 1 + i % 25,
            "points": points}}
        write(os.path.join(dev, "virtual", uid + ".MBS"), json.dumps(device))
    return dev


class ModbusPeer(socketserver.BaseRequestHandler):
    """A Modbus TCP slave for every slave id: reads answer zeros, writes are echoed."""

    def handle(self):
        conn = self.request
        buf = b""
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while len(buf) >= 7:
                tid, _, length, unit = struct.unpack(">HHHB", buf[:7])
                if len(buf) < 6 + length:
                    break
                pdu, buf = buf[7:6 + length], buf[6 + length:]
                fn = pdu[0]
                if fn in (1, 2, 3, 4) and len(pdu) >= 5:
                    count = struct.unpack(">H", pdu[3:5])[0]
                    size = (count + 7) // 8 if fn in (1, 2) else 2 * count
                    reply = bytes([fn, size]) + bytes(size)
                elif fn in (5, 6, 15, 16):
                    reply = pdu[:5]
                else:
                    reply = bytes([fn | 0x80, 1])
                try:
                    conn.sendall(struct.pack(">HHHB", tid, 0, len(reply) + 1, unit) + reply)
                except OSError:
                    return


class ModbusServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def start_modbus_peers(ports):
    import threading
    servers = []
    for port in ports:
        server = ModbusServer(("127.0.0.1", port), ModbusPeer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    return servers


def first_line(path, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            with open(path) as f:
                line = f.readline()
            if line.endswith("\n"):
                return line.strip()
        time.sleep(0.1)
    raise RuntimeError("no first line in " + path)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def read_profile(path):
    out = {"worst": [], "worstcpu": []}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("worst", "worstcpu"):
                out.setdefault(parts[0], []).append(
                    tuple(float(x) for x in parts[1:6]) + (parts[6], " ".join(parts[7:])))
            elif parts[0] not in ("bucket", "cpubucket"):
                out[parts[0]] = float(parts[1])
    return out


def resolve_steps(prof, program):
    """The slowest priority task of a pass is written as an offset in the
    program; its symbol names the task."""
    offsets = sorted({w[5] for key in ("worst", "worstcpu") for w in prof[key] if w[5] != "-"})
    names = {}
    if offsets and shutil.which("addr2line"):
        out = subprocess.run(["addr2line", "-f", "-C", "-e", program] + [o[1:] for o in offsets],
                             capture_output=True, text=True).stdout.splitlines()
        names = {o: out[2 * i].split("(")[0] for i, o in enumerate(offsets) if 2 * i < len(out)}
    for key in ("worst", "worstcpu"):
        prof[key] = [w[:5] + (names.get(w[5], w[5]),) + w[6:] for w in prof[key]]


def stop(procs):
    for p in procs:
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)  # its own group: the Modbus daemon goes with it
            except ProcessLookupError:
                pass
    for p in procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def run(build, blocks, loop, seconds, settle):
    root = tempfile.mkdtemp(prefix="ormu-bench-controller-")
    procs, fds, peers = [], [], []
    try:
        dev = make_folder(root, build, blocks, loop)
        peers = start_modbus_peers(MODBUS_PORTS)
        write(os.path.join(root, "board.json"), json.dumps({"device": {"saveTime": 0}, "peripherals": [
            {"type": "DigitalInput", "id": 0, "direction": "MRSW", "name": "DI1", "enabled": True,
             "value": "BOOL(false)"},
            {"type": "DigitalOutput", "id": 0, "direction": "MWSR", "name": "DO1", "enabled": True,
             "value": "BOOL(false)"}]}))
        ports = []
        for name, argv in (("board", [os.path.join(build, "boardsim"), os.path.join(root, "board.json")]),
                           ("panel", [os.path.join(build, "panelsim"), os.path.join(root, "panel.png")])):
            fifo = os.path.join(root, name + ".in")
            os.mkfifo(fifo)
            out = open(os.path.join(root, name + ".out"), "w")
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            fds.append(os.open(fifo, os.O_WRONLY))  # held open: the stand-in's console stays connected
            os.set_blocking(reader, True)
            procs.append(subprocess.Popen(argv, stdin=reader, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True))
            os.close(reader)
            ports.append(first_line(os.path.join(root, name + ".out"), 10))
        write(os.path.join(dev, "config.json"),
              json.dumps({"hardware": {"board_port": ports[0], "panel_port": ports[1]}}))
        shutil.copy(os.path.join(build, "OrmuController"), dev)
        profile = os.path.join(root, "passes.txt")
        env = dict(os.environ, ORMU_WRAP_KEY="wrap.key", ORMU_MODBUS_DAEMON_DIR=os.path.abspath(build),
                   ORMU_PASS_PROFILE=profile)
        log = open(os.path.join(root, "controller.log"), "w")
        keys_r, keys_w = os.pipe()
        controller = subprocess.Popen(["./OrmuController"], cwd=dev, env=env, stdin=keys_r, stdout=log,
                                      stderr=subprocess.STDOUT, start_new_session=True)
        os.close(keys_r)
        fds.append(keys_w)
        procs.insert(0, controller)
        time.sleep(settle)
        if controller.poll() is not None:
            raise RuntimeError("the controller ended during start-up (see %s)" % log.name)
        rss_settled = status_kb(controller.pid, "VmRSS")
        os.kill(controller.pid, PROFILE_SIGNAL)
        t0, c0 = time.time(), cpu_seconds(controller.pid)
        time.sleep(seconds)
        t1, c1 = time.time(), cpu_seconds(controller.pid)
        hwm, rss = status_kb(controller.pid, "VmHWM"), status_kb(controller.pid, "VmRSS")
        q0 = time.time()
        os.write(keys_w, b"q")
        try:
            controller.wait(timeout=30)
            quit_s = time.time() - q0
        except subprocess.TimeoutExpired:
            quit_s = float("inf")
        prof = read_profile(profile) if os.path.exists(profile) else {"worst": [], "worstcpu": []}
        resolve_steps(prof, os.path.join(dev, "OrmuController"))
        return {"blocks": blocks, "loop": loop, "cpu": 100.0 * (c1 - c0) / (t1 - t0), "hwm": hwm / 1024.0,
                "rss": rss / 1024.0, "rss_settled": rss_settled / 1024.0, "quit": quit_s, "prof": prof,
                "seconds": t1 - t0, "root": root}
    finally:
        stop(procs)
        for server in peers:
            server.shutdown()
            server.server_close()
        for fd in fds:
            os.close(fd)
        if os.environ.get("ORMU_BENCH_CONTROLLER_KEEP") != "1":
            shutil.rmtree(root, ignore_errors=True)


def report(results):
    rows = [("load", lambda r: "%d%s" % (r["blocks"], " +loop" if r["loop"] else "")),
            ("measured s", lambda r: "%.0f" % r["seconds"]),
            ("CPU %", lambda r: "%.1f" % r["cpu"]),
            ("VmHWM MB", lambda r: "%.1f" % r["hwm"]),
            ("VmRSS MB (settled/end)", lambda r: "%.1f/%.1f" % (r["rss_settled"], r["rss"])),
            ("passes/s", lambda r: "%.0f" % (r["prof"].get("passes", 0) / max(r["prof"].get("seconds", 1), 1e-9))),
            ("rounds/s", lambda r: "%.1f" % (r["prof"].get("rounds", 0) / max(r["prof"].get("seconds", 1), 1e-9))),
            ("pass p50 us", lambda r: "%.0f" % r["prof"].get("p50_us", -1)),
            ("pass p99 us", lambda r: "%.0f" % r["prof"].get("p99_us", -1)),
            ("pass p99.9 us", lambda r: "%.0f" % r["prof"].get("p999_us", -1)),
            ("pass max us", lambda r: "%.0f" % r["prof"].get("max_us", -1)),
            ("pass CPU p50 us", lambda r: "%.0f" % r["prof"].get("cpu_p50_us", -1)),
            ("pass CPU p99 us", lambda r: "%.0f" % r["prof"].get("cpu_p99_us", -1)),
            ("pass CPU p99.9 us", lambda r: "%.0f" % r["prof"].get("cpu_p999_us", -1)),
            ("pass CPU max us", lambda r: "%.0f" % r["prof"].get("cpu_max_us", -1)),
            ("q to exit s", lambda r: "%.3f" % r["quit"])]
    width = max(len(n) for n, _ in rows)
    print("bench_controller (pass = one main-loop turn outside the throttle sleep; wall time, and the"
          " controller thread's processor time: a pass the machine took the processor from differs):")
    for name, fn in rows:
        print("  %-*s  %s" % (width, name, "  ".join("%18s" % fn(r) for r in results)))
    for r in results:
        for key, what in (("worst", "wall"), ("worstcpu", "processor")):
            print("  slowest passes by %s time, %d blocks%s (us wall / processor / priority tasks / round-robin"
                  " task, s after start-up, slowest priority step, round-robin task):"
                  % (what, r["blocks"], " +loop" if r["loop"] else ""))
            for w in r["prof"][key]:
                print("    %7.0f %7.0f %7.0f %7.0f  %6.1f s  %-28s %s" % w)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench_controller.py BUILD_DIR")
    build = sys.argv[1]
    if os.environ.get("ORMU_NETNS") != "1":
        ok = os.geteuid() == 0 and shutil.which("unshare") and \
            subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0
        if not ok:
            print("bench_controller: SKIPPED (a private network namespace needs root and unshare)")
            return 0
        return subprocess.run([os.path.join(REPO, "scripts", "netns-run"), sys.executable,
                               os.path.abspath(__file__), build]).returncode
    # Ended from outside, the runs still stop what they started (their finally clauses).
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda number, _: sys.exit(128 + number))
    seconds = float(os.environ.get("ORMU_BENCH_CONTROLLER_SECONDS", "180"))
    settle = float(os.environ.get("ORMU_BENCH_CONTROLLER_SETTLE", "30"))
    runs = os.environ.get("ORMU_BENCH_CONTROLLER_RUNS", "10000 10000loop 20000").split()
    results = []
    for name in runs:
        blocks, loop = int(name.replace("loop", "")), name.endswith("loop")
        print("bench_controller: %d blocks%s, %.0f s settle + %.0f s measured ..."
              % (blocks, " with a feedback loop" if loop else "", settle, seconds), flush=True)
        results.append(run(build, blocks, loop, seconds, settle))
    report(results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
