"""Fields of a process's /proc/<pid>/status."""


def status_field(pid, name):
    """A field in bytes (kB fields) or as a number; None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(name + ":"):
                    value = line.split()[1]
                    return int(value) * 1024 if line.rstrip().endswith("kB") else int(value)
    except (OSError, ValueError):
        pass
    return None
