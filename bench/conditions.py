"""The conditions a benchmark ran in, printed first by every bench script so
that a figure copied from its output carries them: the load average, the
number of cores and the commit of the tree the program was built from."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def commit():
    """`git rev-parse --short HEAD` of this tree, with "+dirty" when it has
    changes (tracked or untracked) beside that commit; "unknown" without git."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], check=True,
                              capture_output=True, text=True).stdout.strip()
        changes = subprocess.run(["git", "-C", ROOT, "status", "--porcelain"], check=True,
                                 capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return head + ("+dirty" if changes else "")


def header():
    """One line: load average (1, 5, 15 minutes), cores, commit."""
    one, five, fifteen = os.getloadavg()
    return (f"load average {one:.2f} {five:.2f} {fifteen:.2f} (1, 5, 15 min); "
            f"{os.cpu_count()} cores; commit {commit()}")
