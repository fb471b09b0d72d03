"""The count of bench/bench_app_ui_thread_files.sh: the window thread's calls naming a photo or a
data file, by step, call and kind of path, read from strace's output.

    python3 ui_thread_files_count.py TRACE STEPS RUN_FOLDER
"""
import collections
import re
import sys

trace_path, steps_path, run = sys.argv[1], sys.argv[2], sys.argv[3].rstrip("/")
photo_folders = [run + "/trip", run + "/other"]
data = run + "/data/TAMOR"
settings = run + "/config/TAMOR"


def seconds(stamp):
    h, m, s = stamp.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


steps = []
with open(steps_path) as f:
    for line in f:
        stamp, name = line.split()
        steps.append((seconds(stamp), name))


def step_at(t):
    name = "before start"
    for start, n in steps:
        if t >= start:
            name = n
    return name


def kind(path):
    """The kind of a path the count is about, or None."""
    path = re.sub(r"/+", "/", path)
    for folder in photo_folders:
        if path == folder or path == folder + "/":
            return "photos' folder"
        if path.startswith(folder + "/"):
            return "photo or file beside it"
    if path.startswith(data + "/") or path == data:
        rest = path[len(data) + 1:]
        if "TAMOR_search" in rest:
            return "search index"
        if rest.startswith("catalogs") or rest.endswith(".db") or "catalog" in rest.lower():
            return "catalog"
        return "data folder"
    if path.startswith(settings + "/") or path == settings:
        return "settings"
    return None


line_re = re.compile(r"^(\d+)\s+(\d\d:\d\d:\d\d\.\d+)\s+(.*)$")
call_re = re.compile(r"^([a-z0-9_]+)\((.*)")
quoted_re = re.compile(r'"((?:[^"\\]|\\.)*)"')
fd_path_re = re.compile(r"\b\d+<([^>]*)>")

main = None
counts = collections.Counter()  # (step, call, kind)
examples = collections.defaultdict(list)
with open(trace_path, errors="replace") as f:
    for line in f:
        m = line_re.match(line)
        if not m:
            continue
        tid, stamp, rest = int(m.group(1)), m.group(2), m.group(3)
        if main is None:
            main = tid
        if tid != main or rest.startswith("<..."):
            continue
        c = call_re.match(rest)
        if not c:
            continue
        call, args = c.group(1), c.group(2)
        # The arguments only: what the call returned (a descriptor's path) is not what it named.
        args = args.split(") = ")[0] if ") = " in args else args.replace("<unfinished ...>", "")
        paths = quoted_re.findall(args) + fd_path_re.findall(args)
        kinds = sorted({k for k in (kind(p) for p in paths) if k})
        if not kinds:
            continue
        step = step_at(seconds(stamp))
        for k in kinds:
            counts[(step, call, k)] += 1
            if len(examples[step]) < 12:
                examples[step].append(f"{stamp} {rest[:200]}")

order = ["before start", "start"] + [n for _, n in steps if n not in ("start", "end")] + ["end"]
print(f"window thread (tid {main}): file-system calls naming a photo, a photos' folder or a data file")
total_after_start = 0
for step in order:
    rows = [(call, k, n) for (s, call, k), n in counts.items() if s == step]
    if not rows and step in ("before start", "end"):
        continue
    n_step = sum(n for _, _, n in rows)
    if step not in ("before start", "start", "end"):
        total_after_start += n_step
    print(f"\n  {step}: {n_step}")
    for call, k, n in sorted(rows, key=lambda r: (-r[2], r[0], r[1])):
        print(f"    {n:6d}  {call:<16} {k}")
    for e in examples.get(step, []):
        print(f"      e.g. {e}")
print(f"\nafter the start (every step above): {total_after_start} calls")
