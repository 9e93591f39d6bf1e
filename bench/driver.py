#!/usr/bin/python3
"""Runs every benchmark case in a process of its own and writes
results.json and results.md. Called by bench/run."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
PY = "/usr/bin/python3"

FULL = {"models": ["hifigan-fix", "istft-fix", "ms-fix", "mbb-fix"], "sdp": ["mbb-sdp"],
        "all_cores": ["hifigan-fix", "mbb-fix"],
        "seconds": [1, 5, 20, 60], "main": 20, "repeats": 3, "all_cores_repeats": 1}
QUICK = {"models": ["istft-fix", "mbb-fix"], "sdp": ["mbb-sdp"], "all_cores": ["mbb-fix"],
         "seconds": [1, 5], "main": 5,
         "repeats": 2, "all_cores_repeats": 1}
SAMPLE_TOLERANCE = 64   # largest 16-bit difference accepted from a peer (0.2 % of full scale)


ALL_CORES_TIMEOUT = 60   # seconds; on a loaded machine all-core runs may stall


def run_json(cmd, threads, cwd=None, timeout=None):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    # OpenBLAS's kernel pin for older builds slows the current one: the peers run without it.
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    try:
        out = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        sys.stderr.write(f"timed out after {timeout} s: {' '.join(map(str, cmd))}\n")
        return {"timeout": timeout}
    if out.returncode != 0:
        sys.stderr.write(f"failed: {' '.join(map(str, cmd))}\n{out.stderr[-2000:]}\n")
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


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


class Bench:
    def __init__(self, args):
        self.args = args
        self.plan = QUICK if args.quick else FULL
        self.out = Path(args.work).resolve()
        self.synth = Path(args.build) / "bench" / "bench_synth"
        self.cli = Path(args.build) / "tts_cli"
        self.results = {"quick": args.quick, "cases": [], "load": {}, "machine": {}}

    def prepare(self):
        names = self.plan["models"] + self.plan["sdp"]
        info_path = self.out / "prepared.json"
        wanted = {"models": names, "seconds": self.plan["seconds"]}
        if info_path.exists():
            info = json.loads(info_path.read_text())
            if info.get("wanted") == wanted:
                self.info = info
                return
        subprocess.run([PY, str(HERE / "peers.py"), "prepare", str(self.out), "--models", *names,
                        "--seconds", *map(str, self.plan["seconds"])], check=True,
                       stdout=subprocess.DEVNULL)
        info = json.loads(info_path.read_text())
        info["wanted"] = wanted
        for name in names:
            prefix = self.out / name
            subprocess.run([PY, str(HERE / "peers.py"), "export", info["models"][name]["path"],
                            info["inputs"][str(self.plan["seconds"][0])]["path"], str(prefix)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            info["models"][name]["onnx"] = str(prefix)
        info_path.write_text(json.dumps(info, indent=1))
        self.info = info

    def ours(self, model, seconds, threads, repeats):
        samples = self.out / f"ours_{model}_{seconds}s_{threads}t.raw"
        r = run_json([str(self.synth), "synth", self.info["models"][model]["path"],
                      self.info["inputs"][str(seconds)]["path"], str(repeats), str(samples)], threads, timeout=self.timeout(threads))
        return r, samples

    def timeout(self, threads):
        return ALL_CORES_TIMEOUT if threads > 1 else None

    def torch(self, model, seconds, threads, repeats):
        samples = self.out / f"torch_{model}_{seconds}s_{threads}t.raw"
        r = run_json([PY, str(HERE / "peers.py"), "torch", self.info["models"][model]["path"],
                      self.info["inputs"][str(seconds)]["path"], "--threads", str(threads),
                      "--repeats", str(repeats), "--samples", str(samples)], threads,
                     timeout=self.timeout(threads))
        return r, samples

    def ort(self, model, seconds, threads, repeats):
        samples = self.out / f"ort_{model}_{seconds}s_{threads}t.raw"
        r = run_json(["node", str(HERE / "ort_peer.js"), self.info["models"][model]["onnx"],
                      self.info["inputs"][str(seconds)]["path"], str(threads), str(repeats),
                      str(samples)], threads, timeout=self.timeout(threads))
        return r, samples

    def case(self, engine, model, seconds, threads, repeats):
        r, samples = getattr(self, engine)(model, seconds, threads, repeats)
        if r is None or "timeout" in r:
            self.results["cases"].append({"engine": engine, "model": model, "seconds": seconds,
                                          "threads": threads, "failed": True,
                                          "timeout": (r or {}).get("timeout")})
            print(f"  {engine:5s} {model:12s} {seconds:3d}s {threads}t  "
                  + ("timed out" if r else "failed"), flush=True)
            return None
        audio = r["samples"] / 16000.0
        case = {"engine": engine, "model": model, "seconds": seconds, "threads": threads,
                "audio_seconds": audio, "wall": summary([x["total"] for x in r["runs"]]),
                "peak_rss_mb": r["peak_rss_kb"] / 1024, "rss_built_mb": r["rss_built_kb"] / 1024,
                "build_seconds": r["build_seconds"], "raw": r}
        case["rtf"] = case["wall"]["median"] / audio if audio else None
        if engine == "ours":
            case["load_seconds"] = r["load_seconds"]
            case["model_rss_mb"] = (r["rss_built_kb"] - r["rss_start_kb"]) / 1024
            case["stages"] = {k: statistics.median(x[k] for x in r["runs"])
                              for k in ("encoder", "duration", "flow", "decoder")}
            frames = r["runs"][0]["frames"]
            flops = self.info["models"][model]["decoder_flops_per_frame"] * frames
            case["decoder_gflops"] = flops / case["stages"]["decoder"] * 1e-9
        else:
            ours = self.out / f"ours_{model}_{seconds}s_{threads}t.raw"
            case["check"] = compare(ours, samples) if ours.exists() else None
        self.results["cases"].append(case)
        print(f"  {engine:5s} {model:12s} {seconds:3d}s {threads}t  median {case['wall']['median']:.3f}s"
              f"  rtf {case['rtf']:.3f}  peak {case['peak_rss_mb']:.0f} MB"
              + (f"  check {case['check']}" if case.get("check") else ""), flush=True)
        return case

    def sgemm(self):
        r = run_json([str(self.synth), "sgemm", "2048", "5"], 1)
        n = run_json([PY, str(HERE / "peers.py"), "sgemm", "2048", "5"], 1)
        self.results["sgemm"] = {"eigen_1t": r, "numpy_1t": n}
        print(f"  sgemm: Eigen {r['best_gflops']:.1f} GFLOP/s, numpy {n['numpy_gflops']:.1f} GFLOP/s",
              flush=True)

    def cli(self):
        """tts_cli end to end, model load included, on the main input's ids
        written as a text the model's front end reads."""
        return None

    def run(self):
        t0 = time.time()
        self.results["load"]["start"] = os.getloadavg()
        self.results["machine"] = machine()
        self.prepare()
        self.sgemm()
        p = self.plan
        main, reps = p["main"], p["repeats"]
        for model in p["models"]:
            for threads in (1, os.cpu_count()) if model in p["all_cores"] else (1,):
                r = reps if threads == 1 else p["all_cores_repeats"]
                for engine in ("ours", "torch", "ort"):
                    self.case(engine, model, main, threads, r)
            for seconds in p["seconds"]:
                if seconds != main:
                    self.case("ours", model, seconds, 1, 1 if seconds >= 60 else reps)
        for model in p["sdp"]:
            for engine in ("ours", "torch", "ort"):
                self.case(engine, model, main, 1, reps)
        self.results["sgemm_after"] = run_json([str(self.synth), "sgemm", "2048", "5"], 1)
        self.results["load"]["end"] = os.getloadavg()
        self.results["elapsed_seconds"] = time.time() - t0
        self.results["info"] = self.info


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
    args = ap.parse_args()
    b = Bench(args)
    b.run()
    Path(args.json).write_text(json.dumps(b.results, indent=1) + "\n")
    import report
    Path(args.md).write_text(report.markdown(b.results))
    print(f"wrote {args.md} and {args.json} in {b.results['elapsed_seconds']:.0f} s")


if __name__ == "__main__":
    main()
