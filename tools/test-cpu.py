#!/usr/bin/env python3
"""Runs every ctest test of a build, several at once, and ranks them by the CPU seconds (user and
system, their children included) each used: where the test command's time goes.
  python3 tools/test-cpu.py BUILD_DIR [-j N] [-R REGEX] [--binary NAME]... [--top N] [--timeout S] [--out FILE]
Window tests need an X display: run it under xvfb-run as the test command does. Each test runs
in its own process as under ctest (a few of a suite together, as ctest runs them), with its
environment and working folder."""
import argparse, concurrent.futures, json, os, re, signal, subprocess, sys, threading, time


def tests_of(build, regex, binaries):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    for t in json.loads(shown)["tests"]:
        if regex and not re.search(regex, t["name"]):
            continue
        if "command" not in t or not os.path.exists(t["command"][0]):
            continue
        if binaries and os.path.basename(t["command"][0]) not in binaries:
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if props.get("DISABLED"):
            continue  # ctest does not run it either
        env = dict(os.environ)
        for kv in props.get("ENVIRONMENT", []):
            k, _, v = kv.partition("=")
            env[k] = v
        yield t["name"], t["command"], props.get("WORKING_DIRECTORY", build), env


def run(name, command, cwd, env, limit):
    start = time.monotonic()
    p = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    timer = threading.Timer(limit, lambda: os.killpg(p.pid, signal.SIGKILL))
    timer.start()
    _, status, usage = os.wait4(p.pid, 0)
    timer.cancel()
    p.returncode = 0  # waited for here, not by Popen
    return name, usage.ru_utime + usage.ru_stime, time.monotonic() - start, os.waitstatus_to_exitcode(status)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("-j", type=int, default=6)
    a.add_argument("-R", default="")
    a.add_argument("--top", type=int, default=40)
    a.add_argument("--timeout", type=float, default=600)
    a.add_argument("--out", default="")
    a.add_argument("--binary", action="append", default=[], help="only the tests of this test binary")
    o = a.parse_args()
    results = []
    with concurrent.futures.ThreadPoolExecutor(o.j) as pool:
        for f in concurrent.futures.as_completed(
                [pool.submit(run, n, c, d, e, o.timeout) for n, c, d, e in tests_of(o.build, o.R, o.binary)]):
            results.append(f.result())
    results.sort(key=lambda r: -r[1])
    if o.out:
        with open(o.out, "w") as out:
            for n, cpu, wall, status in results:
                out.write(f"{cpu:.2f}\t{wall:.2f}\t{status}\t{n}\n")
    total = sum(r[1] for r in results)
    print(f"{len(results)} tests, {total:.0f} CPU-s in all, {sum(r[2] for r in results):.0f} wall-s in all;"
          f" failed: {sum(1 for r in results if r[3] != 0)}")
    print(f"{'CPU s':>8} {'wall s':>8} {'share':>6}  test")
    for n, cpu, wall, status in results[:o.top]:
        print(f"{cpu:8.1f} {wall:8.1f} {100 * cpu / total:5.1f}%  {n}{'' if status == 0 else f'  (exit {status})'}")
    for n, cpu, wall, status in results[o.top:]:
        if status != 0:
            print(f"failed: {n} (exit {status})")


if __name__ == "__main__":
    main()
