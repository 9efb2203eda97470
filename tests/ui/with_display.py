#!/usr/bin/env python3
"""Runs a command on a virtual display of its own.

Xvfb picks a free display number itself (-displayfd), so that any number of
window tests can run at once, beside other X servers, without racing for a
number. The server ends with the command; the command's status is ours.
"""
import os
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: with_display.py COMMAND [ARGUMENT...]")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as announced:
        while not number.endswith(b"\n"):
            chunk = announced.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        server.wait()
        sys.exit("Xvfb did not start")
    env = dict(os.environ, DISPLAY=":" + number.decode().strip())
    env.pop("WAYLAND_DISPLAY", None)
    try:
        status = subprocess.call(sys.argv[1:], env=env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
