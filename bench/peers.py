#!/usr/bin/python3
"""Benchmark helpers in Python: writes the models and the phone-id inputs,
times the PyTorch peer, exports the ONNX graphs for the onnxruntime peer.

  peers.py prepare OUT_DIR --models hifigan-fix mbb-sdp ... --seconds 1 5 20 60
  peers.py english OUT_DIR --models hifigan-fix ...   (the same models with the English front end)
  peers.py torch MODEL IDS --threads N --repeats R [--budget S] [--samples OUT]
  peers.py export MODEL IDS OUT_PREFIX
  peers.py sgemm SIZE REPEATS           (numpy's product, for the BLAS note)
"""
import argparse
import json
import resource
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def status_kb(key):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return -1


def cmd_prepare(args):
    import torch
    import models
    import peer_model
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(5)
    # One long id sequence; each input is the prefix that gives about the
    # wanted length on the first model, the same ids for every engine.
    base = rng.integers(1, 219, size=4000)
    info = {"models": {}, "inputs": {}}
    for name in args.models:
        decoder, dp = name.split("-")
        path = out / f"{name}.bin"
        size = models.write(decoder, dp, path)
        info["models"][name] = {"path": str(path), "bytes": size, "decoder": decoder, "dp": dp,
                                "decoder_flops_per_frame": models.decoder_flops_per_frame(decoder)}
    first = load_encoder(info["models"][args.models[0]]["path"])
    torch.set_num_threads(1)   # a small network; all-core teams stall on a loaded machine
    with torch.inference_mode():
        for seconds in args.seconds:
            want = seconds * models.FRAMES_PER_SECOND
            n = max(2, int(want / 4.5))
            for _ in range(6):      # durations depend on context: settle the prefix length
                _, logw = first(torch.from_numpy(base[:n]).long())
                frames = float(torch.ceil(torch.exp(logw)).sum())
                n = max(2, int(round(n * want / frames)))
            ids_path = out / f"ids_{seconds}s.txt"
            ids_path.write_text(" ".join(str(int(i)) for i in base[:n]) + "\n")
            info["inputs"][str(seconds)] = {"path": str(ids_path), "ids": n}
    (out / "prepared.json").write_text(json.dumps(info, indent=1))
    print(json.dumps(info))


def cmd_english(args):
    """<name>.en.bin beside each <name>.bin: the same floats but for the
    header's front-end type, then the English block."""
    import models
    out = Path(args.out)
    written = {}
    for name in args.models:
        decoder, dp = name.split("-")
        path = out / f"{name}.en.bin"
        size = models.write(decoder, dp, path, english=True)
        plain = out / f"{name}.bin"
        if plain.exists():
            a, b = np.fromfile(plain, "<f4"), np.fromfile(path, "<f4")
            same = len(b) > len(a) and np.array_equal(a[2:], b[2:len(a)]) and a[0] == b[0]
            if not same:
                sys.exit(f"{path}: its network differs from {plain}")
        written[name] = {"path": str(path), "bytes": size}
    print(json.dumps(written))


def load_encoder(path):
    import peer_model
    return peer_model.Encoder(peer_model.load(path))


def read_ids(path):
    return [int(t) for t in Path(path).read_text().split()]


def cmd_torch(args):
    import torch
    import peer_model
    torch.set_num_threads(args.threads)
    t0 = time.perf_counter()
    synth = peer_model.load(args.model)
    enc, dec = peer_model.Encoder(synth), peer_model.Decoder(synth)
    build = time.perf_counter() - t0
    rss_built = status_kb("VmRSS")
    ids = torch.tensor(read_ids(args.ids), dtype=torch.long)
    runs = []
    with torch.inference_mode():
        for r in range(args.repeats):
            if r >= 2 and args.budget is not None and sum(x["total"] for x in runs) > args.budget:
                break
            t0 = time.perf_counter()
            m_p, logw = enc(ids)
            t1 = time.perf_counter()
            z_p = peer_model.expand(m_p, logw)
            wave = dec(z_p)
            t2 = time.perf_counter()
            runs.append({"total": t2 - t0, "encoder_and_duration": t1 - t0, "flow_and_decoder": t2 - t1,
                         "frames": int(z_p.shape[0])})
            if r == 0 and args.samples:
                peer_model.to_samples(wave.numpy()).astype("<i2").tofile(args.samples)
    print(json.dumps({"threads": torch.get_num_threads(), "build_seconds": build,
                      "rss_built_kb": rss_built, "runs": runs, "samples": int(wave.shape[0]),
                      "peak_rss_kb": status_kb("VmHWM"), "torch": torch.__version__,
                      "blas": blas_note()}))


def blas_note():
    """Which BLAS numpy and PyTorch resolve to: the shared objects mapped."""
    maps = Path("/proc/self/maps").read_text()
    libs = sorted({Path(line.split()[-1]).name for line in maps.splitlines()
                   if "blas" in line.lower() or "mkl" in line.lower() or "dnnl" in line.lower()})
    return libs


def cmd_export(args):
    import torch
    import peer_model
    torch.set_num_threads(1)   # the trace runs the network once, on a short input
    synth = peer_model.load(args.model)
    enc, dec = peer_model.Encoder(synth), peer_model.Decoder(synth)
    ids = torch.tensor(read_ids(args.ids), dtype=torch.long)
    with torch.no_grad():
        m_p, logw = enc(ids)
        z_p = peer_model.expand(m_p, logw)
        torch.onnx.export(enc, (ids,), args.out + ".encoder.onnx", input_names=["ids"],
                          output_names=["m_p", "logw"], dynamic_axes={"ids": [0], "m_p": [0], "logw": [0]},
                          opset_version=17)
        torch.onnx.export(dec, (z_p,), args.out + ".decoder.onnx", input_names=["z_p"],
                          output_names=["wave"], dynamic_axes={"z_p": [0], "wave": [0]},
                          opset_version=17)
    print(json.dumps({"encoder": args.out + ".encoder.onnx", "decoder": args.out + ".decoder.onnx"}))


def cmd_sgemm(args):
    n = args.size
    a = np.random.rand(n, n).astype(np.float32)
    b = np.random.rand(n, n).astype(np.float32)
    a @ b
    best = min(_timed(lambda: a @ b) for _ in range(args.repeats))
    print(json.dumps({"numpy_gflops": 2 * n ** 3 / best * 1e-9, "blas": blas_note()}))


def _timed(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("out")
    p.add_argument("--models", nargs="+", required=True)
    p.add_argument("--seconds", type=int, nargs="+", required=True)
    p = sub.add_parser("english")
    p.add_argument("out")
    p.add_argument("--models", nargs="+", required=True)
    p = sub.add_parser("torch")
    p.add_argument("model")
    p.add_argument("ids")
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--budget", type=float,
                   help="no run past the second once the runs have taken this many seconds")
    p.add_argument("--samples")
    p = sub.add_parser("export")
    p.add_argument("model")
    p.add_argument("ids")
    p.add_argument("out")
    p = sub.add_parser("sgemm")
    p.add_argument("size", type=int)
    p.add_argument("repeats", type=int)
    args = ap.parse_args()
    {"prepare": cmd_prepare, "english": cmd_english, "torch": cmd_torch, "export": cmd_export,
     "sgemm": cmd_sgemm}[args.cmd](args)


if __name__ == "__main__":
    main()
