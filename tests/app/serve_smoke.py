#!/usr/bin/python3
"""The --serve bridge seen from a real browser engine: WebKitGTK (through
PyGObject) opens the address the dev executable prints, runs the smoke page
over HTTP (the one-time ticket of the address traded for the secret, the
secret in a header, fetch per call, server-sent events) and the page
asks the companion to exit with code 9. Run under xvfb-run.

Usage: serve_smoke.py DEV_BINARY
Exits 77 (skipped) only when no web view can start here."""
import subprocess
import sys

try:
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2
except (ImportError, ValueError) as error:
    print(f"SKIPPED: no WebKitGTK for Python here ({error})", file=sys.stderr)
    sys.exit(77)

if not Gtk.init_check(sys.argv)[0]:
    print("SKIPPED: no display for the web view", file=sys.stderr)
    sys.exit(77)

server = subprocess.Popen([sys.argv[1], "--serve", "--port", "0", "--no-open"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
url = server.stdout.readline().strip()
base, ticket = url.split("/#qmm-ticket=")
page = f"{base}/dev/smoke.html#qmm-ticket={ticket}&report&exit=9"

window = Gtk.OffscreenWindow()
view = WebKit2.WebView()
window.add(view)
window.show_all()
view.load_uri(page)


def poll():
    if server.poll() is not None:
        Gtk.main_quit()
        return False
    return True


GLib.timeout_add(50, poll)
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
if server.poll() is None:
    server.kill()
    server.wait()
_, err = server.communicate()
print(err)

failed = []
if server.returncode != 9:
    failed.append(f"exit code {server.returncode}, expected the 9 the page asked for")
for check in ["call", "error", "argument_error", "log", "csp"]:
    lines = [line for line in err.splitlines() if line.startswith(f"qmm-dev: {check} ")]
    if not lines:
        failed.append(f"the page never reported '{check}'")
    elif '"ok":false' in lines[0]:
        failed.append(f"check '{check}' failed in the page")
for reason in failed:
    print("FAIL:", reason, file=sys.stderr)
sys.exit(1 if failed else 0)
