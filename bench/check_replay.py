#!/usr/bin/env python3
"""Driver of check_replay.sh: a whole check of the manual (Debian's Chinese reference manual
through pandoc, 13,800 paragraphs) against the bundled corpus, timed against a replay of its
own queries on one keep-alive libcurl client, sequential, to the same kind of service:

- `orvanta-check --corpus` (its service in-process) against the replay to an in-process
  service over the same index;
- `orvanta-check --search-host` with `--pause 0` to an orvanta-searchd against the replay to
  that same orvanta-searchd.

Both sides are timed as whole processes, start-up included (the replay's in-process service
as the check's). Beside that, the query loops alone: the replay's own figure for its queries,
and the check's from the moment it says the comparison starts ("请稍等，正在读取文本.....")
to the moment it says the report is being written ("正在生成报告文档......"), both read off
its standard error as they come; the rest of the check is start-up, reading and the report.
That rest is split in phases by the texts the check says on the way: start-up (to "正在读取word
内容"), reading (to "读取word内容完成"), the report (from the loop's end to "检测完成") and the
exit (from there to the end of the process).
Round after round (paired runs); prints the medians and the median of the per-round ratios.
With BASE_BUILD set, that build's orvanta-check runs in each round too (the figures before).
Then the service's system calls per query (strace -c on orvanta-searchd while the replay
runs), when strace is installed.

usage: check_replay.py BUILD_DIR [ROUNDS]
"""
import glob
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MANUAL_HTML = "/usr/share/debian-reference/ch[0-9]*.zh-cn.html"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.025)
    return False


LOOP_STARTS = "请稍等，正在读取文本".encode()
LOOP_ENDS = "正在生成报告文档".encode()
READING_STARTS = "正在读取word内容".encode()
READING_ENDS = "读取word内容完成".encode()
CHECK_ENDS = "检测完成".encode()
MARKS = (READING_STARTS, READING_ENDS, LOOP_STARTS, LOOP_ENDS, CHECK_ENDS)
# The phases outside the query loop: name, from (None: the process's start), to (None: its end).
PHASES = (("start-up", None, READING_STARTS), ("reading", READING_STARTS, READING_ENDS),
          ("report", LOOP_ENDS, CHECK_ENDS), ("exit", CHECK_ENDS, None))


def timed(args, env):
    """The whole process in seconds, its query loop (None when it did not say) and the phases
    outside it ({name: seconds}, those it said)."""
    start = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = {}
    text = b""
    for line in proc.stderr:
        now = time.monotonic()
        text += line
        for mark in MARKS:
            if mark in line:
                said.setdefault(mark, now)
    proc.wait()
    ended = time.monotonic()
    took = ended - start
    if proc.returncode != 0:
        print("  %s: exit %d %s" % (os.path.basename(args[0]), proc.returncode,
                                    text.decode(errors="replace").strip()[:300]))
    loop = said[LOOP_ENDS] - said[LOOP_STARTS] if LOOP_STARTS in said and LOOP_ENDS in said \
        else None
    said[None] = None
    phases = {}
    for name, begin, end in PHASES:
        if (begin is None or begin in said) and (end is None or end in said):
            phases[name] = (ended if end is None else said[end]) - \
                (start if begin is None else said[begin])
    return took, loop, phases


def replay(tool, urls, target, env):
    """(whole process, queries alone) in seconds, and the number of queries."""
    start = time.monotonic()
    out = subprocess.run([tool, "replay", urls, target], env=env, check=True,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    return time.monotonic() - start, float(out[0]), int(out[1])


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    base = os.environ.get("BASE_BUILD")
    tool = os.path.join(build, "bench-tools", "check_replay_tool")
    searchd = os.path.join(build, "app", "orvanta-searchd")
    chapters = sorted(glob.glob(MANUAL_HTML))
    if not chapters:
        print("check_replay: debian-reference-zh-cn is not installed, skipped")
        return
    work = tempfile.mkdtemp(prefix="orvanta-check-replay-")
    server = None
    try:
        env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        env.pop("XDG_RUNTIME_DIR", None)
        os.makedirs(env["TMPDIR"])
        manual = os.path.join(work, "manual.docx")
        subprocess.run(["pandoc", "--quiet", "-f", "html", "-t", "docx", "-o", manual] + chapters,
                       check=True)
        corpus = os.path.join(HERE, "..", "samples", "corpus")
        index = os.path.join(work, "index.sqlite")
        subprocess.run([searchd, "index", corpus, index], check=True, stdout=subprocess.DEVNULL)
        urls = os.path.join(work, "urls.txt")
        listed = subprocess.run([tool, "list", manual, index, urls], cwd=work, env=env,
                                check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        port = free_port()
        server = subprocess.Popen([searchd, "serve", index, "--listen", "127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(port):
            print("check_replay: orvanta-searchd did not start")
            return
        host = "http://127.0.0.1:%d" % port
        builds = [("now", build)] + ([("before", os.path.abspath(base))] if base else [])
        checks = {}
        envs = {}
        for name, b in builds:
            # Each build caches the corpus index in a format of its own.
            envs[name] = dict(env, XDG_CACHE_HOME=os.path.join(work, "cache-" + name))
            check = os.path.join(b, "app", "orvanta-check")
            # Not --quiet: the texts that bound the query loop go to standard error.
            checks[(name, "corpus")] = [check, "--no-resume", "--corpus", corpus, manual]
            checks[(name, "host")] = [check, "--no-resume", "--search-host", host, "--pause",
                                      "0", manual]
        # The corpus index is cached on the first check; then the rounds.
        for (name, _), args in checks.items():
            timed(args, envs[name])
        results = {}
        for _ in range(rounds):
            for key, args in checks.items():
                whole, loop, phases = timed(args, envs[key[0]])
                results.setdefault(key, []).append(whole)
                results.setdefault(key + ("loop",), []).append(loop)
                for phase, took in phases.items():
                    results.setdefault(key + (phase,), []).append(took)
            for kind, target in (("corpus", index), ("host", host)):
                whole, alone, _ = replay(tool, urls, target, env)
                results.setdefault("replay " + kind, []).append(whole)
                results.setdefault("replay queries " + kind, []).append(alone)
        print("manual, %s; median of %d paired rounds, whole processes" % (listed, rounds))
        for kind, label in (("corpus", "--corpus check"),
                            ("host", "--search-host, --pause 0")):
            rep = results["replay " + kind]
            alone = results["replay queries " + kind]
            print("  replay of its queries (%s)  %7.3f s   (the queries alone %.3f s)" %
                  (kind, statistics.median(rep), statistics.median(alone)))
            for name, _ in builds:
                runs = results[(name, kind)]
                loops = results[(name, kind, "loop")]
                ratios = [c / r for c, r in zip(runs, rep)]
                line = "  %-26s %-6s %6.3f s  check / replay %5.2f" % (
                    label, name, statistics.median(runs), statistics.median(ratios))
                if None not in loops:
                    rest = [c - l for c, l in zip(runs, loops)]
                    loop = [l / a for l, a in zip(loops, alone)]
                    line += ("; its query loop %.3f s / the queries alone %5.2f "
                             "(start-up, reading, report %.3f s)" %
                             (statistics.median(loops), statistics.median(loop),
                              statistics.median(rest)))
                print(line)
                said = [(phase, results[(name, kind, phase)]) for phase, _, _ in PHASES
                        if len(results.get((name, kind, phase), [])) == rounds]
                if said:
                    print("  %-33s %s" % ("", ", ".join(
                        "%s %.1f ms" % (phase, statistics.median(t) * 1000) for phase, t in said)))
        if shutil.which("strace"):
            # Attached to the running service for the replay only, so start-up is not counted.
            out = os.path.join(work, "strace.txt")
            tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(server.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            _, _, queries = replay(tool, urls, host, env)
            tracer.send_signal(2)
            tracer.wait()
            calls = {}
            for line in open(out):
                f = line.split()
                if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                    calls[f[-1]] = int(f[3])
            total = sum(calls.values())
            top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
            print("  service system calls per query (strace -c, %d queries): %.1f" %
                  (queries, total / queries))
            print("    " + ", ".join("%s %.2f" % (n, c / queries) for n, c in top))
            for n in ("fcntl", "newfstatat", "fstat", "stat", "lstat", "access", "openat"):
                print("    %-10s %.3f per query" % (n, calls.get(n, 0) / queries))
        else:
            print("  strace not installed: system calls per query not measured")
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
