#!/usr/bin/python3
"""Runs every benchmark case in a process of its own and writes
results.json and results.md. Called by bench/run."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
PY = "/usr/bin/python3"

FULL = {"models": ["hifigan-fix", "istft-fix", "ms-fix", "mbb-fix"], "sdp": ["mbb-sdp"],
        "seconds": [1, 5, 20, 60], "main": 20, "repeats": 3,
        "threads": [1, 2, 4, 8], "thread_seconds": [2, 20], "timed_runs": 5,
        "loaded_threads": [1, 8],
        "cli": ["hifigan-fix", "istft-fix", "ms-fix", "mbb-fix", "mbb-sdp"],
        "cli_threads": [1, 8]}
QUICK = {"models": ["istft-fix", "mbb-fix"], "sdp": ["mbb-sdp"], "seconds": [1, 5], "main": 5,
         "repeats": 2, "threads": [1, 2, 8], "thread_seconds": [2], "timed_runs": 2,
         "loaded_threads": [1, 8], "cli": ["mbb-fix"], "cli_threads": [1, 8]}
SAMPLE_TOLERANCE = 64   # largest 16-bit difference accepted from a peer (0.2 % of full scale)

# A peer makes a run past the second only while its runs so far took less:
# on a loaded machine PyTorch's thread teams stall (a case of a few seconds
# can take minutes), and the run must keep to its time.
PEER_BUDGET = 40        # seconds

# No process may take longer than this (a run that hangs on a loaded machine).
PROCESS_TIMEOUT = 300   # seconds

# tts_cli's input: English words of its lexicon; a prefix of them gives
# about the main input's length of audio.
CLI_TEXT = (
    "The morning train left the station a little after seven, and the old man by the window "
    "watched the wet fields roll past. He had made this journey many times, first as a boy with "
    "his father, later with his own children, and now alone. The river was high after a week of "
    "rain, and small boats were tied along the bank below the bridge. At the next town a woman "
    "with a basket of bread sat down across from him and asked where he was going. He told her "
    "about the house by the sea where his sister still lived, about the garden they had planted "
    "together, and about the letters that had brought him back after so many years. She "
    "listened, and when the train slowed for her stop she gave him a piece of bread and wished "
    "him a good day. The sun came out over the hills, the clouds moved away to the east, and for "
    "a while he simply sat and looked at the light on the water.")


def bench_env(threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    # OpenBLAS's kernel pin for older builds slows the current one: the peers run without it.
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    return env


# glibc's allocator, told what our programs tell it with mallopt: freed
# memory stays in the heap instead of being unmapped and faulted in again.
# Without it PyTorch spends most of a long HiFi-GAN run in page faults.
KEEP_FREED_MEMORY = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=2147483647"


def pinned(cmd, threads, cores):
    """The command pinned with taskset to the first `threads` cores, for
    thread counts below the machine's: every such run of every engine uses
    the same cores."""
    if threads >= cores:
        return list(map(str, cmd))
    return ["taskset", "-c", f"0-{threads - 1}", *map(str, cmd)]


def run_json(cmd, threads, cwd=None, timeout=PROCESS_TIMEOUT, extra_env=None):
    """The JSON object a command prints last, with the process's wall
    seconds added as process_seconds; {"timeout": t} or None on failure."""
    t0 = time.perf_counter()
    env = dict(bench_env(threads), **(extra_env or {}))
    try:
        out = subprocess.run(pinned(cmd, threads, os.cpu_count()), env=env, cwd=cwd,
                             capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        sys.stderr.write(f"stopped after {timeout:.0f} s: {' '.join(map(str, cmd))}\n")
        return {"timeout": timeout}
    if out.returncode != 0:
        sys.stderr.write(f"failed: {' '.join(map(str, cmd))}\n{out.stderr[-2000:]}\n")
        return None
    r = json.loads(out.stdout.strip().splitlines()[-1])
    r["process_seconds"] = time.perf_counter() - t0
    return r


class Busy:
    """One busy process per core (a shell loop pinned to it), started and
    stopped by the bench: the load of the cases run under load."""

    def __init__(self, cores):
        self.procs = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
                      for c in range(cores)]

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def run_process(cmd, threads, timeout=PROCESS_TIMEOUT):
    """One process, start to exit: {"wall": s, "peak_rss_kb": kb} from
    wait4 (the resident peak of that process alone), {"timeout": t} or None."""
    with tempfile.TemporaryFile() as log:
        t0 = time.perf_counter()
        p = subprocess.Popen(pinned(cmd, threads, os.cpu_count()), env=bench_env(threads),
                             stdout=log, stderr=subprocess.STDOUT)
        stopped = threading.Event()

        def stop():
            stopped.set()
            p.kill()

        timer = threading.Timer(timeout, stop) if timeout else None
        if timer:
            timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        if timer:
            timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        if stopped.is_set():
            sys.stderr.write(f"stopped after {timeout:.0f} s: {' '.join(map(str, cmd))}\n")
            return {"timeout": timeout}
        if p.returncode != 0:
            log.seek(0)
            sys.stderr.write(f"failed: {' '.join(map(str, cmd))}\n"
                             f"{log.read()[-2000:].decode(errors='replace')}\n")
            return None
    return {"wall": wall, "peak_rss_kb": usage.ru_maxrss}


def wav_samples(path):
    with wave.open(str(path), "rb") as w:
        return w.getnframes()


def cli_text(words):
    return " ".join(words).rstrip(",.") + ".\n"


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


def compare(ours_path, peer_path):
    a = np.fromfile(ours_path, "<i2").astype(np.int32)
    b = np.fromfile(peer_path, "<i2").astype(np.int32)
    if len(a) != len(b):
        return {"same_length": False, "ours": len(a), "peer": len(b), "ok": False}
    diff = int(np.abs(a - b).max()) if len(a) else 0
    return {"same_length": True, "max_diff": diff, "ok": diff <= SAMPLE_TOLERANCE}


def find(cases, **key):
    for c in cases:
        if not c.get("failed") and all(c.get(k) == v for k, v in key.items()):
            return c
    return None


class Bench:
    def __init__(self, args):
        self.args = args
        self.plan = QUICK if args.quick else FULL
        self.out = Path(args.work).resolve()
        self.synth = Path(args.build) / "bench" / "bench_synth"
        self.cli = Path(args.build) / "tts_cli"
        self.results = {"quick": args.quick, "cases": [], "cli": [], "load": {}, "machine": {}}

    def prepare(self):
        names = self.plan["models"] + self.plan["sdp"]
        info_path = self.out / "prepared.json"
        seconds = sorted(set(self.plan["seconds"]) | set(self.plan["thread_seconds"]))
        wanted = {"models": names, "seconds": seconds}
        if info_path.exists():
            info = json.loads(info_path.read_text())
            if info.get("wanted") == wanted:
                self.info = info
                return
        subprocess.run([PY, str(HERE / "peers.py"), "prepare", str(self.out), "--models", *names,
                        "--seconds", *map(str, seconds)], check=True,
                       stdout=subprocess.DEVNULL)
        info = json.loads(info_path.read_text())
        info["wanted"] = wanted
        for name in names:
            prefix = self.out / name
            subprocess.run([PY, str(HERE / "peers.py"), "export", info["models"][name]["path"],
                            info["inputs"][str(seconds[0])]["path"], str(prefix)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            info["models"][name]["onnx"] = str(prefix)
        info_path.write_text(json.dumps(info, indent=1))
        self.info = info

    def prepare_cli(self):
        """The English models and the text for tts_cli, kept in prepared.json
        beside (not in) what the other cases need."""
        names, seconds = self.plan["cli"], self.plan["main"]
        wanted = {"models": names, "seconds": seconds, "text": CLI_TEXT}
        cli = self.info.get("cli")
        if (cli and cli.get("wanted") == wanted and Path(cli["text"]).exists()
                and all(Path(m["path"]).exists() for m in cli["models"].values())):
            return
        out = subprocess.run([PY, str(HERE / "peers.py"), "english", str(self.out),
                              "--models", *names], check=True, capture_output=True, text=True)
        models = json.loads(out.stdout.strip().splitlines()[-1])
        # The prefix settled on the cheapest decoder; lengths differ a little per model.
        probe = min(names, key=lambda m: self.info["models"][m]["decoder_flops_per_frame"])
        words = CLI_TEXT.split() * 3
        text = self.out / f"cli_{seconds}s.txt"
        wav = self.out / "cli_probe.wav"
        n = min(len(words), max(3, 2 * seconds))
        for _ in range(5):
            text.write_text(cli_text(words[:n]))
            r = run_process([str(self.cli), str(text), models[probe]["path"], str(wav)], 1)
            if r is None:
                sys.exit("tts_cli failed on its English model")
            got = wav_samples(wav) / 16000
            if abs(got - seconds) <= 0.05 * seconds:
                break
            n = min(len(words), max(1, round(n * seconds / max(got, 0.1))))
        wav.unlink()
        self.info["cli"] = {"wanted": wanted, "models": models, "text": str(text), "words": n,
                            "probe": probe, "probe_seconds": got}
        (self.out / "prepared.json").write_text(json.dumps(self.info, indent=1))

    def ours(self, model, seconds, threads, repeats, tag):
        samples = self.out / f"ours_{model}_{seconds}s_{threads}t{tag}.raw"
        samples.unlink(missing_ok=True)   # a stopped run leaves no samples to check against
        r = run_json([str(self.synth), "synth", self.info["models"][model]["path"],
                      self.info["inputs"][str(seconds)]["path"], str(repeats), str(samples)],
                     threads)
        return r, samples

    def torch(self, model, seconds, threads, repeats, tag):
        samples = self.out / f"torch_{model}_{seconds}s_{threads}t{tag}.raw"
        samples.unlink(missing_ok=True)
        r = run_json([PY, str(HERE / "peers.py"), "torch", self.info["models"][model]["path"],
                      self.info["inputs"][str(seconds)]["path"], "--threads", str(threads),
                      "--repeats", str(repeats), "--budget", str(PEER_BUDGET),
                      "--samples", str(samples)], threads,
                     extra_env={"GLIBC_TUNABLES": KEEP_FREED_MEMORY})
        return r, samples

    def ort(self, model, seconds, threads, repeats, tag):
        samples = self.out / f"ort_{model}_{seconds}s_{threads}t{tag}.raw"
        samples.unlink(missing_ok=True)
        r = run_json(["node", str(HERE / "ort_peer.js"), self.info["models"][model]["onnx"],
                      self.info["inputs"][str(seconds)]["path"], str(threads), str(repeats),
                      str(samples), str(PEER_BUDGET)], threads)
        return r, samples

    def case(self, engine, model, seconds, threads, runs, warmup=True, loaded=False):
        """One process of one engine: a warm-up run (not counted) and `runs`
        timed runs; the load average (1 min) before and after beside it."""
        tag = "_loaded" if loaded else ""
        load_before = os.getloadavg()[0]
        r, samples = getattr(self, engine)(model, seconds, threads, runs + (1 if warmup else 0), tag)
        base = {"engine": engine, "model": model, "seconds": seconds, "threads": threads,
                "loaded": loaded, "load_before": load_before}
        if r is None or "timeout" in r:
            self.results["cases"].append(dict(base, failed=True, timeout=(r or {}).get("timeout")))
            print(f"  {engine:5s} {model:12s} {seconds:3d}s {threads}t{tag}  failed", flush=True)
            return None
        timed = r["runs"][1:] if warmup and len(r["runs"]) > 1 else r["runs"]
        audio = r["samples"] / 16000.0
        case = dict(base, audio_seconds=audio, wall=summary([x["total"] for x in timed]),
                    load_after=os.getloadavg()[0], peak_rss_mb=r["peak_rss_kb"] / 1024,
                    rss_built_mb=r["rss_built_kb"] / 1024, build_seconds=r["build_seconds"],
                    process_seconds=r["process_seconds"],
                    startup_seconds=r["process_seconds"] - sum(x["total"] for x in r["runs"]),
                    raw=r)
        case["rtf"] = case["wall"]["median"] / audio if audio else None
        if engine == "ours":
            case["load_seconds"] = r["load_seconds"]
            case["model_rss_mb"] = (r["rss_built_kb"] - r["rss_start_kb"]) / 1024
            case["synthesis_peak_rss_mb"] = r.get("synthesis_peak_rss_kb", r["peak_rss_kb"]) / 1024
            case["stages"] = {k: statistics.median(x[k] for x in timed)
                              for k in ("encoder", "duration", "flow", "decoder")}
            frames = r["runs"][0]["frames"]
            flops = self.info["models"][model]["decoder_flops_per_frame"] * frames
            case["decoder_gflops"] = flops / case["stages"]["decoder"] * 1e-9
            one = self.out / f"ours_{model}_{seconds}s_1t.raw"
            if threads != 1 and one.exists():
                case["same_bytes_as_one_thread"] = one.read_bytes() == samples.read_bytes()
        else:
            ours = self.out / f"ours_{model}_{seconds}s_{threads}t{tag}.raw"
            case["check"] = compare(ours, samples) if ours.exists() else None
        self.results["cases"].append(case)
        print(f"  {engine:5s} {model:12s} {seconds:3d}s {threads}t{tag}  median {case['wall']['median']:.3f}s"
              f"  rtf {case['rtf']:.3f}  peak {case['peak_rss_mb']:.0f} MB  load {load_before:.1f}"
              + (f"  check {case['check']}" if case.get("check") else "")
              + (f"  same bytes {case['same_bytes_as_one_thread']}"
                 if "same_bytes_as_one_thread" in case else "")
              + f"  ({case['process_seconds']:.0f} s)", flush=True)
        return case

    def cli_case(self, model, threads, repeats):
        """tts_cli end to end, model load included: the whole process on the
        English text, timed and measured from outside."""
        cli = self.info["cli"]
        seconds = self.plan["main"]
        wav = self.out / f"cli_{model}_{threads}t.wav"
        base = {"engine": "cli", "model": model, "seconds": seconds, "threads": threads,
                "load_before": os.getloadavg()[0]}
        runs, peaks = [], []
        t0 = time.perf_counter()
        for _ in range(repeats):
            r = run_process([str(self.cli), cli["text"], cli["models"][model]["path"], str(wav)],
                            threads)
            if r is None or "timeout" in r:
                self.results["cli"].append(dict(base, failed=True, timeout=(r or {}).get("timeout")))
                print(f"  cli   {model:12s} {seconds:3d}s {threads}t  failed", flush=True)
                return None
            runs.append(r["wall"])
            peaks.append(r["peak_rss_kb"] / 1024)
        audio = wav_samples(wav) / 16000.0
        case = dict(base, audio_seconds=audio, wall=summary(runs), rtf=statistics.median(runs) / audio,
                    peak_rss_mb=max(peaks), runs=runs, peaks_mb=peaks,
                    process_seconds=time.perf_counter() - t0, startup_seconds=0.0)
        self.results["cli"].append(case)
        print(f"  cli   {model:12s} {seconds:3d}s {threads}t  median {case['wall']['median']:.3f}s"
              f"  rtf {case['rtf']:.3f}  peak {case['peak_rss_mb']:.0f} MB  audio {audio:.1f} s"
              f"  ({case['process_seconds']:.0f} s)", flush=True)
        return case

    def sgemm(self):
        r = run_json([str(self.synth), "sgemm", "2048", "5"], 1)
        n = run_json([PY, str(HERE / "peers.py"), "sgemm", "2048", "5"], 1)
        self.results["sgemm"] = {"eigen_1t": r, "numpy_1t": n}
        print(f"  sgemm: Eigen {r['best_gflops']:.1f} GFLOP/s, numpy {n['numpy_gflops']:.1f} GFLOP/s",
              flush=True)

    def in_time(self, what):
        """False (noted once) past the --deadline: the rest is skipped."""
        if not self.args.deadline or time.time() < self.args.deadline:
            return True
        skipped = self.results.setdefault("skipped", [])
        if what not in skipped:
            skipped.append(what)
            print(f"  past the deadline: {what} skipped", flush=True)
        return False

    def thread_cases(self, loaded):
        """Every decoder, input and thread count; the engines interleaved
        case by case (ours, onnxruntime, PyTorch), so each sees the same
        load. Under load: ours and onnxruntime, one thread and all cores."""
        p = self.plan
        counts = p["loaded_threads"] if loaded else p["threads"]
        for seconds in p["thread_seconds"]:
            for model in p["models"]:
                for threads in counts:
                    # PyTorch on one thread only: on the shared machine its
                    # thread teams stall (2 s of audio: 1 s on one thread,
                    # 6 to 38 s on 2 to 8), which would take the run past its time.
                    engines = ("ours", "ort", "torch") if threads == 1 and not loaded else ("ours", "ort")
                    for engine in engines:
                        self.case(engine, model, seconds, threads, p["timed_runs"], loaded=loaded)

    def run(self):
        t0 = time.time()
        self.results["load"]["start"] = os.getloadavg()
        self.results["machine"] = machine()
        self.prepare()
        self.prepare_cli()
        self.results["prepare_seconds"] = time.time() - t0
        self.sgemm()
        p = self.plan
        cores = os.cpu_count()
        self.results["phases"] = {"idle_start": time.time()}
        self.thread_cases(loaded=False)
        self.results["load"]["before_busy"] = os.getloadavg()
        busy = Busy(cores)
        try:
            time.sleep(2)
            self.results["phases"]["loaded_start"] = time.time()
            self.thread_cases(loaded=True)
        finally:
            busy.stop()
        self.results["load"]["after_busy"] = os.getloadavg()
        # The rest only while the run keeps to its time.
        for model in p["sdp"]:
            for engine in ("ours", "ort", "torch"):
                self.case(engine, model, p["main"], 1, p["repeats"])
        for model in p["models"]:
            for seconds in p["seconds"]:
                if seconds not in p["thread_seconds"] and self.in_time("growth"):
                    self.case("ours", model, seconds, 1, 1 if seconds >= 60 else p["repeats"])
        for model in p["cli"]:
            for threads in p["cli_threads"]:
                if self.in_time("tts_cli"):
                    self.cli_case(model, threads, p["repeats"])
        self.results["sgemm_after"] = run_json([str(self.synth), "sgemm", "2048", "5"], 1)
        self.results["load"]["end"] = os.getloadavg()
        self.results["elapsed_seconds"] = time.time() - t0
        self.results["info"] = self.info
        self.results["plan"] = {**p, "cores": cores}


def machine():
    cpu = ""
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    return {"cpu": cpu, "cores": os.cpu_count(),
            "avx512": "avx512f" in Path("/proc/cpuinfo").read_text()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--json", required=True)
    ap.add_argument("--md", required=True)
    ap.add_argument("--deadline", type=float, default=0,
                    help="Unix time after which the optional cases are skipped")
    args = ap.parse_args()
    b = Bench(args)
    b.run()
    Path(args.json).write_text(json.dumps(b.results, indent=1) + "\n")
    import report
    Path(args.md).write_text(report.markdown(b.results))
    print(f"wrote {args.md} and {args.json} in {b.results['elapsed_seconds']:.0f} s")


if __name__ == "__main__":
    main()
