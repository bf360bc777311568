#!/usr/bin/python3
"""Runs the Windows installer under Wine on a virtual X display, in a fresh
Wine prefix inside the test's sandbox, and drives it as a user does: real
pointer presses through xdotool, screenshots through ImageMagick's `import`.

    installer_wine_e2e.py <wine64> <QuorantSetup.exe> <Quorant.exe> <payload tree> <screenshot folder>

The scenarios share one prefix, in this order:

  quick_install        a running Quorant.exe is ended; the 76 files equal the
                       payload; the Run value and both shortcuts name the
                       installed program; nothing is left in the temporary
                       folder; the finish button starts the installed product
  quit_mid_copy        the custom page and the exit question; then, over the
                       earlier installation with a changed file and a file of
                       the user's, a quit mid-copy puts the folder back byte
                       for byte
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import installer_e2e as e2e  # noqa: E402  (the window's geometry and colours, the checks)
from installer_e2e import Failure, check, wait_for, run  # noqa: E402

PREFIX_TIMEOUT = 240
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


class Prefix:
    """A fresh Wine prefix in the sandbox and the user's folders in it."""

    def __init__(self, wine):
        self.wine = wine
        self.root = os.path.join(os.environ["HOME"], "wineprefix")
        os.environ["WINEPREFIX"] = self.root
        os.environ["WINEDEBUG"] = "-all"
        # No offer to download Mono or Gecko: nothing here needs them.
        os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        began = time.monotonic()
        run(wine, "wineboot", "--init", timeout=PREFIX_TIMEOUT)
        print(f"  fresh Wine prefix in {time.monotonic() - began:.1f} s", flush=True)
        users = os.path.join(self.root, "drive_c", "users")
        names = [name for name in os.listdir(users) if name != "Public"]
        check(len(names) == 1, f"the prefix has users {names}, not one")
        self.user_windows = f"C:\\users\\{names[0]}"
        self.user = os.path.join(users, names[0])
        self.roaming = os.path.join(self.user, "AppData", "Roaming")
        self.default_folder = os.path.join(self.roaming, "Quorant")
        self.default_windows = self.user_windows + "\\AppData\\Roaming\\Quorant"
        self.temp = os.path.join(self.user, "AppData", "Local", "Temp")
        self.settings = os.path.join(self.user, "AppData", "Local", "Quorant", "config.ini")
        self.menu_link = os.path.join(self.roaming, "Microsoft", "Windows", "Start Menu",
                                      "Programs", "Pellacor", "Quorant.lnk")
        self.desktop_link = os.path.join(os.path.realpath(os.path.join(self.user, "Desktop")),
                                         "Quorant.lnk")

    def start(self, program, log_path):
        log = open(log_path, "wb")
        return subprocess.Popen([self.wine, program], stdout=log, stderr=subprocess.STDOUT,
                                cwd=os.path.dirname(program)), log

    def run_value(self):
        try:
            output = run(self.wine, "reg", "query", RUN_KEY, "/v", "Quorant").decode(errors="replace")
        except Failure:
            return None
        for line in output.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == "Quorant":
                return parts[2].strip()
        return None

    def recorded_folder(self):
        if not os.path.isfile(self.settings):
            return None
        with open(self.settings, encoding="utf-8", errors="replace") as settings:
            for line in settings:
                key, _, value = line.strip().partition("=")
                if key == "AppPath":
                    return value
        return None

    def leftovers(self):
        return e2e.installer_leftovers_in(self.temp)


def tree_digest(folder):
    """Every file below `folder`, hidden ones included, with its bytes' digest."""
    digest = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                digest[os.path.relpath(path, folder)] = hashlib.sha256(file.read()).hexdigest()
    return digest


def windows_processes(name):
    """Live Wine processes of ours whose Windows program is called `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        program = arguments[0].decode(errors="replace").replace("\\", "/")
        if os.path.basename(program).lower() == name.lower() and e2e.process_alive(int(entry)):
            found.append((int(entry), arguments[0].decode(errors="replace")))
    return found


def link_names(path, target_windows):
    """Whether the shortcut at `path` names `target_windows` (as ANSI or UTF-16)."""
    check(os.path.isfile(path), f"{path} is missing")
    with open(path, "rb") as link:
        data = link.read()
    check(data[:4] == b"\x4c\x00\x00\x00", f"{path} is not a shell link")
    return (target_windows.encode("latin-1", "replace").lower() in data.lower()
            or target_windows.encode("utf-16-le").lower() in data.lower())


class WineInstaller(e2e.Installer):
    """The Windows installer, started through Wine."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.log_path = os.path.join(session.home.sandbox, f"installer-{name}.log")
        self.process, self.log = session.prefix.start(session.installer, self.log_path)
        session.installers.append(self)
        window = run("xdotool", "search", "--sync", "--onlyvisible", "--name", e2e.WINDOW_TITLE,
                     timeout=e2e.WINDOW_TIMEOUT)
        self.window = window.split()[-1].decode()
        self.wait_page("start", e2e.WINDOW_TIMEOUT)


class Session:
    def __init__(self, wine, installer, product, payload, shots):
        self.installer = installer
        self.product = product
        self.payload = payload
        self.shots = shots
        self.home = e2e.Home()
        self.prefix = Prefix(wine)
        self.installers = []
        self.others = []

    def cleanup(self):
        for installer in self.installers:
            installer.stop()
        for process, log in self.others:
            if process.poll() is None:
                process.kill()
                process.wait()
            log.close()
        # Whatever the installers started ends with the prefix's server.
        subprocess.run([os.path.join(os.path.dirname(self.prefix.wine), "wineserver"), "-k"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def quick_install(session):
    prefix = session.prefix
    # A product runs from a folder of its own and is ended by the installation.
    elsewhere = os.path.join(prefix.user, "Running")
    os.makedirs(elsewhere)
    running_copy = os.path.join(elsewhere, "Quorant.exe")
    shutil.copy(session.product, running_copy)
    running = prefix.start(running_copy, os.path.join(session.home.sandbox, "running-product.log"))
    session.others.append(running)
    wait_for("the running product's settings", prefix.recorded_folder, e2e.PRODUCT_TIMEOUT)
    # Its record would send the installation into its folder: this run is a
    # first installation.
    os.remove(prefix.settings)

    installer = WineInstaller(session, "quick")
    installer.screenshot("start.png", "start")
    installer.click(e2e.QUICK_INSTALL)
    installer.wait_page("progress", e2e.INSTALL_TIMEOUT)
    installer.screenshot("progress.png", "progress")
    wait_for("the finish page", lambda: installer.check_running("installing") or installer.page() == "finish",
             e2e.INSTALL_TIMEOUT, 0.25)
    installer.screenshot("finish.png", "finish")

    check(running[0].poll() is not None, "the running Quorant.exe was not ended by the installation")
    installed = tree_digest(prefix.default_folder)
    payload = tree_digest(session.payload)
    check(installed == payload,
          f"{prefix.default_folder} differs from the payload: "
          f"{sorted(set(installed.items()) ^ set(payload.items()))[:4]}")
    check(len(installed) == e2e.PAYLOAD_FILES, f"{len(installed)} files installed, not {e2e.PAYLOAD_FILES}")
    program = prefix.default_windows + "\\Quorant.exe"
    value = prefix.run_value()
    check(value is not None and value.lower() == program.lower(),
          f"the Run value is {value!r}, not {program!r}")
    for link in (prefix.desktop_link, prefix.menu_link):
        check(link_names(link, program), f"{link} does not name {program}")
    leftovers = prefix.leftovers()
    check(not leftovers, f"the temporary folder still holds {leftovers}")

    installer.click(e2e.FINISH)
    code = installer.wait_exit()
    check(code == 0, f"the installer ended with code {code} after the finish button")
    wanted = prefix.default_windows.replace("\\", "/").lower()
    wait_for("the installed product to run and record its folder",
             lambda: (prefix.recorded_folder() or "").replace("\\", "/").lower() == wanted
             and any(wanted in path.replace("\\", "/").lower()
                     for _, path in windows_processes("Quorant.exe")),
             e2e.PRODUCT_TIMEOUT)
    for pid, _ in windows_processes("Quorant.exe"):
        e2e.end_process(pid)
    print(f"  installed {len(installed)} files; Run value {value}", flush=True)


def quit_mid_copy(session):
    prefix = session.prefix
    folder = prefix.default_folder
    # The earlier installation: one of its files differs from the payload's
    # and the user keeps a file of their own beside them.
    changed = os.path.join(folder, "Quorant.exe")
    with open(changed, "ab") as program:
        program.write(b"an earlier build")
    with open(os.path.join(folder, "notes.txt"), "w") as notes:
        notes.write("mine\n")
    before = tree_digest(folder)

    installer = WineInstaller(session, "quit")
    installer.click(e2e.CUSTOMIZE)
    installer.wait_page("custom")
    installer.screenshot("custom.png", "custom")
    installer.click(e2e.CLOSE)
    installer.wait_page("overlay")
    installer.screenshot("overlay.png", "overlay")
    installer.click(e2e.CANCEL)
    installer.wait_page("custom")

    started = time.time()
    installer.click(e2e.INSTALL_NOW)
    installer.wait_page("progress", e2e.INSTALL_TIMEOUT)

    def copied():
        return sum(os.stat(os.path.join(root, name)).st_mtime >= started
                   for root, _, files in os.walk(folder) for name in files)

    def copying():
        installer.check_running("copying")
        return copied() > 0
    wait_for("the copy to be under way", copying, e2e.INSTALL_TIMEOUT, 0.01)
    installer.click(e2e.CLOSE)
    installer.wait_page("overlay")
    installer.screenshot("overlay-during-install.png", "overlay")
    # The copy waits for the answer, however long it takes.
    held = copied()
    time.sleep(2)
    check(copied() == held, f"the copy went on under the exit question: {held} then {copied()} files")
    installer.click(e2e.CONFIRM)
    code = installer.wait_exit()
    check(code == 0, f"confirming the exit question ended the installer with code {code}")
    after = tree_digest(folder)
    check(after == before, f"{folder} was not put back: "
          f"{sorted(set(after.items()) ^ set(before.items()))[:4]}")
    leftovers = prefix.leftovers()
    check(not leftovers, f"the temporary folder still holds {leftovers}")
    print("  quit mid-copy; the earlier installation is back byte for byte", flush=True)


SCENARIOS = [quick_install, quit_mid_copy]


def main(argv):
    if len(argv) != 6:
        print(f"usage: {argv[0]} <wine64> <QuorantSetup.exe> <Quorant.exe> <payload tree> <screenshots>",
              file=sys.stderr)
        return 2
    shots = argv[5]
    if not e2e.prepare_run(argv, shots):
        return 2

    return e2e.run_scenarios(
        lambda: Session(argv[1], *[os.path.abspath(path) for path in argv[2:5]], shots),
        SCENARIOS, shots, "preparing the Wine prefix")

if __name__ == "__main__":
    sys.exit(main(sys.argv))
