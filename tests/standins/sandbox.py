#!/usr/bin/env python3
"""A whole pretend world for the companion: a Steam library with Quorvale in
it, saves in its Proton prefix, the stand-in community service with a loader
package and a plugin, and the stand-in game behind a fake xdg-open. Used by
the browser tests and by the demo (scripts/run.sh --demo). Nothing outside
the sandbox folder is read or written: HOME, XDG_DATA_HOME and PATH point
into it.

    sandbox.py serve --root DIR --build BUILD [--window] [options]
    sandbox.py serve --root DIR --build BUILD-WIN --wine-prefix PREFIX [options]
    sandbox.py steam-tree LIBRARY APP_ID [--listed-as PATH]

The second form builds the same world in the Windows layout for the Windows
executable of the cross build, run under Wine in PREFIX (DIR must lie in the
prefix's drive_c): Steam is found through its registry value, the saves are
in the prefix user's LocalLow, the stand-in curl.exe answers the service from
the files the service would serve, and a copy of the stand-in game handles
steam: and https: links. What it adds to the prefix (registry keys, the saves
folder, files in the user's Roaming folder) is taken out again at the end.

One file, longer than most: both layouts share the world's description, the
stand-ins and the handling of the processes they start, and the page's tests,
the demo, the benchmarks and the shell scripts all use it the same way.

builds the sandbox in DIR (which must be empty or missing), starts the
stand-in service, then the companion from BUILD (the window with --window,
else --serve on a free port), prints one JSON line
    {"url", "home", "game_dir", "saves", "service_state", "service_host",
     "desktop", "backups", "family", "drive_c"}
("url", the one-time opening address the companion prints, is null for
the window; the paths are this system's; "backups" is a
folder under which the companion's backups are; "family" is "linux" or
"windows"; "drive_c" is the Windows layout's folder for C:) and runs until
the companion ends, stdin closes or a SIGTERM/SIGINT arrives; then it stops
everything it started.

Options:
    --no-game          no Steam library at all (the game is not found)
    --modded           the mod is already installed (no copy made yet)
    --played           with --modded: the game has run with the mod once, so
                       the plugin's character index lists the saves
    --mod-update V     after installing 1.2.0, the service announces plugin
                       version V
    --app-update V     the service announces companion version V (default:
                       the same as the running one, no update)

steam-tree writes only the Steam tree of steam_tree.json into LIBRARY (the
library file listing LIBRARY, the app manifest of APP_ID, the game folder)
and prints the game folder and the save folder in the game's Proton prefix
(not made), one a line, for the shell scripts of the tests and benchmarks.
With --listed-as, the library file names the library by PATH, where the
companion sees it (inside the single file's minimal root).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "4242"
PLUGIN_VERSION = "1.2.0"
CHARACTERS = ["Aria", "Bartholomew Stormcaller", "Corwin"]
WORLDS = ["Fallowmere"]
# The Windows layout has no service process: the stand-in curl.exe answers
# every host from the service's files.
WINDOWS_SERVICE_HOST = "halcyron.test"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def load_steam_tree():
    with open(os.path.join(HERE, "steam_tree.json"), encoding="utf-8") as f:
        return json.load(f)


STEAM_TREE = load_steam_tree()


def steam_tree(library, app_id):
    """Where the parts of the Steam tree of steam_tree.json lie in `library`."""
    def in_library(relative):
        return os.path.join(library, relative.replace("{app_id}", str(app_id)))
    return {"library_file": in_library(STEAM_TREE["library_file"]["path"]),
            "app_manifest": in_library(STEAM_TREE["app_manifest"]["path"]),
            "game": in_library(STEAM_TREE["game"]["path"]),
            "saves_in_prefix": os.path.join(in_library(STEAM_TREE["local_low"]["prefix"]),
                                            STEAM_TREE["saves_in_local_low"])}


def write_steam_tree(library, app_id, listed_as=None):
    """Writes the library file, the app manifest of `app_id` and the game
    folder into `library`; the library file lists `listed_as` (the library's
    path as the companion sees it, when that differs) or else `library`.
    Returns the paths of steam_tree()."""
    tree = steam_tree(library, app_id)
    listed = (listed_as or library).replace("\\", "\\\\").replace('"', '\\"')  # as Steam quotes it
    write(tree["library_file"], STEAM_TREE["library_file"]["text"].replace("{library}", listed))
    write(tree["app_manifest"], STEAM_TREE["app_manifest"]["text"].replace("{app_id}", str(app_id)))
    write_game_folder(tree["game"])
    return tree


def write_game_folder(game):
    """A folder that passes the companion's check of a game folder."""
    for name, content in STEAM_TREE["game"]["files"].items():
        write(os.path.join(game, name), content)
    for name in STEAM_TREE["game"]["folders"]:
        os.makedirs(os.path.join(game, name), exist_ok=True)


def build_world(root, build, no_game):
    home = os.path.join(root, "home")
    steam = os.path.join(home, ".local/share/Steam")
    saves = steam_tree(steam, APP_ID)["saves_in_prefix"]
    # The play shortcut goes on the desktop, which must already exist.
    os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
    if not no_game:
        game = write_steam_tree(steam, APP_ID)["game"]
        for name in CHARACTERS:
            write(os.path.join(saves, name + ".jrf"), f"{name}'s save " * 64)
        for name in WORLDS:
            write(os.path.join(saves, name + ".jrwf"), f"{name} world " * 256)
    else:
        # A game folder outside any Steam library, for picking it by hand.
        game = os.path.join(root, "elsewhere/Quorvale")
        write_game_folder(game)

    # The fake xdg-open starts the stand-in game for steam:// links and logs
    # every link; the game runs as "Quorvale.exe" so the running check sees it.
    standin = os.path.join(build, "tests/standins/standin_game")
    for link in (os.path.join(home, "bin/xdg-open"), os.path.join(home, "game-bin/Quorvale.exe")):
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(standin, link)
    return home, game, saves


def install_mod(binary, env, game):
    done = subprocess.run([binary, "invoke", "install_mod", json.dumps({"gameDir": game})],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"sandbox: installing the mod failed: {done.stdout} {done.stderr}")


def write_character_index(game):
    """The index the plugin writes when the game reaches its main menu."""
    levels = {"Aria": 31, "Bartholomew Stormcaller": 27, "Corwin": 12}
    characters = [{"name": name, "level": levels.get(name, 12), "className": "Warden", "race": "Human",
                   "halcyron": name == "Aria", "lastPlayed": int(time.time()) - 3600} for name in CHARACTERS]
    write(os.path.join(game, "BepInEx/config/halcyron-characters.json"),
          json.dumps({"modVersion": PLUGIN_VERSION, "updatedAt": int(time.time()), "characters": characters}, indent=2))


def announce_plugin(state, version):
    downloads = os.path.join(state, "root/downloads")
    plugin = b"MZ stand-in HalcyronClient plugin " + version.encode()
    write(os.path.join(downloads, "HalcyronClient.dll"), plugin)
    write(os.path.join(downloads, "client-version.json"), json.dumps({"version": version, "size": len(plugin)}))


def service_files(state, write_package, mod_version, app_version):
    """What the service serves, under STATE/root: the loader package (written
    by the command `write_package` + [file]), the plugin and the versions."""
    downloads = os.path.join(state, "root/downloads")
    os.makedirs(downloads, exist_ok=True)
    write_package(os.path.join(downloads, "BepInEx-Unity.IL2CPP-win-x64.zip"))
    announce_plugin(state, mod_version)
    # The demo and the tests never install an announced companion: its size
    # announces a file the service does not have.
    for name in ("app-version.json", "app-version-linux.json"):
        write(os.path.join(downloads, name), json.dumps({"version": app_version, "size": 1}))


def start_service(root, build, mod_version, app_version):
    state = os.path.join(root, "service")
    service_files(state, lambda out: subprocess.run([os.path.join(build, "tests/standins/write_loader_package"), out],
                                                    check=True), mod_version, app_version)
    service = subprocess.Popen([sys.executable, os.path.join(HERE, "service.py"), "--state", state],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    port_file = os.path.join(state, "port")
    for _ in range(300):
        if os.path.exists(port_file) or service.poll() is not None:
            break
        time.sleep(0.05)
    if not os.path.exists(port_file):
        service.kill()
        raise SystemExit("sandbox: the stand-in service did not start")
    with open(port_file) as f:
        port = f.read().strip()
    return service, state, f"127.0.0.1:{port}"


def companion_env(home, game, saves, host, state, window):
    env = {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "PATH": os.path.join(home, "bin") + ":/usr/local/bin:/usr/bin:/bin",
        "USER": "qmm-sandbox-nobody",
        "LANG": os.environ.get("LANG", "C.UTF-8"),
        "QMM_STEAM_APP_ID": APP_ID,
        "QMM_SERVICE_HOST": host,
        "CURL_CA_BUNDLE": os.path.join(state, "ca.pem"),
        "QMM_STANDIN_GAME_EXE": os.path.join(home, "game-bin/Quorvale.exe"),
        "QMM_STANDIN_GAME_DIR": game,
        "QMM_STANDIN_SAVES": saves,
    }
    if window:
        # What a window needs of the real session: the display and its bus.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"):
            if os.environ.get(name):
                env[name] = os.environ[name]
    return env


def process_gone(pid):
    """True once the process has ended (a zombie waiting for its parent counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def stop_game(home):
    """Asks the stand-in game to quit and waits until its process has ended,
    so that the next sandbox's running check never sees it."""
    write(os.path.join(home, "standin-game.quit"), "")
    # A game whose launch is still under way writes its pid file a moment later.
    pid = None
    for _ in range(20):
        try:
            with open(os.path.join(home, "standin-game.pid")) as f:
                pid = int(f.read().strip())
            break
        except (OSError, ValueError):
            time.sleep(0.05)
    if pid is not None:
        for _ in range(60):
            if process_gone(pid):
                break
            time.sleep(0.05)
    # Whatever still runs with this sandbox's home (a game whose launch came
    # late, a second copy, the fake xdg-open) ends here too.
    kill_until_gone(lambda: sandbox_processes(home))


def kill_until_gone(find):
    """Kills what find() lists and waits for it to go, until it lists
    nothing (three rounds at the most)."""
    for _ in range(3):
        left = find()
        if not left:
            return
        for other in left:
            try:
                os.kill(other, signal.SIGKILL)
            except OSError:
                pass
        for _ in range(40):
            if all(process_gone(other) for other in left):
                break
            time.sleep(0.05)


def sandbox_processes(home):
    """The live processes whose environment names this sandbox's home."""
    marker = b"\0HOME=" + os.fsencode(home) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = b"\0" + f.read() + b"\0"
        except OSError:
            continue
        if marker in environ and not process_gone(int(entry)):
            found.append(int(entry))
    return found


def wait_for_end(args, companion):
    """Runs until the companion ends, stdin closes (with --watch-stdin) or a
    SIGTERM/SIGINT arrives."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if args.watch_stdin:
        threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    while not stop.is_set() and companion.poll() is None:
        stop.wait(0.2)
    return companion.poll() or 0


def end_companion(companion):
    if companion is not None and companion.poll() is None:
        companion.terminate()
        try:
            companion.wait(5)
        except subprocess.TimeoutExpired:
            companion.kill()
            companion.wait()


def files_under(folder):
    """Every file and folder under `folder`, as paths."""
    found = set()
    for top, dirs, files in os.walk(folder):
        found.update(os.path.join(top, name) for name in dirs + files)
    return found


class WindowsSandbox:
    """The sandbox in the Windows layout, for the Windows executable under
    Wine. Paths are this system's unless named "win"."""

    def __init__(self, root, build, prefix):
        self.root = root
        self.build = build
        self.prefix = prefix
        self.drive_c = os.path.realpath(os.path.join(prefix, "drive_c"))
        if not os.path.realpath(root).startswith(self.drive_c + os.sep):
            raise SystemExit(f"sandbox: {root} is not in {self.drive_c}")
        self.wine_run = os.path.normpath(os.path.join(HERE, "../../cmake/wine-run.sh"))
        self.added_keys = []
        self.saved_https = None

    def win(self, path):
        """The Windows path of a file of this system: C: is the prefix's
        drive_c, Z: is the root folder (Wine's default drives)."""
        real = os.path.realpath(path)
        if real == self.drive_c or real.startswith(self.drive_c + os.sep):
            return "C:" + real[len(self.drive_c):].replace("/", "\\") if real != self.drive_c else "C:\\"
        return "Z:" + real.replace("/", "\\")

    def local(self, win_path):
        """This system's path of a Windows path on drive C."""
        if not win_path[:2].upper() == "C:":
            raise SystemExit(f"sandbox: {win_path} is not on drive C")
        return os.path.join(self.drive_c, *[p for p in win_path[2:].split("\\") if p])

    def wine(self, *command, env=None, check=True):
        """Runs a Windows program and answers (exit code, output). The output
        goes through a file: a Wine service that the program starts may hold
        a pipe open long after the program ended."""
        with tempfile.TemporaryFile() as out:
            code = subprocess.run([self.wine_run, self.prefix, *command], env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT).returncode
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
        if check and code != 0:
            raise SystemExit(f"sandbox: {' '.join(command)} failed ({code}): {text}")
        return code, text

    def registry(self, lines, check=True):
        """Imports registry lines (a .reg file's body) into the prefix."""
        reg = os.path.join(self.root, "sandbox.reg")
        with open(reg, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        self.wine("reg", "import", self.win(reg), check=check)
        os.remove(reg)

    def handler(self, scheme, program):
        """Makes `program` the handler of `scheme:` links. Wine's file
        associations come from the machine's classes only, not the user's."""
        command = f'"{self.win(program)}" "%1"'.replace("\\", "\\\\").replace('"', '\\"')
        key = f"HKEY_LOCAL_MACHINE\\Software\\Classes\\{scheme}"
        return [f"[{key}]", f'@="URL:{scheme} protocol"', '"URL Protocol"=""',
                f"[{key}\\shell\\open\\command]", f'@="{command}"']

    def user_folders(self):
        """The prefix user's Roaming and LocalLow folders."""
        out = self.wine("cmd", "/c", "echo", "%APPDATA%*%LOCALAPPDATA%")[1].strip()
        roaming, local = out.split("*")
        return self.local(roaming), os.path.join(os.path.dirname(self.local(local)), "LocalLow")

    def build_world(self, no_game):
        root = self.root
        home = os.path.join(root, "home")
        steam = os.path.join(root, "Steam")
        os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
        self.roaming, local_low = self.user_folders()
        saves = os.path.join(local_low, STEAM_TREE["saves_in_local_low"])
        # Saves left by an earlier run that could not clean up.
        shutil.rmtree(saves, ignore_errors=True)
        self.saves = saves
        self.roaming_before = files_under(self.roaming)
        registry = []
        if not no_game:
            game = write_steam_tree(steam, APP_ID, listed_as=self.win(steam))["game"]
            for name in CHARACTERS:
                write(os.path.join(saves, name + ".jrf"), f"{name}'s save " * 64)
            for name in WORLDS:
                write(os.path.join(saves, name + ".jrwf"), f"{name} world " * 256)
            # As Steam writes it: forward slashes.
            key = "HKEY_CURRENT_USER\\Software\\Valve\\Steam"
            self.added_keys.append(key)
            registry += [f"[{key}]", f'"SteamPath"="{self.win(steam).replace(chr(92), "/")}"']
        else:
            game = os.path.join(root, "elsewhere/Quorvale")
            write_game_folder(game)

        # The stand-in game opens steam: and https: links, and runs as
        # Quorvale.exe so that the stand-in tasklist sees it.
        standin = os.path.join(self.build, "tests/standins/standin_game.exe")
        opener = os.path.join(home, "bin/xdg-open.exe")
        for copy in (opener, os.path.join(home, "game-bin/Quorvale.exe")):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy(standin, copy)
        # steam: has no handler in a fresh prefix; https: has Wine's browser,
        # which is put back at the end.
        self.added_keys.append("HKEY_LOCAL_MACHINE\\Software\\Classes\\steam")
        # When the handler cannot be exported (it failed once without a word,
        # on a loaded machine), ours is removed at the end instead of the
        # old one being put back.
        saved = os.path.join(self.root, "https.reg")
        code, _ = self.wine("reg", "export", "HKLM\\Software\\Classes\\https", self.win(saved), "/y", check=False)
        if code == 0:
            self.saved_https = saved
        else:
            self.added_keys.append("HKEY_LOCAL_MACHINE\\Software\\Classes\\https")
        self.registry(registry + self.handler("steam", opener) + self.handler("https", opener))
        return home, game, saves

    def companion_env(self, home, game, saves, state):
        env = dict(os.environ)
        env.update({
            "QMM_STEAM_APP_ID": APP_ID,
            "QMM_SERVICE_HOST": WINDOWS_SERVICE_HOST,
            "QMM_TOOLS_DIR": self.win(os.path.join(self.build, "tests/windows")),
            "QMM_STANDIN_CURL_ROOT": self.win(os.path.join(state, "root")),
            "QMM_STANDIN_CURL_REQUESTS": self.win(os.path.join(state, "requests.jsonl")),
            "QMM_STANDIN_DESKTOP": self.win(os.path.join(home, "Desktop")),
            "QMM_STANDIN_HOME": self.win(home),
            "QMM_STANDIN_GAME_EXE": self.win(os.path.join(home, "game-bin/Quorvale.exe")),
            "QMM_STANDIN_GAME_DIR": self.win(game),
            "QMM_STANDIN_SAVES": self.win(saves),
        })
        return env

    def processes(self):
        """The live processes of this sandbox: Wine shows a Windows program's
        path as its command line."""
        marker = self.win(self.root).lower().encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().lower()
            except OSError:
                continue
            if marker in command and not process_gone(int(entry)):
                found.append(int(entry))
        return found

    def stop_game(self, home):
        write(os.path.join(home, "standin-game.quit"), "")
        for _ in range(60):
            if not os.path.exists(os.path.join(home, "standin-game.pid")):
                break
            time.sleep(0.05)
        kill_until_gone(self.processes)

    def clean_prefix(self):
        """Takes out what this sandbox added to the prefix."""
        if self.added_keys:
            self.registry([f"[-{key}]" for key in self.added_keys], check=False)
        if self.saved_https and os.path.exists(self.saved_https):
            self.wine("reg", "import", self.win(self.saved_https), check=False)
        shutil.rmtree(self.saves, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(self.saves))
        except OSError:
            pass
        for added in sorted(files_under(self.roaming) - self.roaming_before, reverse=True):
            if os.path.isdir(added) and not os.path.islink(added):
                shutil.rmtree(added, ignore_errors=True)
            else:
                try:
                    os.remove(added)
                except OSError:
                    pass

    def serve(self, args):
        binary = os.path.join(self.build, "quorvale-mod-manager-dev.exe")
        state = os.path.join(self.root, "service")
        service_files(state, lambda out: self.wine(os.path.join(self.build, "tests/standins/write_loader_package.exe"),
                                                   self.win(out)),
                      PLUGIN_VERSION, args.app_update or args.current_version)
        self.roaming_before = None
        self.saves = None
        companion = None
        home = os.path.join(self.root, "home")
        try:
            home, game, saves = self.build_world(args.no_game)
            env = self.companion_env(home, game, saves, state)
            if args.modded:
                self.wine(binary, "invoke", "install_mod", json.dumps({"gameDir": self.win(game)}), env=env)
            if args.mod_update:
                announce_plugin(state, args.mod_update)
            companion = subprocess.Popen([self.wine_run, self.prefix, binary, "--serve", "--no-open", "--port", "0"], env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
            url = companion.stdout.readline().strip()
            print(json.dumps({"url": url, "home": home, "game_dir": game, "saves": saves, "service_state": state,
                              "service_host": WINDOWS_SERVICE_HOST, "desktop": os.path.join(home, "Desktop"),
                              "backups": self.roaming, "family": "windows", "drive_c": self.drive_c}), flush=True)
            return wait_for_end(args, companion)
        finally:
            end_companion(companion)
            self.stop_game(home)
            if self.roaming_before is not None:
                self.clean_prefix()
            if args.remove:
                shutil.rmtree(self.root, ignore_errors=True)


def serve(args):
    root = os.path.abspath(args.root)
    if os.path.exists(root) and os.listdir(root):
        raise SystemExit(f"sandbox: {root} is not empty")
    os.makedirs(root, exist_ok=True)
    if args.wine_prefix:
        return WindowsSandbox(root, os.path.abspath(args.build), os.path.abspath(args.wine_prefix)).serve(args)
    build = os.path.abspath(args.build)
    binary = os.path.join(build, args.binary)
    home, game, saves = build_world(root, build, args.no_game)
    home = os.path.realpath(home)
    game = os.path.realpath(game)
    saves = os.path.realpath(saves) if os.path.exists(saves) else saves
    service, state, host = start_service(root, build, PLUGIN_VERSION, args.app_update or args.current_version)
    env = companion_env(home, game, saves, host, state, args.window)
    env.update(item.split("=", 1) for item in args.env)
    companion = None
    try:
        if args.modded:
            install_mod(binary, env, game)
            if args.played:
                write_character_index(game)
        # A newer plugin is announced only after the installed one went in.
        if args.mod_update:
            announce_plugin(state, args.mod_update)
        command = [binary] if args.window else [binary, "--serve", "--no-open", "--port", "0"]
        companion = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=sys.stderr, text=True)
        url = None if args.window else companion.stdout.readline().strip()
        if args.demo:
            print(f"Demo sandbox in {root} (removed at the end).", flush=True)
            print(f"Open {url} in a browser; Ctrl+C ends the demo." if url else "The window is open; close it to end the demo.",
                  flush=True)
        else:
            print(json.dumps({"url": url, "home": home, "game_dir": game, "saves": saves,
                              "service_state": state, "service_host": host,
                              "desktop": os.path.join(home, "Desktop"), "backups": home,
                              "family": "linux", "drive_c": None}), flush=True)

        return wait_for_end(args, companion)
    finally:
        end_companion(companion)
        stop_game(home)
        service.terminate()
        service.wait()
        if args.remove:
            shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--root", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--window", action="store_true")
    p.add_argument("--binary", default="quorvale-mod-manager-dev",
                   help="the dev program's file name in BUILD (the single file's twin: "
                        "quorvale-mod-manager-linux-x86_64-dev)")
    p.add_argument("--wine-prefix", help="the Windows layout, for the Windows executable under Wine in this prefix")
    p.add_argument("--no-game", action="store_true")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="an environment variable more for the companion (Linux layout)")
    p.add_argument("--modded", action="store_true")
    p.add_argument("--played", action="store_true")
    p.add_argument("--mod-update")
    p.add_argument("--app-update")
    p.add_argument("--current-version", default="1.3.8")
    p.add_argument("--watch-stdin", action="store_true", help="stop when stdin closes")
    p.add_argument("--remove", action="store_true", help="delete the sandbox folder at the end")
    p.add_argument("--demo", action="store_true", help="say what to do in words instead of the JSON line")
    p = sub.add_parser("steam-tree")
    p.add_argument("library")
    p.add_argument("app_id", type=int)
    p.add_argument("--listed-as")
    args = parser.parse_args()
    if args.command == "steam-tree":
        tree = write_steam_tree(os.path.abspath(args.library), args.app_id, args.listed_as)
        print(tree["game"])
        print(tree["saves_in_prefix"])
        return 0
    return serve(args)


if __name__ == "__main__":
    sys.exit(main())
