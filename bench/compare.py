#!/usr/bin/env python3
"""Runs the installer headless and the archiver alone, alternately, and prints
the install benchmark's figures: one line per figure (median, min, max) and a
summary line. See bench/README.md for what each figure means.

With --windows the Windows build of the driver runs under Wine, in a Wine
prefix of its own, against 7-Zip for Windows alone under Wine; bench/run.sh
--windows starts it inside a sandbox on a virtual X display."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAYLOAD_FILES = 76
RATIO_GOAL = 2.0
STALL_GOAL_MS = 50.0
# The responsiveness figures, one a phase of an installation (see bench/README.md).
STALLS = [
    ("stall_handler_ms", "click handler", "longest event-loop stall, click handler"),
    ("stall_staging_ms", "staging", "longest event-loop stall, staging"),
    ("stall_unpacking_ms", "unpacking", "longest event-loop stall, unpacking"),
    ("stall_copying_ms", "copying", "longest event-loop stall, copying"),
    ("stall_completion_ms", "completion", "longest event-loop stall, completion"),
]


def sandboxed(root, paths, *command):
    """Runs a command of the driver in a fresh private home and temporary
    folder below the bench's work folder (tests/sandbox.sh), and in a PID
    namespace of its own: an installation ends every Quorant.exe it sees."""
    env = dict(os.environ, TMPDIR=paths["work"], QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([os.path.join(root, "tests", "sandbox.sh"), "--own-pids", paths["driver"], *command],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return driver_result(done, command)


def driver_result(done, command):
    """The JSON object a finished driver call printed last; a failed call or
    an installation without the whole payload ends the bench."""
    lines = [line for line in done.stdout.strip().splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        sys.stderr.write(done.stderr[-4000:])
        raise SystemExit(f"install_bench {' '.join(command)} failed ({done.returncode}): {done.stdout.strip()}")
    result = json.loads(lines[-1])
    if command[0] == "install" and (not result.get("ok") or result.get("files") != PAYLOAD_FILES):
        raise SystemExit(f"the installation did not install the payload: {lines[-1]}")
    return result


def archiver_alone(paths):
    """Times `7zz x -y <first volume> -o<empty folder>` (under Wine: 7-Zip for
    Windows, started by Wine as the installer starts it) into a fresh folder
    on the same file system as the installations; returns milliseconds."""
    out = tempfile.mkdtemp(prefix="archiver-", dir=paths["work"])
    try:
        command = [*paths["archiver"], "x", "-y", paths["windows"](paths["volume"]), "-o" + paths["windows"](out)]
        started = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = (time.perf_counter() - started) * 1000.0
        if done.returncode != 0:
            raise SystemExit(f"the archiver failed ({done.returncode}): {done.stderr.decode()[-2000:]}")
        files = sum(len(names) for _, _, names in os.walk(out))
        if files != PAYLOAD_FILES:
            raise SystemExit(f"the archiver unpacked {files} files, not {PAYLOAD_FILES}")
        return elapsed
    finally:
        shutil.rmtree(out)


def worst_stall(runs):
    """The phase whose median stall is longest (the click handler counts as
    one), and that median."""
    medians = [(statistics.median(run[key] for run in runs), phase) for key, phase, _ in STALLS]
    return max(medians)


def print_stalls(runs, suffix=""):
    line("install click handler, its length" + suffix, [run["click_handler_ms"] for run in runs], "ms", 1)
    for key, _, name in STALLS:
        line(name + suffix, [run[key] for run in runs], "ms", 1)
    inside = sum(1 for run in runs if run["started_in_handler"])
    print(f"  the archiver was started inside the click handler in {inside} of {len(runs)} runs")


def line(name, values, unit, digits=0):
    fmt = f"{{:.{digits}f}}"
    med, low, high = (fmt.format(v) for v in (statistics.median(values), min(values), max(values)))
    print(f"{name:<44} median {med:>8} {unit:<4} min {low:>8}  max {high:>8}")


class WinePrefix:
    """A Wine prefix of the bench's own in the sandbox's home, its server kept
    running between the runs, and what an installation leaves in it."""

    def __init__(self, wine):
        if not os.environ.get("QUORANT_TEST_SANDBOX"):
            raise SystemExit("--windows runs inside tests/sandbox.sh: start it with bench/run.sh --windows")
        self.wine = wine
        self.server = os.path.join(os.path.dirname(wine), "wineserver")
        self.root = os.path.join(os.environ["HOME"], "wineprefix")
        os.environ.update(WINEPREFIX=self.root, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(self.root)
        subprocess.run([self.server, "-p"], check=True)
        subprocess.run([wine, "wineboot", "--init"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        # A driver that crashes ends with its backtrace instead of waiting on Wine's crash dialog.
        subprocess.run([wine, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                        "/t", "REG_DWORD", "/d", "0", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        users = os.path.join(self.root, "drive_c", "users")
        names = [name for name in os.listdir(users) if name != "Public"]
        if len(names) != 1:
            raise SystemExit(f"the Wine prefix has users {names}, not one")
        roaming = os.path.join(users, names[0], "AppData", "Roaming")
        self.leftovers = [
            os.path.join(roaming, "Quorant"),
            os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs", "Pellacor"),
            os.path.join(os.path.realpath(os.path.join(users, names[0], "Desktop")), "Quorant.lnk"),
        ]
        self.work = os.path.join(self.root, "drive_c", "bench-runs")
        os.makedirs(self.work)

    def clear(self):
        """Removes what the last installation made, so that each one installs
        afresh into the default folder."""
        for path in self.leftovers:
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)

    def stop(self):
        subprocess.run([self.server, "-k"], stderr=subprocess.DEVNULL)


def under_wine(prefix, paths, *command):
    """Runs a command of the Windows driver in the bench's Wine prefix, after
    clearing what the last installation left there."""
    prefix.clear()
    done = subprocess.run([prefix.wine, paths["driver"], *command], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    return driver_result(done, command)


def measure(args, run, paths):
    """The untimed warm-up, the installer/archiver pairs, the idle runs and
    (where `args.cold_runs`) the cold runs."""
    install = ("install", "--volumes", paths["windows"](paths["volumes"]))
    # One untimed run of each, so that both start from a warm page cache.
    run(*install)
    archiver_alone(paths)

    installs, alone = [], []
    for _ in range(args.pairs):
        # Earlier runs' writes are flushed first, so no run pays for another's.
        os.sync()
        installs.append(run(*install))
        os.sync()
        alone.append(archiver_alone(paths))
    idle = [run("idle") for _ in range(args.pairs)]
    # Last, as they leave the volumes out of the cache for the archiver.
    cold = []
    for _ in range(args.cold_runs):
        os.sync()
        cold.append(run(*install, "--cold"))
    return installs, alone, idle, cold


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pairs", type=int, default=7, help="installer/archiver pairs (at least 5)")
    parser.add_argument("--cold-runs", type=int, default=5,
                        help="installations from a cold page cache (at least 3; none under Wine)")
    parser.add_argument("--windows", action="store_true",
                        help="the Windows build in --build-dir, under Wine (bench/run.sh --windows)")
    parser.add_argument("--wine", default="/usr/lib/wine/wine64", help="the 64-bit Wine loader")
    args = parser.parse_args()
    if args.pairs < 5:
        parser.error("--pairs must be at least 5")
    if args.windows:
        args.cold_runs = 0
    elif args.cold_runs < 3:
        parser.error("--cold-runs must be at least 3")

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(args.build_dir)
    paths = {
        "volumes": os.path.join(build, "bundle", "file"),
        "volume": os.path.join(build, "bundle", "file", "Quorant.zip.001"),
        "windows": lambda path: path,
    }
    prefix = None
    if args.windows:
        prefix = WinePrefix(args.wine)
        work = prefix.work
        paths.update(driver=os.path.join(build, "bench", "install_bench.exe"),
                     archiver=[args.wine, os.path.join(build, "bundle", "file", "7z.exe")],
                     windows=lambda path: "Z:" + path.replace("/", "\\"), work=work)

        def run(*command):
            return under_wine(prefix, paths, *command)
    else:
        work = os.path.join(build, "bench-runs")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        paths.update(driver=os.path.join(build, "bench", "install_bench"),
                     archiver=[shutil.which("7zz") or "/usr/bin/7zz"], work=work)

        def run(*command):
            return sandboxed(root, paths, *command)
    try:
        installs, alone, idle, cold = measure(args, run, paths)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if prefix:
            prefix.stop()
    report(args, work, installs, alone, idle, cold)


def report(args, work, installs, alone, idle, cold):
    def of(key):
        return [run[key] for run in installs]

    ratios = [run["install_ms"] / archiver for run, archiver in zip(installs, alone)]
    total = of("install_ms")

    def share(values):
        return [100.0 * v / t for v, t in zip(values, total)]

    pauses = [run["files"] * run["pause_ms"] for run in installs]
    copying = [run["walk_ms"] - p for run, p in zip(installs, pauses)]
    peak = [run["peak_kib"] / 1024.0 for run in installs]
    base = [run["peak_kib"] / 1024.0 for run in idle]
    base_median = statistics.median(base)

    cores = subprocess.run(["nproc"], stdout=subprocess.PIPE, text=True).stdout.strip()
    print(f"Install benchmark: {args.pairs} installer/archiver pairs run alternately, {cores} cores (nproc), "
          f"runs in {work}")
    if args.windows:
        print("Installer: the 64-bit Windows program under Wine, click on the quick-install button until")
        print("  the finish page is first painted, on a virtual X display, in a Wine prefix of the bench's")
        print("  own in a private home, into a fresh install folder.")
        print("Archiver alone: 7-Zip for Windows (the carried 7z.exe) under Wine, x -y Quorant.zip.001")
        print("  -o<fresh folder>, same volumes, same file system, timed from its start by Wine.")
    else:
        print("Installer: click on the quick-install button until the finish page is first painted,")
        print("  headless (offscreen), in a private home and temporary folder, into a fresh install folder.")
        print("Archiver alone: 7zz x -y Quorant.zip.001 -o<fresh folder>, same volumes, same file system.")
    line("install time, installer", total, "ms")
    line("install time, archiver alone", alone, "ms")
    line("install time ratio (installer / archiver)", ratios, "x", 2)
    print("Phases, as a share of the installer's time, measured from outside the window:")
    print("  staging     click until the archiver is started (stopping check, copies out of the bundle)")
    print("  unpacking   the archiver running (its process object's state)")
    print("  pauses      files x one Delay_MSec(10) of the installer timed alone in the same process")
    print("  copying     the rest of the walk (archiver's end until the finish page is shown): file")
    print("              copies, labels, progress bar, and whatever the pauses let through beyond 10 ms")
    print("  completion  finish page shown until first painted (shortcuts, log-on entry, staging removal)")
    line("phase staging", share(of("staging_ms")), "%", 1)
    line("phase unpacking", share(of("unpacking_ms")), "%", 1)
    line("phase copying", share(copying), "%", 1)
    line("phase pauses", share(pauses), "%", 1)
    line("phase completion", share(of("completion_ms")), "%", 1)
    line("  staging", of("staging_ms"), "ms")
    line("    of which stopping check (timed alone)", of("stop_check_ms"), "ms", 1)
    line("  unpacking", of("unpacking_ms"), "ms")
    line("  copying", copying, "ms")
    line("    same walk of QFile::copy calls alone", of("file_copies_ms"), "ms")
    line("  pauses", pauses, "ms")
    line("    one pause, timed alone", of("pause_ms"), "ms", 2)
    line("  completion", of("completion_ms"), "ms")
    if args.windows:
        print("Peak memory: the driver's peak working set after an installation, and of the same window")
        print("  shown for 0.5 s and closed without installing (baseline).")
    else:
        print("Peak memory: VmHWM of the driver after an installation, and of the same window shown")
        print("  for 0.5 s and closed without installing (baseline); file-backed: RssFile after the")
        print("  installation (the executable's own pages, the bundle's among them, clean and reclaimable).")
    line("peak resident, installation", peak, "MiB", 1)
    line("peak resident, baseline", base, "MiB", 1)
    line("peak resident, installation - baseline", [p - base_median for p in peak], "MiB", 1)
    if not args.windows:
        line("resident file-backed, after installation", [run["file_backed_kib"] / 1024.0 for run in installs],
             "MiB", 1)
        line("resident file-backed, baseline", [run["file_backed_kib"] / 1024.0 for run in idle], "MiB", 1)
    print("Responsiveness: the install click handler's length, and the largest late arrival of a")
    print("  10 ms timer (beyond when it was due) per phase: inside the click handler (where it")
    print("  waits in an event loop of its own; its length where it does not), staging (until the")
    print("  archiver is started), unpacking (archiver running), copying (the walk, until the finish")
    print("  page is shown), completion (until first painted). After the handler, a stall that spans")
    print("  two phases counts whole in the one in which most of it lies.")
    print_stalls(installs)

    def mib(runs, key):
        return [run[key] / 1024.0 for run in runs]

    ratio = statistics.median(ratios)
    warm_stall, warm_phase = worst_stall(installs)
    summary = (f"summary: install {ratio:.2f}x the archiver alone (goal <= {RATIO_GOAL:.1f}x: "
               f"{'met' if ratio <= RATIO_GOAL else 'missed'}); longest stall of a phase, medians: "
               f"warm {warm_stall:.0f} ms ({warm_phase})")
    tail = (f"; peak memory {statistics.median(peak):.0f} MiB "
            f"(+{statistics.median(peak) - base_median:.0f} over baseline); {cores} cores")
    if not cold:
        print("Cold runs: none under Wine (the page cache is the Linux kernel's, out of the driver's reach).")
        print(f"{summary} (goal <= {STALL_GOAL_MS:.0f} ms in every phase: "
              f"{'met' if warm_stall <= STALL_GOAL_MS else 'missed'}){tail}")
        return

    print(f"Cold runs: {args.cold_runs} installations, each after sync and posix_fadvise(DONTNEED) of the")
    print("  driver's executable (the bundle lies inside it) and the seven volumes, right before the")
    print("  click; pages the driver has mapped stay. Page-cache residency (mincore) of those files:")
    line("executable resident before the drop", mib(cold, "before_drop_exe_resident_kib"), "MiB", 1)
    line("executable resident at the click", mib(cold, "at_click_exe_resident_kib"), "MiB", 1)
    line("volumes resident at the click", mib(cold, "at_click_volumes_resident_kib"), "MiB", 1)
    print(f"  (executable {cold[0]['at_click_exe_kib'] / 1024.0:.1f} MiB, volumes "
          f"{cold[0]['at_click_volumes_kib'] / 1024.0:.1f} MiB; warm runs at the click: executable "
          f"{statistics.median(mib(installs, 'at_click_exe_resident_kib')):.1f} MiB, volumes "
          f"{statistics.median(mib(installs, 'at_click_volumes_resident_kib')):.1f} MiB resident, medians)")
    line("install time, installer, cold", [run["install_ms"] for run in cold], "ms")
    line("  staging, cold", [run["staging_ms"] for run in cold], "ms")
    print_stalls(cold, ", cold")

    cold_stall, cold_phase = worst_stall(cold)
    stalls_met = max(warm_stall, cold_stall) <= STALL_GOAL_MS
    print(f"{summary}, cold {cold_stall:.0f} ms ({cold_phase}) "
          f"(goal <= {STALL_GOAL_MS:.0f} ms in every phase: {'met' if stalls_met else 'missed'}){tail}")


if __name__ == "__main__":
    main()
