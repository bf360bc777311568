#!/usr/bin/python3
"""Runs the real installer executable on a virtual X display and drives it
the way a user does: real pointer presses, drags and key strokes through
xdotool, screenshots of the screen through ImageMagick's `import`.

    installer_e2e.py <installer> <product> <screenshot folder>

It must run inside tests/sandbox.sh: the installer writes into HOME, the XDG
folders and TMPDIR, and the scenarios share that one home in this order:

  close_and_quit_mid_copy   close/cancel on the start page, then a window
                            manager's close request and confirm while files
                            are being copied
  quick_install             quick install over that partial folder, desktop
                            entries, clean staging, the product launched
  custom_install            a typed folder with a blank, one option unticked,
                            the product launched from the new folder
  second_run                the earlier folder is found, the running product
                            is ended, the install into it succeeds
  drag_window               a drag on the window's background moves it

Every process the run starts (installers, the products they launch, the
archiver they stage) is ended on the way out, also after a failure.
"""

import configparser
import filecmp
import io
import os
import signal
import stat
import subprocess
import sys
import time

from PIL import Image

WINDOW_TITLE = "Install Tessaline"
PAYLOAD_FILES = 76
PRODUCT_EXE = "Quorant.exe"

# Centres of the controls, relative to the window's top-left corner.
QUICK_INSTALL = (95 + 50 + 85, 240 + 20 + 18)     # pushButton on frame1
CUSTOMIZE = (95 + 170 + 40, 240 + 150 + 8)        # ButtonCustomize on frame1
CLOSE = (325 + 10, 15 + 10)                       # closeButton
PATH_FIELD = (70 + 130, 230 + 33 + 10)            # lineEditPath on frameZidingyi
SYSTEM_MENU_BOX = (70 + 120 + 8, 230 + 70 + 8)    # SystemMenu, its indicator
INSTALL_NOW = (70 + 75 + 85, 230 + 100 + 18)      # pushButton_3
FINISH = (50 + 95 + 85, 220 + 40 + 20)            # StarButton on framejieshu
OVERLAY_BOX = ((460 - 408) // 2, (416 - 250) // 2)
CONFIRM = (OVERLAY_BOX[0] + 30 + 80, OVERLAY_BOX[1] + 190 + 20)   # pushButtonOK
CANCEL = (OVERLAY_BOX[0] + 218 + 80, OVERLAY_BOX[1] + 190 + 20)   # pushButtonNO
BACKGROUND = (230, 225)     # between the logo and the page frames: no control
DRAG_BY = (100, 60)

# Colours that tell the pages apart.
INSTALL_BLUE = [(0x13, 0xB7, 0xF5), (0x4D, 0xD2, 0xFF)]   # face and hover
WHITE = [(255, 255, 255)]
BAR = [(0x0A, 0xAB, 0xE9), (0xE0, 0xE0, 0xE0)]            # chunk and groove
BAR_ROW = 276
OVERLAY_BUTTON = [(0x99, 0x99, 0x99), (0x13, 0xB7, 0xF5)]

# Checked in this order. The overlay's white box covers the points of every
# page; the start and finish buttons share a place, but only the finish
# button is 40 pixels high.
PAGES = [
    ("overlay", [((100, 150), WHITE), (CONFIRM, OVERLAY_BUTTON), (CANCEL, OVERLAY_BUTTON)]),
    ("finish", [((230, 278), INSTALL_BLUE), ((230, 298), INSTALL_BLUE)]),
    ("custom", [((230, 348), INSTALL_BLUE), ((230, 298), WHITE)]),
    ("progress", [((80, 276), BAR), ((380, 276), BAR)]),
    ("start", [((230, 278), INSTALL_BLUE), ((230, 298), WHITE), ((230, 348), WHITE)]),
]

WINDOW_TIMEOUT = 60
PAGE_TIMEOUT = 30
INSTALL_TIMEOUT = 180
EXIT_TIMEOUT = 30
PRODUCT_TIMEOUT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout, interval=0.05):
    """Polls `probe` until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(*command, timeout=30):
    try:
        return subprocess.run(command, check=True, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout
    except subprocess.CalledProcessError as error:
        raise Failure(f"{' '.join(command)} failed: {error.stderr.decode(errors='replace').strip()}")
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(command)} did not end within {timeout} s")


# ---------------------------------------------------------------------------
# The sandbox's files

class Home:
    def __init__(self):
        self.sandbox = os.path.realpath(os.environ["QUORANT_TEST_SANDBOX"])
        self.home = os.environ["HOME"]
        self.tmp = os.environ["TMPDIR"]
        config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(self.home, ".config")
        data = os.environ.get("XDG_DATA_HOME") or os.path.join(self.home, ".local/share")
        self.default_folder = os.path.join(self.home, "AppData/Roaming/Quorant")
        self.desktop_entry = os.path.join(self.home, "Desktop/Quorant.desktop")
        self.menu_entry = os.path.join(data, "applications/Pellacor/Quorant.desktop")
        self.autostart_entry = os.path.join(config, "autostart/Quorant.desktop")
        self.product_settings = os.path.join(config, "Quorant/config.ini")

    def staging_folders(self):
        return sorted(name for name in os.listdir(self.tmp) if name.startswith("quorant-setup-"))

    def installer_leftovers(self):
        return installer_leftovers_in(self.tmp)


def installer_leftovers_in(temporary_folder):
    """What the installer may have left in a temporary folder."""
    found = []
    for root, folders, files in os.walk(temporary_folder):
        for name in folders + files:
            if (name.startswith("quorant-setup-") or name == "7z.exe"
                    or name.startswith("Quorant.zip") or name == "Quorant"):
                found.append(os.path.join(root, name))
    return found


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def entry_program(path):
    """The program an application entry starts: the first argument of Exec,
    unquoted by the Desktop Entry Specification's rules."""
    check(os.path.isfile(path), f"{path} is missing")
    exec_value = None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            key, equals, value = line.rstrip("\n").partition("=")
            if equals and key.strip() == "Exec":
                exec_value = value.strip()
    check(exec_value is not None, f"{path} has no Exec key")
    string_escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text, i = "", 0
    while i < len(exec_value):
        if exec_value[i] == "\\" and i + 1 < len(exec_value):
            text += string_escapes.get(exec_value[i + 1], "\\" + exec_value[i + 1])
            i += 2
        else:
            text += exec_value[i]
            i += 1
    program, quoted, i = "", False, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\" and i + 1 < len(text):
            program += text[i + 1]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            break
        elif c == "%" and text[i + 1:i + 2] == "%":
            program += "%"
            i += 1
        else:
            program += c
        i += 1
    return program


def product_app_path(home):
    if not os.path.isfile(home.product_settings):
        return None
    settings = configparser.ConfigParser(interpolation=None)
    settings.optionxform = str
    settings.read(home.product_settings, encoding="utf-8")
    return settings.get("System", "AppPath", fallback=None)


def file_identity(path):
    info = os.stat(path)
    with open(path, "rb") as entry:
        return info.st_ino, info.st_mtime_ns, entry.read()


# ---------------------------------------------------------------------------
# Processes

def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as status:
            line = status.read()
    except OSError:
        return False
    return line[line.rindex(b")") + 2:][:1] not in (b"Z", b"X")


def processes_in(folder, name=None):
    """Live processes of ours whose program file lies inside `folder`."""
    found = {}
    prefix = os.path.realpath(folder) + "/"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat(f"/proc/{entry}").st_uid != os.getuid():
                continue
            program = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if program.endswith(" (deleted)"):
            program = program[:-len(" (deleted)")]
        if (program.startswith(prefix) and (name is None or os.path.basename(program) == name)
                and process_alive(int(entry))):
            found[int(entry)] = program
    return found


def end_process(pid, timeout=10):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process_alive(pid):
            time.sleep(0.05)
        if not process_alive(pid):
            return


# ---------------------------------------------------------------------------
# The installer on screen

def grab_screen():
    return Image.open(io.BytesIO(run("import", "-window", "root", "png:-"))).convert("RGB")


def close_to(colour, wanted, tolerance=16):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def bar_chunk_width(image):
    """How many pixels of the progress bar's row show its chunk colour."""
    return sum(1 for x in range(image.width) if close_to(image.getpixel((x, BAR_ROW)), BAR[0]))


def page_of(image):
    for page, probes in PAGES:
        if all(any(close_to(image.getpixel(point), colour) for colour in colours)
               for point, colours in probes):
            return page
    return None


class Installer:
    """One run of the installer executable and its window."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.log_path = os.path.join(session.home.sandbox, f"installer-{name}.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([session.installer], stdout=self.log,
                                        stderr=subprocess.STDOUT, cwd=session.home.home)
        session.installers.append(self)
        window = run("xdotool", "search", "--sync", "--onlyvisible", "--pid",
                     str(self.process.pid), "--name", WINDOW_TITLE, timeout=WINDOW_TIMEOUT)
        self.window = window.split()[0].decode()
        self.wait_page("start")

    def geometry(self):
        values = dict(line.split("=", 1) for line in
                      run("xdotool", "getwindowgeometry", "--shell", self.window).decode().split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def picture(self):
        x, y, width, height = self.geometry()
        return grab_screen().crop((x, y, x + width, y + height))

    def page(self):
        return page_of(self.picture())

    def wait_page(self, page, timeout=PAGE_TIMEOUT):
        def shows_page():
            self.check_running(f"waiting for the {page} page")
            return self.page() == page
        wait_for(f"the {page} page of the installer ({self.name})", shows_page, timeout, 0.1)

    def screenshot(self, file_name, page=None):
        picture = self.picture()
        path = os.path.join(self.session.shots, file_name)
        picture.save(path)
        if page is not None:
            check(page_of(picture) == page,
                  f"{file_name} does not show the {page} page but {page_of(picture) or 'something else'}")
        print(f"  screenshot {path}")

    def click(self, point, button=1):
        x, y, _, _ = self.geometry()
        run("xdotool", "mousemove", "--sync", str(x + point[0]), str(y + point[1]), "click", str(button))

    def request_close(self):
        """Asks the window to close as a window manager does on Alt+F4 or a
        taskbar's close: a WM_DELETE_WINDOW message of WM_PROTOCOLS."""
        from Xlib import X, display, protocol
        connection = display.Display()
        try:
            window = connection.create_resource_object("window", int(self.window))
            request = protocol.event.ClientMessage(
                window=window, client_type=connection.intern_atom("WM_PROTOCOLS"),
                data=(32, [connection.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
            window.send_event(request, event_mask=X.NoEventMask)
            connection.sync()
        finally:
            connection.close()

    def type_into_field(self, point, text):
        self.click(point)
        run("xdotool", "key", "--clearmodifiers", "ctrl+a")
        run("xdotool", "type", "--clearmodifiers", "--delay", "30", text, timeout=120)

    def check_running(self, when):
        code = self.process.poll()
        check(code is None, f"the installer ({self.name}) ended with code {code} while {when}")

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the installer ({self.name}) did not end within {timeout} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def log_tail(self, lines=20):
        self.log.flush()
        with open(self.log_path, "rb") as log:
            return b"\n".join(log.read().splitlines()[-lines:]).decode(errors="replace")


class Session:
    def __init__(self, installer, product, shots):
        self.installer = installer
        self.product = product
        self.shots = shots
        self.home = Home()
        self.installers = []

    def cleanup(self):
        for installer in self.installers:
            installer.stop()
        # The products the installers launched and any archiver they staged:
        # all of them run from files inside this run's sandbox.
        for pid in processes_in(self.home.sandbox):
            end_process(pid)


# ---------------------------------------------------------------------------
# Checks shared by the scenarios

def wait_for_installed_tree(installer):
    # Grabbing the screen costs more than listing a folder: look less often.
    def finished():
        installer.check_running("installing")
        return installer.page() == "finish"
    wait_for(f"the finish page of the installer ({installer.name})", finished, INSTALL_TIMEOUT, 0.25)


def check_installed_tree(session, folder):
    files = count_files(folder)
    check(files == PAYLOAD_FILES, f"{folder} holds {files} files, not {PAYLOAD_FILES}")
    program = os.path.join(folder, PRODUCT_EXE)
    check(os.path.isfile(program), f"{program} is missing")
    check(os.stat(program).st_mode & stat.S_IXUSR, f"{program} is not executable")
    check(filecmp.cmp(program, session.product, shallow=False),
          f"{program} is not the product that was built")


def check_no_staging_left(home):
    leftovers = home.installer_leftovers()
    check(not leftovers, f"the temporary folder still holds {leftovers}")


def check_entry(path, program, executable=False):
    found = entry_program(path)
    check(found == program, f"{path} starts {found!r}, not {program!r}")
    if executable:
        check(os.stat(path).st_mode & stat.S_IXUSR, f"{path} is not executable")


def start_product_from_finish_page(installer, home, folder):
    """Clicks the finish button: the installer ends with 0, the product runs
    from `folder` and records that folder. Returns the product's pid."""
    program = os.path.join(folder, PRODUCT_EXE)
    installer.click(FINISH)
    code = installer.wait_exit()
    check(code == 0, f"the installer ended with code {code} after the finish button")
    seen = set()

    def product_running():
        pids = [pid for pid, exe in processes_in(folder, PRODUCT_EXE).items()
                if exe == os.path.realpath(program)]
        seen.update(pids)
        return pids

    def running_and_recorded():
        pids = product_running()
        return pids if product_app_path(home) == folder else []
    # The product records its folder as soon as it starts. Anything that
    # ends every Quorant.exe of the user (another installer, a test of the
    # process stopper) ends it as well: say so when it disappears.
    try:
        running = wait_for(f"{home.product_settings} to name {folder}", running_and_recorded,
                           PRODUCT_TIMEOUT)
    except Failure as failure:
        if product_running():
            state = "it runs"
        elif seen:
            state = f"it ran as {sorted(seen)} and was ended"
        else:
            state = "it was never seen running"
        raise Failure(f"{failure} ({program}: {state})")
    return running[0]


# ---------------------------------------------------------------------------
# Scenarios

def close_and_quit_mid_copy(session):
    home = session.home
    installer = Installer(session, "close")
    installer.screenshot("start.png", "start")

    installer.click(CLOSE)
    installer.wait_page("overlay")
    installer.screenshot("overlay.png", "overlay")
    installer.click(CANCEL)
    installer.wait_page("start")
    installer.check_running("cancelling the exit question")

    # The overlay is opened while the archive is being unpacked: the copy
    # waits for the answer, however long it takes; 取消 lets it go on.
    installer.click(QUICK_INSTALL)
    installer.wait_page("progress", INSTALL_TIMEOUT)
    check(home.staging_folders(), "no private staging folder in the temporary folder during the install")
    # Alt+F4 or a taskbar's close asks as the close button does; the window stays.
    installer.request_close()
    installer.wait_page("overlay")
    installer.check_running("a close request during the install")
    installer.screenshot("overlay-during-install.png", "overlay")
    time.sleep(8)
    held = count_files(home.default_folder)
    check(held == 0, f"{held} files were copied while the exit question was open")
    installer.click(CANCEL)
    wait_for(f"the first file in {home.default_folder}",
             lambda: count_files(home.default_folder) > 0,
             INSTALL_TIMEOUT, 0.01)

    # Asked again mid-copy: nothing more is copied under the question, and
    # 确定 after a while undoes the installation all the same.
    installer.click(CLOSE)
    installer.wait_page("overlay")
    time.sleep(0.5)
    copied = count_files(home.default_folder)
    time.sleep(3)
    check(count_files(home.default_folder) == copied,
          f"the copy went on under the exit question: {copied} then {count_files(home.default_folder)} files")
    installer.click(CONFIRM)
    code = installer.wait_exit()
    check(code == 0, f"confirming the exit question ended the installer with code {code}")

    check(0 < copied < PAYLOAD_FILES,
          f"{copied} files in {home.default_folder}: the quit did not land in the middle of the copy")
    # The install folder and the folders made above it are gone again: the
    # account is as it was before the click.
    appdata = os.path.join(home.home, "AppData")
    check(not os.path.exists(appdata), f"{appdata} is left after the installation was quit")
    check_no_staging_left(home)
    check(not processes_in(home.sandbox), "the archiver still runs after the installer quit")
    for entry in (home.desktop_entry, home.menu_entry, home.autostart_entry):
        check(not os.path.exists(entry), f"{entry} was made by an installation that was quit")
    print(f"  quit mid-copy with {copied} of {PAYLOAD_FILES} files copied; all removed again")


def quick_install(session):
    home = session.home
    installer = Installer(session, "quick")
    started = time.time()
    installer.click(QUICK_INSTALL)

    # A file newer than the click shows that copying is under way.
    def copying():
        installer.check_running("copying")
        fresh = [name for root, _, files in os.walk(home.default_folder) for name in files
                 if os.stat(os.path.join(root, name)).st_mtime >= started]
        check(len(fresh) < PAYLOAD_FILES - 10, "the copy was nearly over before it could be seen")
        return len(fresh) > 0
    wait_for("the copy to be under way", copying, INSTALL_TIMEOUT, 0.01)
    installer.screenshot("progress.png", "progress")
    # The bar is painted as the files are copied, not only at the end.
    shown = bar_chunk_width(installer.picture())
    wait_for("the progress bar to grow on screen during the copy",
             lambda: count_files(home.default_folder) < PAYLOAD_FILES - 5
             and bar_chunk_width(installer.picture()) > shown,
             INSTALL_TIMEOUT, 0.01)

    wait_for_installed_tree(installer)
    installer.screenshot("finish.png", "finish")
    check_installed_tree(session, home.default_folder)
    program = os.path.join(home.default_folder, PRODUCT_EXE)
    check_entry(home.desktop_entry, program, executable=True)
    check_entry(home.menu_entry, program)
    check_entry(home.autostart_entry, program)
    check_no_staging_left(home)

    product = start_product_from_finish_page(installer, home, home.default_folder)
    end_process(product)
    check(not process_alive(product), "the product started by the finish button could not be ended")


def custom_install(session):
    home = session.home
    folder = os.path.join(home.home, "My Apps", "Quorant")
    os.makedirs(os.path.dirname(folder))
    menu_before = file_identity(home.menu_entry)

    installer = Installer(session, "custom")
    installer.click(CUSTOMIZE)
    installer.wait_page("custom")
    installer.screenshot("custom.png", "custom")
    installer.type_into_field(PATH_FIELD, folder)
    installer.click(SYSTEM_MENU_BOX)
    installer.screenshot("custom-typed.png", "custom")
    installer.click(INSTALL_NOW)

    wait_for_installed_tree(installer)
    installer.screenshot("custom-finish.png", "finish")
    check_installed_tree(session, folder)
    program = os.path.join(folder, PRODUCT_EXE)
    check_entry(home.desktop_entry, program, executable=True)
    check_entry(home.autostart_entry, program)
    check(file_identity(home.menu_entry) == menu_before,
          f"{home.menu_entry} was rewritten although its option was unticked")
    check_no_staging_left(home)
    # The product keeps running: the next run must find it and its folder.
    session.running_product = (start_product_from_finish_page(installer, home, folder), folder)


def second_run(session):
    home = session.home
    product, folder = session.running_product
    check(process_alive(product), "the product launched by the last installation no longer runs")

    installer = Installer(session, "second")
    installer.click(CUSTOMIZE)
    installer.wait_page("custom")
    # The field is not readable from outside; the picture shows it, and the
    # install below lands where it points.
    installer.screenshot("custom-second-run.png", "custom")
    started = time.time()
    installer.click(INSTALL_NOW)

    wait_for_installed_tree(installer)
    installer.screenshot("second-run-finish.png", "finish")
    check(not process_alive(product), "the running product was not ended by the installation")
    check_installed_tree(session, folder)
    stale = [os.path.join(root, name) for root, _, files in os.walk(folder) for name in files
             if os.stat(os.path.join(root, name)).st_mtime < started - 1]
    check(not stale, f"the second run did not install into {folder}: {stale[:3]} were not replaced")
    check_no_staging_left(home)

    installer.click(CLOSE)
    installer.wait_page("overlay")
    installer.click(CONFIRM)
    code = installer.wait_exit()
    check(code == 0, f"quitting from the finish page ended the installer with code {code}")


def drag_window(session):
    installer = Installer(session, "drag")
    x, y, _, _ = installer.geometry()
    press_x, press_y = x + BACKGROUND[0], y + BACKGROUND[1]
    run("xdotool", "mousemove", "--sync", str(press_x), str(press_y), "mousedown", "1")
    for step in range(1, 5):
        run("xdotool", "mousemove", "--sync",
            str(press_x + DRAG_BY[0] * step // 4), str(press_y + DRAG_BY[1] * step // 4))
    run("xdotool", "mouseup", "1")
    wanted = (x + DRAG_BY[0], y + DRAG_BY[1])
    try:
        wait_for(f"the window to move to {wanted}", lambda: installer.geometry()[:2] == wanted, PAGE_TIMEOUT)
    except Failure:
        raise Failure(f"the window lies at {installer.geometry()[:2]} after the drag, not at {wanted}")
    grab_screen().save(os.path.join(session.shots, "dragged-screen.png"))
    installer.wait_page("start")

    installer.click(CLOSE)
    installer.wait_page("overlay")
    installer.click(CONFIRM)
    code = installer.wait_exit()
    check(code == 0, f"confirming the exit question ended the installer with code {code}")


def prepare_run(argv, shots):
    """Checks that the script runs in the test sandbox, starts it again on a
    virtual X display of its own, and empties the screenshot folder."""
    if "QUORANT_TEST_SANDBOX" not in os.environ:
        print("run this under tests/sandbox.sh: it writes into HOME and TMPDIR", file=sys.stderr)
        return False
    if not os.environ.get("QUORANT_E2E_DISPLAY"):
        os.environ["QUORANT_E2E_DISPLAY"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                               sys.executable, os.path.abspath(argv[0])] + argv[1:])
    os.makedirs(shots, exist_ok=True)
    for name in os.listdir(shots):
        if name.endswith(".png"):
            os.remove(os.path.join(shots, name))
    return True


SCENARIOS = [close_and_quit_mid_copy, quick_install, custom_install, second_run, drag_window]


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} <installer> <product> <screenshot folder>", file=sys.stderr)
        return 2
    if not prepare_run(argv, argv[3]):
        return 2

    return run_scenarios(lambda: Session(os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3]),
                         SCENARIOS, argv[3], "starting")


def run_scenarios(make_session, scenarios, shots, preparing):
    """Makes the session, runs the scenarios in order and ends whatever the
    session started; a failure (a signal included) saves the screen and the
    installer's last output. Returns the exit code."""
    def on_signal(number, _frame):
        raise Failure(f"stopped by signal {number}")
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)

    session = None
    current = preparing
    began = time.monotonic()
    try:
        session = make_session()
        for scenario in scenarios:
            current = scenario.__name__
            print(f"{current} ...", flush=True)
            start = time.monotonic()
            scenario(session)
            print(f"{current}: passed in {time.monotonic() - start:.1f} s", flush=True)
    except Failure as failure:
        print(f"{current}: FAILED: {failure}", flush=True)
        try:
            grab_screen().save(os.path.join(shots, "failure-screen.png"))
        except Failure:
            pass
        if session and session.installers:
            print(f"last lines of the installer's output:\n{session.installers[-1].log_tail()}")
        return 1
    finally:
        if session:
            session.cleanup()
    print(f"all scenarios passed in {time.monotonic() - began:.1f} s; screenshots in {shots}")
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv))
