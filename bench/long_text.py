#!/usr/bin/python3
"""Long English texts: the memory that one synthesis needs above the built
synthesizer, and the text encoder's time per phone, at 200 and 2,000 words
(and any other counts asked for); and the time tts_cli takes for a file of
400,000 empty lines (the text read, then nothing to say). Each case runs in
a process of its own.

  bench/long_text.py [--build DIR] [--words 200 2000] [--cli PATH] [--md FILE]

The model is the benchmark's English MB-iSTFT model (bench/models.py); the
text repeats the prose that tts_cli is timed on. Runs on one thread."""
import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import models  # noqa: E402
from driver import CLI_TEXT, bench_env, cli_text  # noqa: E402


def text_of(words):
    source = CLI_TEXT.split()
    return cli_text((source * (words // len(source) + 1))[:words])


def run(bench, model, text_path):
    out = subprocess.run([str(bench), "text", str(model), str(text_path)], env=bench_env(1),
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"bench_synth failed on {text_path} (status {out.returncode}):\n"
                 f"{out.stderr[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


EMPTY_LINES = 400_000


def empty_lines_seconds(cli, model, work):
    text = work / "empty_lines.txt"
    text.write_text("\n" * EMPTY_LINES)
    t0 = time.perf_counter()
    subprocess.run([str(cli), str(text), str(model), str(work / "empty_lines.wav")],
                   env=bench_env(1), check=True, capture_output=True)
    return time.perf_counter() - t0


def table(results):
    lines = ["| words | phones | frames | memory above the built model (MB) | encoder (s) "
             "| encoder per phone (µs) | whole synthesis (s) |",
             "|---|---|---|---|---|---|---|"]
    for words, r in results:
        lines.append(f"| {words} | {r['phones']} | {r['frames']} | {r['above_built_kb'] / 1024:.1f} "
                     f"| {r['encoder']:.3f} | {r['encoder_us_per_phone']:.1f} | {r['total']:.2f} |")
    first, last = results[0][1], results[-1][1]
    lines.append("")
    lines.append(f"Encoder time per phone at {results[-1][0]} words: "
                 f"{last['encoder_us_per_phone'] / first['encoder_us_per_phone']:.2f} times that "
                 f"at {results[0][0]} words.")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(HERE.parent / "build" / "bench"),
                    help="build directory holding bench/bench_synth")
    ap.add_argument("--words", type=int, nargs="+", default=[200, 2000])
    ap.add_argument("--cli", help="tts_cli to time on the empty lines (default: the build's)")
    ap.add_argument("--md", help="also write the table to this file")
    args = ap.parse_args()
    bench = Path(args.build) / "bench" / "bench_synth"
    work = HERE / "out" / "long_text"
    work.mkdir(parents=True, exist_ok=True)
    model = work / "mbb_fix_en.bin"
    if not model.exists():
        models.write("mbb", "fix", model, english=True)
    results = []
    for words in sorted(args.words):
        text = work / f"words_{words}.txt"
        text.write_text(text_of(words))
        results.append((words, run(bench, model, text)))
        print(json.dumps({"words": words, **results[-1][1]}), flush=True)
    md = table(results)
    cli = Path(args.cli) if args.cli else Path(args.build) / "tts_cli"
    md += (f"\n\ntts_cli on {EMPTY_LINES:,} empty lines: "
           f"{empty_lines_seconds(cli, model, work):.2f} s.")
    print(md)
    if args.md:
        Path(args.md).write_text(md + "\n")


if __name__ == "__main__":
    main()
