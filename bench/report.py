"""results.json -> results.md, the table a person reads."""
import time


def _find(results, **key):
    key.setdefault("loaded", False)
    for c in results["cases"]:
        if not c.get("failed") and all(c.get(k, False) == v for k, v in key.items()):
            return c
    return None


def _any(cases, **key):
    """The case, failed or stopped ones included."""
    key.setdefault("loaded", False)
    for c in cases:
        if all(c.get(k, False) == v for k, v in key.items()):
            return c
    return None


def _wall(c):
    if c is None:
        return "-"
    if c.get("failed"):
        return f"stopped after {c['timeout']:.0f} s" if c.get("timeout") else "failed"
    w = c["wall"]
    return f"{w['median']:.3f} ({w['min']:.3f}-{w['max']:.3f})"


def _med(c, runs=None):
    if not c or c.get("failed"):
        return "-"
    n = c["wall"]["n"]
    return f"{c['wall']['median']:.3f}" + (f" ({n} runs)" if runs and n < runs else "")


def _load(*cases):
    loads = [c["load_before"] for c in cases if c and "load_before" in c]
    return "/".join(f"{v:.1f}" for v in loads) if loads else "-"


def _ratio(a, b):
    ok = a and b and not a.get("failed") and not b.get("failed")
    return f"{a['wall']['median'] / b['wall']['median']:.2f}" if ok else "-"


def _runs(r, note=""):
    plan = r.get("plan")
    if not plan:
        return "repeated runs"
    return f"{plan['timed_runs']} timed runs after a warm-up run{note}"


def _above_model(c):
    return c.get("synthesis_peak_rss_mb", c["peak_rss_mb"]) - c["rss_built_mb"]


def _check(c):
    if c is None or not c.get("check"):
        return "-"
    k = c["check"]
    if not k["same_length"]:
        return f"length {k['peer']} vs {k['ours']}"
    return f"{'ok' if k['ok'] else 'DIFFERS'}, max {k['max_diff']}"


def markdown(r):
    cores = r["machine"]["cores"]
    sg = r["sgemm"]["eigen_1t"]
    peak = max(sg["best_gflops"], (r.get("sgemm_after") or {}).get("best_gflops", 0))
    models = list(dict.fromkeys(c["model"] for c in r["cases"]))
    main = max(c["seconds"] for c in r["cases"] if c["engine"] == "torch")
    torch_case = next((c for c in r["cases"] if c["engine"] == "torch" and not c.get("failed")), None)
    ort_case = next((c for c in r["cases"] if c["engine"] == "ort" and not c.get("failed")), None)
    out = [
        "# Engine benchmark" + (" (quick mode)" if r["quick"] else ""),
        "",
        f"Written {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} by `bench/run` in "
        f"{r['elapsed_seconds']:.0f} s. Machine: {r['machine']['cpu']}, {cores} cores"
        f"{', AVX-512' if r['machine']['avx512'] else ''}.",
        "",
        f"**Load**: the machine is shared; load average (1, 5, 15 min) "
        f"{', '.join(f'{v:.1f}' for v in r['load']['start'])} at the start and "
        f"{', '.join(f'{v:.1f}' for v in r['load']['end'])} at the end, on {cores} cores"
        + (f" (the {' and '.join(r['skipped'])} cases were skipped to keep the run to its time)"
           if r.get("skipped") else "") + ". "
        "Absolute times are distorted by that load (single-thread runs share a core with other "
        "work, all-core runs get far fewer than all cores); the ratios between engines are "
        "measured in the same run, case after case, and are the figures to compare.",
        "",
        f"Peers: PyTorch {torch_case['raw']['torch'] if torch_case else '?'} (Debian; BLAS and "
        f"convolution libraries mapped: {', '.join(torch_case['raw']['blas']) if torch_case else '?'}; "
        "run with glibc's allocator keeping freed memory, as our programs do, without which it "
        "spends most of a long HiFi-GAN run in page faults), "
        f"onnxruntime-node {ort_case['raw']['onnxruntime'] if ort_case else '?'} (its own CPU build) "
        "running the same network exported with `torch.onnx.export`. Every engine reads the same "
        "weights and the same phone ids; each peer's samples are checked against ours before its "
        "time counts (column *check*: largest 16-bit difference).",
        "",
        f"Single-core SGEMM peak (Eigen, 2048 x 2048, same run): {peak:.1f} GFLOP/s; numpy "
        f"(OpenBLAS) {r['sgemm']['numpy_1t']['numpy_gflops']:.1f} GFLOP/s.",
        "",
        f"## {main}-second input, one thread",
        "",
        f"Wall seconds: median (min-max) of {_runs(r)}, whole synthesis from phone ids "
        "(from the thread-count cases below).",
        "",
        "| model | ours | PyTorch | onnxruntime | ours RTF | ours / PyTorch | ours / onnxruntime | check PyTorch | check onnxruntime |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for m in models:
        o = _find(r, engine="ours", model=m, seconds=main, threads=1)
        t, x = (_any(r["cases"], engine=e, model=m, seconds=main, threads=1) for e in ("torch", "ort"))
        if o is None:
            continue
        out.append(f"| {m} | {_wall(o)} | {_wall(t)} | {_wall(x)} | {o['rtf']:.3f} | {_ratio(o, t)} | "
                   f"{_ratio(o, x)} | {_check(t)} | {_check(x)} |")
    out += _threads(r, [m for m in (r.get("plan") or {}).get("models", models) if m in models], cores)
    out += ["", f"## Ours by stage ({main} s, one thread)", "",
            "Decoder GFLOP/s count the operations of direct convolutions from the layer shapes. "
            "Convolutions of three taps or more run as Winograd F(4,3) tiles, which need about "
            "40 % fewer multiplications, so this effective rate can exceed the SGEMM peak.", "",
            "| model | encoder | duration | flow | decoder | decoder GFLOP/s | of SGEMM peak |",
            "|---|---|---|---|---|---|---|"]
    for m in models:
        o = _find(r, engine="ours", model=m, seconds=main, threads=1)
        if o is None:
            continue
        s = o["stages"]
        out.append(f"| {m} | {s['encoder']:.3f} | {s['duration']:.3f} | {s['flow']:.3f} | {s['decoder']:.3f} | "
                   f"{o['decoder_gflops']:.1f} | {100 * o['decoder_gflops'] / peak:.0f} % |")
    secs = sorted({c["seconds"] for c in r["cases"] if c["engine"] == "ours"})
    out += ["", "## Growth with the input (ours, one thread)", "",
            "Peak: the process's, construction included (model array and built layers at "
            "once). Above model: the peak while synthesizing minus the resident size once the "
            "model is built and its array released (the synthesizer keeps copies of all it reads; "
            "Winograd weights take twice the taps they replace).", "",
            "| model | " + " | ".join(f"{s} s: wall / peak MB / above model MB" for s in secs) +
            " | 60 s / 5 s time | 60 s / 5 s memory above model |",
            "|---|" + "---|" * (len(secs) + 2)]
    for m in models:
        row, cs = [], {}
        for s in secs:
            c = _find(r, engine="ours", model=m, seconds=s, threads=1)
            cs[s] = c
            row.append(f"{c['wall']['median']:.3f} / {c['peak_rss_mb']:.0f} / "
                       f"{_above_model(c):.0f}" if c else "-")
        a, b = cs.get(60), cs.get(5)
        grow_t = f"{a['wall']['median'] / b['wall']['median']:.1f}" if a and b else "-"
        grow_m = (f"{_above_model(a) / max(_above_model(b), 1):.1f}"
                  if a and b else "-")
        out.append(f"| {m} | " + " | ".join(row) + f" | {grow_t} | {grow_m} |")
    out += ["", f"## Start-up and memory ({main} s, one thread)", "",
            "| model | model file MB | ours: read + build s | ours peak MB | PyTorch: build s | PyTorch peak MB | onnxruntime: session s | onnxruntime peak MB |",
            "|---|---|---|---|---|---|---|---|"]
    for m in models:
        o, t, x = (_find(r, engine=e, model=m, seconds=main, threads=1) for e in ("ours", "torch", "ort"))
        if o is None:
            continue
        size = r["info"]["models"][m]["bytes"] / 2 ** 20
        out.append(f"| {m} | {size:.0f} | {o['load_seconds']:.2f} + {o['build_seconds']:.2f} | {o['peak_rss_mb']:.0f} | "
                   f"{t['build_seconds']:.2f} | {t['peak_rss_mb']:.0f} | " if t else f"| {m} | {size:.0f} | - | - | - | - | ")
        if t:
            out[-1] += (f"{x['build_seconds']:.2f} | {x['peak_rss_mb']:.0f} |" if x else "- | - |")
    out += ["", "## Targets", ""] + _targets(r, models, main, cores, peak)
    if r.get("cli"):
        out += ["", f"## tts_cli end to end (about {main} s of audio)", ""] + _cli(r, main, cores)
    out += ["", "Reproduce: `bench/run` (about 30 minutes; `bench/run --quick` for a short check). "
            "Models and inputs are written once into `bench/out/`.", ""]
    return "\n".join(out)


def _cli(r, main, cores):
    info = r["info"]["cli"]
    lines = [
        "The whole `tts_cli` process, start to exit: model file read, network and English front "
        "end (lexicon) built, text to phone ids, synthesis, WAV written. Each model is the one "
        "above with the English front-end block appended (header front end 1; network and "
        f"weights unchanged); the text is {info['words']} English words of the lexicon. Wall "
        f"seconds: median (min-max) of {r['plan']['repeats']} runs; peak "
        "resident memory of the process (wait4); RTF: wall / length of the WAV written. "
        "*Synthesis alone*: ours on the phone-id input of the tables above, same threads, the "
        "synthesis call only.",
        "",
        "| model | threads | audio s | wall | RTF | peak MB | synthesis alone RTF | synthesis alone peak MB |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for c in r["cli"]:
        o = _find(r, engine="ours", model=c["model"], seconds=main, threads=c["threads"])
        alone = f"{o['rtf']:.3f} | {o['peak_rss_mb']:.0f}" if o else "- | -"
        threads = "1" if c["threads"] == 1 else f"all {cores}"
        if c.get("failed"):
            lines.append(f"| {c['model']} | {threads} | - | {_wall(c)} | - | - | {alone} |")
            continue
        lines.append(f"| {c['model']} | {threads} | {c['audio_seconds']:.1f} | {_wall(c)} | "
                     f"{c['rtf']:.3f} | {c['peak_rss_mb']:.0f} | {alone} |")
    return lines


def _targets(r, models, main, cores, peak):
    """One line per target: holds or missed, with the figure."""
    lines = []
    for m in models:
        o, t, x = (_find(r, engine=e, model=m, seconds=main, threads=1) for e in ("ours", "torch", "ort"))
        if not (o and t and x):
            continue
        ro, rt = o["wall"]["median"] / x["wall"]["median"], o["wall"]["median"] / t["wall"]["median"]
        lines.append(f"- {m}, {main} s, one thread: ours / onnxruntime {ro:.2f} (target <= 1, aim 0.8): "
                     f"{'holds' if ro <= 1 else 'missed'}; ours / PyTorch {rt:.2f} (target <= 0.5): "
                     f"{'holds' if rt <= 0.5 else 'missed'}.")
        share = o["decoder_gflops"] / peak
        lines.append(f"- {m}: decoder at {100 * share:.0f} % of the SGEMM peak (target >= 50 %): "
                     f"{'holds' if share >= 0.5 else 'missed'}.")
        a, b = (_find(r, engine="ours", model=m, seconds=s, threads=1) for s in (60, 5))
        if a and b:
            gt = a["wall"]["median"] / b["wall"]["median"]
            gm = _above_model(a) / max(_above_model(b), 1)
            model_mb = r["info"]["models"][m]["bytes"] / 2 ** 20
            extra = a["peak_rss_mb"] - model_mb
            lines.append(f"- {m}: 60 s / 5 s time {gt:.1f}, memory above the model {gm:.1f} "
                         f"(target <= 13): {'holds' if gt <= 13 and gm <= 13 else 'missed'}; peak for "
                         f"60 s is the model file + {extra:.0f} MB (target <= 200 MB): "
                         f"{'holds' if extra <= 200 else 'missed'}; synthesis itself needs "
                         f"{_above_model(a):.0f} MB above the built model.")
    return lines


def _threads(r, models, cores):
    """The thread-count tables, the stages' serial fractions and the cases
    under load."""
    plan = r.get("plan") or {}
    counts = plan.get("threads", [1, cores])
    runs = plan.get("timed_runs", 1)
    out = ["", "## Thread counts", "",
           f"Wall seconds, median of {runs} timed runs after a warm-up run, each engine in a process "
           "of its own; the engines run case by case (ours, onnxruntime, PyTorch) so each case's "
           "three see the same load. Runs on fewer threads than cores are pinned with `taskset` to "
           "cores 0 .. n - 1, the same cores for every engine. *Load*: the 1-minute load average "
           "before ours / onnxruntime / PyTorch started (the machine is shared). *Speed-up*: ours "
           "on one thread over ours on n. *Peak*: ours, the process's resident peak. *Same bytes*: "
           "our samples against our one-thread samples. A peer stops after fewer runs (shown) "
           "once its runs have taken 40 s. PyTorch runs on one thread only: on this shared "
           "machine its thread teams stall (in a trial run just before this one, 2 s of audio "
           "took PyTorch about 1 s on one thread and 6 to 38 s on 2 to 8 threads), which would "
           "have taken the run far past its time.", ""]
    for seconds in plan.get("thread_seconds", []):
        out += [f"### {seconds}-second input", "",
                "| model | threads | ours | onnxruntime | PyTorch | ours / onnxruntime | ours / PyTorch "
                "| speed-up | peak MB | same bytes | load |",
                "|---|---|---|---|---|---|---|---|---|---|---|"]
        for m in models:
            one = _find(r, engine="ours", model=m, seconds=seconds, threads=1)
            for n in counts:
                o, x, t = (_any(r["cases"], engine=e, model=m, seconds=seconds, threads=n)
                           for e in ("ours", "ort", "torch"))
                if o is None:
                    continue
                same = "-" if n == 1 or o.get("failed") else (
                    "yes" if o.get("same_bytes_as_one_thread") else "NO")
                peak = f"{o['peak_rss_mb']:.0f}" if not o.get("failed") else "-"
                out.append(f"| {m} | {n} | {_med(o, runs)} | {_med(x, runs)} | {_med(t, runs)} | {_ratio(o, x)} | "
                           f"{_ratio(o, t)} | {_ratio(one, o)} | {peak} | {same} | {_load(o, x, t)} |")
        out.append("")
    top = max(counts)
    out += [f"## Where the serial time goes (ours, one thread against {top})", "",
            "Per stage: seconds on one thread and on all cores, the speed-up, and the serial "
            f"fraction s that Amdahl's law gives for it: t({top}) = t(1) (s + (1 - s) / {top}). "
            "Encoder: text encoder; duration: duration predictor and the expansion to frames; "
            "flow; decoder.", "",
            "| model | input | stage | 1 thread s | all cores s | speed-up | serial fraction | share of the all-core time |",
            "|---|---|---|---|---|---|---|---|"]
    for seconds in plan.get("thread_seconds", []):
        for m in models:
            a = _find(r, engine="ours", model=m, seconds=seconds, threads=1)
            b = _find(r, engine="ours", model=m, seconds=seconds, threads=top)
            if not (a and b):
                continue
            total = sum(b["stages"].values())
            for stage in ("encoder", "duration", "flow", "decoder"):
                t1, tn = a["stages"][stage], b["stages"][stage]
                sp = t1 / tn if tn > 0 else float("inf")
                serial = (tn / t1 - 1 / top) / (1 - 1 / top) if t1 > 0 else 0
                out.append(f"| {m} | {seconds} s | {stage} | {t1:.3f} | {tn:.3f} | {sp:.1f} | "
                           f"{max(0.0, serial):.2f} | {100 * tn / total:.0f} % |")
    loaded = [c for c in r["cases"] if c.get("loaded")]
    if loaded:
        lc = plan.get("loaded_threads", [1, cores])
        ld = r["load"]
        out += ["", "## Under load", "",
                f"The bench starts {cores} busy processes (one shell loop pinned to each core), runs "
                "these cases beside them and stops them. Load average (1, 5, 15 min) "
                f"{', '.join(f'{v:.1f}' for v in ld.get('before_busy', []))} before they started and "
                f"{', '.join(f'{v:.1f}' for v in ld.get('after_busy', []))} when they stopped. "
                f"Wall seconds, median of {runs} timed runs after a warm-up. *Default over one "
                "thread*: ours on all cores (the default) over ours on one thread, both under the "
                "load.", "",
                "| model | input | threads | ours | onnxruntime | ours / onnxruntime | default over one thread | load |",
                "|---|---|---|---|---|---|---|---|"]
        for seconds in plan.get("thread_seconds", []):
            for m in models:
                one = _find(r, engine="ours", model=m, seconds=seconds, threads=1, loaded=True)
                for n in lc:
                    o, x = (_any(r["cases"], engine=e, model=m, seconds=seconds, threads=n,
                                 loaded=True) for e in ("ours", "ort"))
                    if o is None:
                        continue
                    default = _ratio(o, one) if n == cores else "-"
                    out.append(f"| {m} | {seconds} s | {n} | {_med(o, runs)} | {_med(x, runs)} | {_ratio(o, x)} | "
                               f"{default} | {_load(o, x)} |")
    out += ["", "## Targets of the thread counts", ""] + _thread_targets(r, models, cores)
    return out


def _thread_targets(r, models, cores):
    plan = r.get("plan") or {}
    lines = []

    def ratio(a, b):
        ok = a and b and not a.get("failed") and not b.get("failed")
        return a["wall"]["median"] / b["wall"]["median"] if ok else None

    def verdict(v, ok):
        return "-" if v is None else f"{v:.2f} ({'holds' if ok(v) else 'missed'})"

    for m in models:
        for seconds in plan.get("thread_seconds", []):
            parts = []
            for n in plan.get("threads", []):
                o, x = (_find(r, engine=e, model=m, seconds=seconds, threads=n) for e in ("ours", "ort"))
                parts.append(f"{n} t {verdict(ratio(o, x), lambda v: v <= 0.8)}")
            lines.append(f"- {m}, {seconds} s, ours / onnxruntime (target <= 0.8): " + ", ".join(parts) + ".")
            one = _find(r, engine="ours", model=m, seconds=seconds, threads=1)
            want = {cores: 5 if seconds >= 20 else 3, 2: 1.8 if seconds >= 20 else None}
            parts = []
            for n, target in want.items():
                if target is None:
                    continue
                o = _find(r, engine="ours", model=m, seconds=seconds, threads=n)
                sp = ratio(one, o)
                parts.append(f"{n} threads {verdict(sp, lambda v, t=target: v >= t)} (target >= {target:g})")
            lines.append(f"- {m}, {seconds} s, speed-up over one thread: " + ", ".join(parts) + ".")
            o = _find(r, engine="ours", model=m, seconds=seconds, threads=cores)
            if one and o:
                pr = o["peak_rss_mb"] / one["peak_rss_mb"]
                lines.append(f"- {m}, {seconds} s, peak memory on {cores} threads / one thread: "
                             f"{verdict(pr, lambda v: v <= 1.5)} (target <= 1.5).")
            lo = _find(r, engine="ours", model=m, seconds=seconds, threads=1, loaded=True)
            ln = _find(r, engine="ours", model=m, seconds=seconds, threads=cores, loaded=True)
            if lo or ln:
                parts = [f"default / one thread {verdict(ratio(ln, lo), lambda v: v <= 1.5)} (target <= 1.5)"]
                for n, c in ((1, lo), (cores, ln)):
                    x = _find(r, engine="ort", model=m, seconds=seconds, threads=n, loaded=True)
                    parts.append(f"ours / onnxruntime on {n} {verdict(ratio(c, x), lambda v: v < 1)} "
                                 "(target < 1)")
                lines.append(f"- {m}, {seconds} s, under load: " + ", ".join(parts) + ".")
    return lines
