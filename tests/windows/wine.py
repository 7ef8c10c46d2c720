"""Runs Windows programs and the service control manager under Wine, in a prefix of our own."""

import os
import re
import subprocess
import tempfile
from pathlib import Path, PureWindowsPath

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CORVANTIS_WINDOWS_BUILD", ROOT / "build-windows"))
PREFIX = BUILD / "wine-prefix"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"


def windows_path(path, follow_links=True):
    """The Windows name of a Linux path: Wine maps the root to drive Z:."""
    absolute = Path(path).resolve() if follow_links else Path(os.path.abspath(path))
    return str(PureWindowsPath("Z:\\") / PureWindowsPath(*absolute.parts[1:]))


class Wine:
    def __init__(self):
        self.env = dict(os.environ)
        # Headless, quiet, no offer to install Mono or Gecko, and no menu entries in the home folder.
        self.env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        # Wine reads arguments and Unix file names in the locale's encoding: UTF-8 keeps "Ü" intact.
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)

    def run(self, *args, timeout=60, env=None):
        """Runs `wine ARGS...`; the exit status comes back modulo 256. Output goes through files,
        not pipes: Wine's own background processes may inherit them and never close them."""
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            process = subprocess.run(
                ["wine", *map(str, args)], env={**self.env, **(env or {})}, stdout=stdout, stderr=stderr,
                timeout=timeout,
            )
            stdout.seek(0)
            stderr.seek(0)
            return subprocess.CompletedProcess(process.args, process.returncode, stdout.read(), stderr.read())

    def start(self, environment):
        """Creates the prefix on first use, sets the machine's environment variables for services
        (Wine's service control manager ignores a service's own Environment value and reads these
        when it starts), and keeps a wineserver alive: without it Wine ends a service about a
        second after it was started."""
        if not (PREFIX / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, capture_output=True, timeout=300)
        self.set_machine_environment(environment)
        self.stop()  # the service control manager starts anew and sees them
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)

    def set_machine_environment(self, environment):
        for name, value in environment.items():
            action = ["add", ENVIRONMENT_KEY, "/v", name, "/d", value] if value else ["delete", ENVIRONMENT_KEY, "/v", name]
            result = self.run("reg", *action, "/f")
            assert value is None or result.returncode == 0, (name, result.stderr)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


class ServiceControl:
    """Exact answers of the service control manager, through our small client."""

    def __init__(self, wine, name):
        self.wine = wine
        self.name = name
        self.client = BUILD / "scm_control.exe"

    def _ask(self, *args):
        output = self.wine.run(self.client, *args).stdout.decode(errors="replace").split("\n")
        return [line.strip() for line in output if line.strip()]

    def status(self):
        """The seven fields of the service's status record, or ("error", code)."""
        [line] = self._ask("query", self.name)
        word, *numbers = line.split()
        return tuple(map(int, numbers)) if word == "status" else ("error", int(numbers[0]))

    def state(self):
        status = self.status()
        return None if status[0] == "error" else status[1]

    def control(self, code):
        """Sends a control code; gives the handler's result (0 or an error code)."""
        lines = self._ask("control", self.name, code)
        assert lines[0].startswith("result "), lines
        return int(lines[0].split()[1])


def file_rights(wine, path):
    """The owner and access rights of a real folder or file as Windows programs see them, through
    install_rights_test: {"owner": SID, "dacl": SDDL}."""
    result = wine.run(BUILD / "install_rights_test.exe", "rights", windows_path(path))
    assert result.returncode == 0, result.stdout
    return dict(line.split(" ", 1) for line in result.stdout.decode().splitlines())


WRITING = 0x2 | 0x4 | 0x10000 | 0x40000 | 0x80000  # write data, append, delete, change rights, take ownership


def everyone_may_write(dacl):
    """Whether an allowing entry of a DACL in SDDL lets Everyone (WD) change the file or folder."""
    masks = re.findall(r"\(A;[^;]*;([^;]+);;;WD\)", dacl)
    return any(mask in ("FA", "GA", "FW", "GW") or (mask.startswith("0x") and int(mask, 16) & WRITING) for mask in masks)
