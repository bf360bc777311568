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
                       the user's, the copy waits under the exit question and
                       a quit mid-copy puts the folder back byte for byte
  planted_tools_and_loose_product
                       the installer in Downloads beside a stranger's
                       tasklist.exe and taskkill.exe, started from a folder
                       that holds them too; a Quorant.exe run from Downloads
                       (beside the user's Qt5Core.dll) is remembered there by
                       its settings and a Run value: the planted tools never
                       run, the real ones end the product, the field shows the
                       default folder, the installation goes there and
                       Downloads is unchanged byte for byte
  install_folder_cases an earlier installation remembered by a quoted Run
                       value, one with arguments, a REG_EXPAND_SZ with
                       %USERPROFILE% and a config.ini written by hand with
                       backslashes, and a typed folder with a blank: the field
                       names the folder, the installation lands there, the Run
                       value written back is quoted where the path has a blank
  refused_up_front     typed folders with forbidden characters, reserved
                       device names and a trailing dot, and TEMP/TMP naming a
                       file and a missing folder: each refused with its reason
                       before anything happens (the running product runs on,
                       nothing is staged or made)
  product_left_running a Quorant.exe started anew as fast as it is ended:
                       the window says it still runs, nothing is staged or
                       copied

Notices and the install folder field are read as a user would copy them
(Ctrl+A, Ctrl+C), through the X clipboard that Wine fills.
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
ENVIRONMENT_KEY = r"HKCU\Environment"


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
        # A program that crashes ends at once (Wine's line on the fault in
        # its output) instead of waiting behind Wine's crash dialog.
        run(wine, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD",
            "/d", "0", "/f")
        print(f"  fresh Wine prefix in {time.monotonic() - began:.1f} s", flush=True)
        users = os.path.join(self.root, "drive_c", "users")
        names = [name for name in os.listdir(users) if name != "Public"]
        check(len(names) == 1, f"the prefix has users {names}, not one")
        self.user_windows = f"C:\\users\\{names[0]}"
        self.user = os.path.join(users, names[0])
        self.roaming = os.path.join(self.user, "AppData", "Roaming")
        self.default_folder = os.path.join(self.roaming, "Quorant")
        self.default_windows = self.user_windows + "\\AppData\\Roaming\\Quorant"
        # The temporary folder the user's programs are given (the leftovers'
        # checks look there).
        self.temp_windows = self.registry_value(ENVIRONMENT_KEY, "TEMP")
        check(self.temp_windows, f"the prefix names no TEMP in {ENVIRONMENT_KEY}")
        self.temp = self.unix_path(self.temp_windows.replace("%USERPROFILE%", self.user_windows))
        self.settings = os.path.join(self.user, "AppData", "Local", "Quorant", "config.ini")
        self.menu_link = os.path.join(self.roaming, "Microsoft", "Windows", "Start Menu",
                                      "Programs", "Pellacor", "Quorant.lnk")
        self.desktop_link = os.path.join(os.path.realpath(os.path.join(self.user, "Desktop")),
                                         "Quorant.lnk")

    def start(self, program, log_path, *arguments, cwd=None):
        log = open(log_path, "wb")
        return subprocess.Popen([self.wine, program, *arguments], stdout=log, stderr=subprocess.STDOUT,
                                cwd=cwd or os.path.dirname(program)), log

    def windows_path(self, path):
        """The Windows name of `path`, a file or folder in the user's folder."""
        return self.user_windows + "\\" + os.path.relpath(path, self.user).replace("/", "\\")

    def set_run_value(self, kind, text):
        run(self.wine, "reg", "add", RUN_KEY, "/v", "Quorant", "/t", kind, "/d", text, "/f")

    def forget_installation(self):
        """No Run value and no product settings: nothing names a folder."""
        subprocess.run([self.wine, "reg", "delete", RUN_KEY, "/v", "Quorant", "/f"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if os.path.exists(self.settings):
            os.remove(self.settings)

    def write_settings(self, app_path):
        """The product's settings file, as a user edits it by hand."""
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w", encoding="utf-8", newline="\r\n") as settings:
            settings.write(f"[System]\nAppPath={app_path}\n")

    def unix_path(self, windows):
        check(windows[:3].upper() == "C:\\", f"{windows} is not on drive C:")
        return os.path.join(self.root, "drive_c", *windows[3:].split("\\"))

    def registry_value(self, key, name):
        try:
            output = run(self.wine, "reg", "query", key, "/v", name).decode(errors="replace")
        except Failure:
            return None
        for line in output.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def run_value(self):
        return self.registry_value(RUN_KEY, "Quorant")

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

    def __init__(self, session, name, program=None, cwd=None):
        self.session = session
        self.name = name
        self.log_path = os.path.join(session.home.sandbox, f"installer-{name}.log")
        self.process, self.log = session.prefix.start(program or session.installer, self.log_path, cwd=cwd)
        session.installers.append(self)

        def window():
            self.check_running("waiting for its window")
            # A search fails when a window it walks goes meanwhile (the last
            # installer's, Wine's own).
            try:
                return run("xdotool", "search", "--onlyvisible", "--name", e2e.WINDOW_TITLE).split()
            except Failure:
                return None
        self.window = wait_for(f"the window of the installer ({name})", window, e2e.WINDOW_TIMEOUT, 0.2)[-1].decode()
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
    failure = wait_installed(installer)
    check(failure is None, f"the installation failed: {failure}")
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


# ---------------------------------------------------------------------------
# What the window says, and the programs put in the installer's way

STAND_INS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_ins.c")
MINGW_GCC = "x86_64-w64-mingw32-gcc-posix"
# name: what stand_ins.c builds, and the kind of program
STAND_INS = {
    "planted-tool.exe": ("PLANTED_TOOL", "-mconsole"),
    "Quorant.exe": ("SHORT_LIVED", "-mwindows"),
    "keeps-starting.exe": ("KEEPS_STARTING", "-mwindows"),
}
NOTICE_RED = (200, 0, 0)
STILL_RUNNING = "Quorant 仍在运行，未能将它结束：请先退出 Quorant，再安装"
STOP_STEP_TIMEOUT = 60


def stand_ins(session):
    """The folder of the stand-ins, built on first use."""
    folder = os.path.join(session.home.sandbox, "stand-ins")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for name, (kind, subsystem) in STAND_INS.items():
            run(MINGW_GCC, "-O2", f"-D{kind}", subsystem, "-o", os.path.join(folder, name), STAND_INS_SOURCE,
                timeout=120)
    return folder


def same_folder(path, windows):
    """Whether `path` (either separator) names the folder `windows`, as Windows
    compares names: without regard to case."""
    return path is not None and path.replace("/", "\\").rstrip("\\").lower() == windows.lower()


def clipboard_text():
    """The text on the X clipboard, where Wine puts what a Windows program
    copies; None when there is none."""
    from Xlib import X, display
    connection = display.Display()
    try:
        window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        holder = connection.intern_atom("QUORANT_E2E_CLIPBOARD")
        window.convert_selection(connection.intern_atom("CLIPBOARD"), connection.intern_atom("UTF8_STRING"),
                                 holder, X.CurrentTime)
        connection.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            while connection.pending_events():
                event = connection.next_event()
                if event.type != X.SelectionNotify:
                    continue
                if event.property == X.NONE:
                    return None
                value = window.get_full_property(holder, X.AnyPropertyType)
                if value is None:
                    return None
                data = value.value
                return data.decode("utf-8", errors="replace") if isinstance(data, bytes) else str(data)
            time.sleep(0.02)
        return None
    finally:
        connection.close()


def copy_text_at(installer, point):
    """The text of the control at `point`, copied as a user does: a click,
    Ctrl+A, Ctrl+C, and Tab on to the next control, so that nothing stays
    selected. Line-break hints (zero-width spaces) are dropped."""
    # The pointer may be there already, where a synchronous move would wait
    # for a motion that never comes.
    x, y, _, _ = installer.geometry()
    run("xdotool", "mousemove", str(x + point[0]), str(y + point[1]), "click", "1")
    run("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c", "Tab")
    text = clipboard_text()
    return None if text is None else text.replace("\u200b", "")


def field_text(installer, wanted_folder):
    """The install folder field's text, once it names `wanted_folder` or
    after a few tries."""
    text = None
    for _ in range(10):
        text = copy_text_at(installer, e2e.PATH_FIELD)
        if same_folder(text, wanted_folder):
            break
        time.sleep(0.3)
    return text


def notice_point(picture):
    """A point of the red notice's text in the window, or None."""
    width, height = picture.size
    pixels = picture.load()
    red = [(x, y) for y in range(height) for x in range(width) if e2e.close_to(pixels[x, y], NOTICE_RED, 40)]
    return red[len(red) // 2] if len(red) >= 20 else None


def notice_text(installer, says, timeout):
    """The notice on the page once `says(text)` holds for it, or the last
    notice seen after `timeout` seconds (None when none was shown)."""
    text = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        installer.check_running("waiting for a notice")
        point = notice_point(installer.picture())
        if point:
            text = copy_text_at(installer, point)
            if text is not None and says(text):
                return text
        time.sleep(0.3)
    return text


def wait_installed(installer):
    """Waits for the end of the installation: None on the finish page, the
    notice where it failed."""
    def ended():
        installer.check_running("installing")
        picture = installer.picture()
        if e2e.page_of(picture) == "finish":
            return "finished"
        return "failed" if notice_point(picture) else None
    if wait_for(f"the end of the installation ({installer.name})", ended, e2e.INSTALL_TIMEOUT, 0.25) == "finished":
        return None
    return notice_text(installer, lambda text: True, e2e.PAGE_TIMEOUT) or "a notice that could not be copied"


def payload_digest(session):
    if not hasattr(session, "payload_files"):
        session.payload_files = tree_digest(session.payload)
    return session.payload_files


def check_holds_payload(session, folder):
    installed = tree_digest(folder)
    wrong = sorted(name for name, digest in payload_digest(session).items() if installed.get(name) != digest)
    check(not wrong, f"{folder} does not hold the payload: {len(wrong)} files differ or are missing, "
          f"such as {wrong[:3]}")


def quit_installer(installer):
    installer.click(e2e.CLOSE)
    installer.wait_page("overlay")
    installer.click(e2e.CONFIRM)
    code = installer.wait_exit()
    check(code == 0, f"quitting the installer ({installer.name}) ended it with code {code}")


def start_product(session, program, name):
    """Starts the product `program` in the prefix and waits until it has
    recorded its folder; its process and log."""
    prefix = session.prefix
    if os.path.exists(prefix.settings):
        os.remove(prefix.settings)
    running = prefix.start(program, os.path.join(session.home.sandbox, f"{name}.log"))
    session.others.append(running)
    folder = prefix.windows_path(os.path.dirname(program))
    wait_for(f"{program} to run and record its folder",
             lambda: same_folder(prefix.recorded_folder(), folder), e2e.PRODUCT_TIMEOUT)
    return running


def planted_tools_and_loose_product(session):
    prefix = session.prefix
    tools = stand_ins(session)
    # Wine links Downloads to the Unix home; a Windows user's is a folder.
    downloads = os.path.join(prefix.user, "Downloads")
    if os.path.islink(downloads):
        os.remove(downloads)
    os.makedirs(downloads, exist_ok=True)
    started_in = os.path.join(prefix.user, "Work")
    os.makedirs(started_in)
    setup = os.path.join(downloads, "QuorantSetup.exe")
    shutil.copy(session.installer, setup)
    for folder in (downloads, started_in):
        for tool in ("tasklist.exe", "taskkill.exe"):
            shutil.copy(os.path.join(tools, "planted-tool.exe"), os.path.join(folder, tool))
    with open(os.path.join(downloads, "Qt5Core.dll"), "wb") as library:
        library.write(b"MZ the user's own Qt5Core.dll\n" * 512)
    loose = os.path.join(downloads, "Quorant.exe")
    shutil.copy(session.product, loose)
    # Run from Downloads, the product records that folder; a Run value names it too.
    running = start_product(session, loose, "loose-product")
    downloads_windows = prefix.windows_path(downloads)
    prefix.set_run_value("REG_SZ", downloads_windows + "\\Quorant.exe")
    before = tree_digest(downloads)

    installer = WineInstaller(session, "downloads", program=setup, cwd=started_in)
    installer.click(e2e.CUSTOMIZE)
    installer.wait_page("custom")
    field = field_text(installer, prefix.default_windows)
    installer.screenshot("downloads-field.png", "custom")
    installer.click(e2e.INSTALL_NOW)
    failure = wait_installed(installer)
    installer.screenshot("downloads-end.png")

    ran = sorted(os.path.join(folder, name) for folder in (downloads, started_in)
                 for name in os.listdir(folder) if name.endswith(".ran"))
    check(not ran, f"the installation ran the planted tools: {ran}")
    check(running[0].poll() is not None, "the Quorant.exe running from Downloads was not ended")
    check(failure is None, f"the installation failed: {failure}")
    check(same_folder(field, prefix.default_windows),
          f"with a loose Quorant.exe remembered in Downloads the field showed {field!r}, "
          f"not the default folder {prefix.default_windows}")
    after = tree_digest(downloads)
    check(after == before, f"{downloads} changed: {sorted(set(after.items()) ^ set(before.items()))[:4]}")
    check_holds_payload(session, prefix.default_folder)
    program = prefix.default_windows + "\\Quorant.exe"
    value = prefix.run_value()
    check(value == program, f"the Run value is {value!r}, not {program!r}")
    quit_installer(installer)
    print("  the planted tools did not run; the product was ended; Downloads is unchanged", flush=True)


# Where an installation lands: an earlier installation (a folder with the
# product and its uninstaller) remembered in the forms Windows and its users
# write, and a typed folder with a blank. The field names the folder; the
# installation replaces the files there; the Run value written back names the
# program there, quoted where it holds a blank.
INSTALL_FOLDER_CASES = [
    # name, the folder below the user's, how it is given, the text given
    ("run-quoted", r"Old Apps\Quorant", "REG_SZ", '"{folder}\\Quorant.exe"'),
    ("run-arguments", r"Programs\Quorant", "REG_SZ", "{folder}\\Quorant.exe /minimized"),
    ("run-expand", r"Expanded\Quorant", "REG_EXPAND_SZ", "%USERPROFILE%\\Expanded\\Quorant\\Quorant.exe"),
    # \t, \n and the user's \r and \u are QSettings escapes
    ("config-backslashes", r"tools\new\Quorant", "config.ini", "{folder}"),
    ("typed-blank", r"My Apps\Quorant", "typed", "{folder}"),
]


def install_folder_cases(session):
    prefix = session.prefix
    for name, below, given, text in INSTALL_FOLDER_CASES:
        folder = os.path.join(prefix.user, *below.split("\\"))
        folder_windows = prefix.windows_path(folder)
        text = text.format(folder=folder_windows)
        prefix.forget_installation()
        if given == "typed":
            os.makedirs(os.path.dirname(folder))
        else:
            os.makedirs(folder)
            for file in ("Quorant.exe", "Xiezai.exe"):
                shutil.copy(os.path.join(session.payload, file), folder)
            if given == "config.ini":
                prefix.write_settings(text)
            else:
                prefix.set_run_value(given, text)
                stored = prefix.run_value()
                check(stored == text, f"{name}: the Run value reads back as {stored!r}, not {text!r}")
        default_before = tree_digest(prefix.default_folder)

        installer = WineInstaller(session, name)
        installer.click(e2e.CUSTOMIZE)
        installer.wait_page("custom")
        if given == "typed":
            installer.type_into_field(e2e.PATH_FIELD, folder_windows)
        else:
            field = field_text(installer, folder_windows)
            check(same_folder(field, folder_windows),
                  f"{name}: with {given} {text!r} the field shows {field!r}, not {folder_windows}")
        installer.screenshot(f"folder-{name}.png", "custom")
        installer.click(e2e.INSTALL_NOW)
        failure = wait_installed(installer)
        check(failure is None, f"{name}: the installation failed: {failure}")

        check_holds_payload(session, folder)
        check(tree_digest(prefix.default_folder) == default_before,
              f"{name}: the installation changed the default folder")
        program = folder_windows + "\\Quorant.exe"
        wanted = f'"{program}"' if " " in program else program
        value = prefix.run_value()
        check(value == wanted, f"{name}: the Run value written is {value!r}, not {wanted!r}")
        quit_installer(installer)
        print(f"  {name}: installed into {folder_windows}; Run value {value}", flush=True)


# Typed folders Windows cannot make, each refused before anything is
# stopped or staged, the notice naming the name at fault and why.
REFUSED_FOLDERS = [
    # below the user's folder, the name at fault, a word of the reason
    (r"A|B\Quorant", "A|B", "|"),
    (r"Apps\What?\Quorant", "What?", "?"),
    (r"Apps*\Quorant", "Apps*", "*"),
    (r"CON\Quorant", "CON", "设备名"),
    (r"nul.txt\Quorant", "nul.txt", "设备名"),
    (r"Apps\COM1", "COM1", "设备名"),
    (r"Quorant.", "Quorant.", "句点"),
]
# TEMP and TMP naming what cannot hold the staging: the notice names the
# variables a Windows user sets, never Linux's TMPDIR.
REFUSED_TEMPS = [
    ("file", "temp.txt", "临时文件夹 {temp} 不是文件夹：请把环境变量 TEMP/TMP 设为一个文件夹"),
    ("missing", r"No Temp\Here",
     "临时文件夹 {temp} 不存在：请创建它，或把环境变量 TEMP/TMP 设为一个存在的文件夹"),
]


def refused_up_front(session):
    prefix = session.prefix
    running = start_product(session, os.path.join(prefix.user, "Running", "Quorant.exe"), "refused-product")
    user_before = sorted(os.listdir(prefix.user))
    temp_before = sorted(os.listdir(prefix.temp))

    def check_nothing_done(case):
        check(running[0].poll() is None, f"{case}: the running Quorant.exe was ended")
        check(sorted(os.listdir(prefix.temp)) == temp_before,
              f"{case}: the temporary folder changed: {sorted(set(os.listdir(prefix.temp)) ^ set(temp_before))}")
        check(sorted(os.listdir(prefix.user)) == user_before,
              f"{case}: the user's folder changed: {sorted(set(os.listdir(prefix.user)) ^ set(user_before))}")

    installer = WineInstaller(session, "refused")
    installer.click(e2e.CUSTOMIZE)
    installer.wait_page("custom")
    for number, (below, name, reason) in enumerate(REFUSED_FOLDERS, 1):
        typed = prefix.user_windows + "\\" + below

        def says(text):
            return (text.startswith("无法安装到这个文件夹：") and f"“{name}”" in text and reason in text
                    and "不存在" not in text)
        installer.type_into_field(e2e.PATH_FIELD, typed)
        installer.click(e2e.INSTALL_NOW)
        text = notice_text(installer, says, e2e.PAGE_TIMEOUT)
        installer.screenshot(f"refused-folder-{number}.png", "custom")
        check(text is not None and says(text), f"{typed} was refused with {text!r}")
        check_nothing_done(typed)
        print(f"  {typed}: {text}", flush=True)
    quit_installer(installer)

    originals = {variable: prefix.registry_value(ENVIRONMENT_KEY, variable) for variable in ("TEMP", "TMP")}
    for kind, below, wording in REFUSED_TEMPS:
        temp = os.path.join(prefix.user, *below.split("\\"))
        temp_windows = prefix.windows_path(temp)
        if kind == "file":
            with open(temp, "w") as file:
                file.write("not a folder\n")
        user_before = sorted(os.listdir(prefix.user))
        default_before = tree_digest(prefix.default_folder)
        wanted = wording.format(temp=temp_windows)
        try:
            for variable in originals:
                run(prefix.wine, "reg", "add", ENVIRONMENT_KEY, "/v", variable, "/d", temp_windows, "/f")
            installer = WineInstaller(session, f"temp-{kind}")
        finally:
            for variable, value in originals.items():
                run(prefix.wine, "reg", "add", ENVIRONMENT_KEY, "/v", variable,
                    "/t", "REG_EXPAND_SZ" if "%" in value else "REG_SZ", "/d", value, "/f")
        installer.click(e2e.QUICK_INSTALL)
        text = notice_text(installer, lambda text: text == wanted, e2e.PAGE_TIMEOUT)
        installer.screenshot(f"refused-temp-{kind}.png", "start")
        check(text == wanted, f"with TEMP and TMP set to {temp_windows} the notice is {text!r}, not {wanted!r}")
        check_nothing_done(f"TEMP {temp_windows}")
        check(tree_digest(prefix.default_folder) == default_before,
              f"TEMP {temp_windows}: the default folder changed")
        quit_installer(installer)
        print(f"  TEMP {temp_windows}: {text}", flush=True)
    e2e.end_process(running[0].pid)


def product_left_running(session):
    prefix = session.prefix
    tools = stand_ins(session)
    folder = os.path.join(prefix.user, "Restarting")
    os.makedirs(folder)
    for name in ("Quorant.exe", "keeps-starting.exe"):
        shutil.copy(os.path.join(tools, name), folder)
    prefix.forget_installation()
    default_before = tree_digest(prefix.default_folder)
    temp_before = sorted(os.listdir(prefix.temp))
    watcher = prefix.start(os.path.join(folder, "keeps-starting.exe"),
                           os.path.join(session.home.sandbox, "keeps-starting.log"),
                           prefix.windows_path(os.path.join(folder, "Quorant.exe")), "50")
    session.others.append(watcher)
    wait_for("copies of Quorant.exe", lambda: len(windows_processes("Quorant.exe")) >= 3, e2e.PRODUCT_TIMEOUT)

    installer = WineInstaller(session, "left-running")
    installer.click(e2e.QUICK_INSTALL)
    text = notice_text(installer, lambda text: text == STILL_RUNNING, STOP_STEP_TIMEOUT)
    installer.screenshot("still-running.png", "start")
    check(text == STILL_RUNNING, f"with a Quorant.exe left after the stop step the notice is {text!r}")
    check(sorted(os.listdir(prefix.temp)) == temp_before,
          f"the temporary folder changed: {sorted(set(os.listdir(prefix.temp)) ^ set(temp_before))}")
    check(tree_digest(prefix.default_folder) == default_before, "files were copied into the default folder")
    quit_installer(installer)
    watcher[0].kill()
    watcher[0].wait()
    for pid, _ in windows_processes("Quorant.exe"):
        e2e.end_process(pid)


SCENARIOS = [quick_install, quit_mid_copy, planted_tools_and_loose_product, install_folder_cases,
             refused_up_front, product_left_running]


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
