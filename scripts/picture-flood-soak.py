#!/usr/bin/env python3
"""A flood of pictures against one brevon, for as long as asked, with its decoders killed.

    scripts/picture-flood-soak.py --brevon BUILD/app/brevon [--runs 1] [--seconds 600]

Each run starts brevon on a copy of the UI fixture mini-app (app/tests/fixtures/app.test.uiapi)
with heavy vector pictures (blurred shapes that draw for seconds to minutes) and cheap ones, and
drives it round after round: two heavy clipboard images, the tab icons, eight heavy toasts, a
cheap clipboard image and a cheap toast, all asked at once, and then one toast that must be
answered; meanwhile the picture decoders of that brevon (its own children, by process id) are
killed every tenth to eight tenths of a second. A run ends after --seconds of rounds, and brevon
is then asked to quit. A round that is not answered within its bound (two minutes), or a run in
which nothing moved for two and a half minutes, is a stall: every thread's stack is taken with
gdb into the run's folder, which is kept, and the soak ends with status 1. So does a quit that
takes more than 30 seconds. Needs a display (scripts/own-display), dbus-daemon and gdb.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(SOURCE, "app", "tests", "fixtures", "app.test.uiapi")
HEAVY = 8
STALL_SECONDS = 150
QUIT_SECONDS = 30


def slow_svg(count, side=40):
    # The same blurred shapes as the tests' slow pictures: each circle is drawn through a blur
    # and a turbulence over the whole canvas.
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 2000 2000">'
           '<defs><filter id="f" filterUnits="userSpaceOnUse" x="-4000" y="-4000" width="10000" '
           'height="10000"><feGaussianBlur stdDeviation="80"/><feTurbulence baseFrequency="0.01" '
           'numOctaves="8"/><feColorMatrix type="matrix" values="0 0 0 0 0.1 0 0 0 0 0.25 0 0 0 0 0.6 0 0 0 0 1"/>'
           '</filter></defs>') % (side, side)
    for i in range(count):
        svg += '<circle cx="%d" cy="%d" r="300" fill="#1840a0" filter="url(#f)"/>' % (i * 37 % 2000, i * 91 % 2000)
    return svg + "</svg>"


CHEAP_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>'
OUTCOME = "document.getElementById('outcome').textContent"


def make_app(app):
    shutil.copytree(FIXTURE, app)
    for i in range(HEAVY):
        with open(os.path.join(app, "heavy-%d.svg" % i), "w") as out:
            out.write(slow_svg(6000 + i))
    for i in range(3):
        with open(os.path.join(app, "icon-%d.svg" % i), "w") as out:
            out.write(slow_svg(7000 + i))
    with open(os.path.join(app, "copy-heavy.svg"), "w") as out:
        out.write(slow_svg(300))
    with open(os.path.join(app, "cheap.svg"), "w") as out:
        out.write(CHEAP_SVG)
    with open(os.path.join(app, "nyapp.json")) as given:
        manifest = json.load(given)
    manifest["tabBar"] = {"items": [{"page": "first", "text": "First"}, {"page": "second", "text": "Second"},
                                    {"page": "typing", "text": "Typing"}]}
    with open(os.path.join(app, "nyapp.json"), "w") as out:
        json.dump(manifest, out)


def fire(method, params):
    return {"eval": "window.run('%s', %s)" % (method, json.dumps(params)), "expect": True}


def round_steps(r):
    own = "ny://nyapp/app.test.uiapi/"
    icons = ["icon-%d.svg" % ((r + i) % 3) if i != 1 else "cheap.svg" for i in range(3)]
    return [
        fire("clipboardImage", {"filePath": own + "copy-heavy.svg"}),
        fire("clipboardImage", {"filePath": own + "heavy-%d.svg" % (r % HEAVY)}),
        fire("tabIcons", {"iconPaths": icons}),
        fire("heavyToasts", {"count": HEAVY}),
        fire("clipboardImage", {"filePath": own + "cheap.svg"}),
        fire("pictureToast", {"image": "cheap.svg"}),
        # The app must still be heard: one call answered within the bound.
        fire("successToast", {"durationMs": 200}),
        {"eval": OUTCOME + " === 'shown'", "expect": True, "limit": 120},
        {"eval": "document.body.dataset.page", "expect": "first"},
    ]


def decoders(parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        fields = stat[stat.rfind(")") + 2:].split()
        if name == "velmora-picture" and int(fields[1]) == parent:
            found.append(int(entry))
    return found


def steps_done(output):
    return output.count("] UI step ") - output.count(" failed: ")


def run_once(brevon_bin, seconds, index, first_round, work):
    home = os.path.join(work, "run-%d" % index)
    os.makedirs(home)
    app = os.path.join(home, "app")
    make_app(app)
    per_round = len(round_steps(0))
    # More rounds than a run gets through: the run ends by time.
    steps = [{"eval": "document.body.dataset.page", "expect": "first"}]
    for r in range(max(50, seconds)):
        steps += round_steps(first_round + r)
    with open(os.path.join(home, "steps.json"), "w") as out:
        json.dump(steps, out)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE, text=True)
    env = dict(os.environ)
    env.update({"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip(), "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "HOME": home, "VELMORA_NYAPP_PATH": app, "BREVON_UI_STEPS": os.path.join(home, "steps.json")})
    if os.geteuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    output_path = os.path.join(home, "output.txt")
    with open(output_path, "w") as output_file:
        brevon = subprocess.Popen([brevon_bin], env=env, stdout=output_file, stderr=subprocess.STDOUT)
    stop = threading.Event()
    kills = [0]

    def killer():
        while not stop.wait(random.uniform(0.1, 0.8)):
            found = decoders(brevon.pid)
            if found:
                try:
                    os.kill(random.choice(found), signal.SIGKILL)
                    kills[0] += 1
                except OSError:
                    pass

    threading.Thread(target=killer, daemon=True).start()
    started = time.time()
    last_done, last_change, stalled = -1, time.time(), False
    while time.time() - started < seconds and brevon.poll() is None:
        time.sleep(2)
        with open(output_path, errors="replace") as output_file:
            text = output_file.read()
        done = steps_done(text)
        if done != last_done:
            last_done, last_change = done, time.time()
        if " failed: " in text or time.time() - last_change > STALL_SECONDS:
            stalled = True
            break
    rounds = max(0, (last_done - 1) // per_round)
    if stalled and brevon.poll() is None:
        with open(os.path.join(home, "stacks.txt"), "w") as out:
            out.write(subprocess.run(["gdb", "-p", str(brevon.pid), "-batch", "-ex", "thread apply all bt"],
                                     capture_output=True, text=True, timeout=300).stdout)
    stop.set()
    asked = time.time()
    ended = brevon.poll() is not None
    brevon.send_signal(signal.SIGTERM)
    try:
        status = brevon.wait(QUIT_SECONDS)
    except subprocess.TimeoutExpired:
        status = None
        brevon.kill()
        brevon.wait()
    quit_seconds = time.time() - asked
    bus.terminate()
    bus.wait()
    healthy = not stalled and not ended and status == 0
    print("run %d: %d rounds in %.0f s, %d decoder kills, %s, quit in %.2f s (status %s)%s"
          % (index, rounds, asked - started, kills[0], "STALLED" if stalled else ("ended early" if ended else "answered"),
             quit_seconds, status, "" if healthy else "; kept in " + home), flush=True)
    if healthy:
        shutil.rmtree(home, ignore_errors=True)
    return rounds, healthy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--brevon", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--seconds", type=int, default=600)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="velmora-picture-flood-")
    total = 0
    for index in range(args.runs):
        rounds, healthy = run_once(os.path.abspath(args.brevon), args.seconds, index, total, work)
        total += rounds
        if not healthy:
            print("picture flood: %d rounds, then a run went wrong" % total)
            return 1
    print("picture flood: %d rounds in %d runs of %d s, every one answered" % (total, args.runs, args.seconds))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
