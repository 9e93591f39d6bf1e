#!/usr/bin/python3
"""Writes a model file from a named preset or a JSON description.

  write_model.py --preset tiny-sdp-mbb-spk20 --out tiny.bin
  write_model.py --json my_model.json --seed 3 --out model.bin --ranges model.ranges.json
  write_model.py --preset demo --zh-group tagger.fst verbalizer.fst --zh-group ... --out demo.bin
  write_model.py --list-presets
"""
import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import modelwriter  # noqa: E402


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    src = ap.add_mutually_exclusive_group()
    src.add_argument("--preset", help="named preset (see --list-presets)")
    src.add_argument("--json", help="JSON description file")
    ap.add_argument("--list-presets", action="store_true")
    ap.add_argument("--seed", type=int, help="replaces the description's seed")
    ap.add_argument("--set", action="append", default=[], metavar="SECTION.KEY=JSON",
                    help="replaces one value, e.g. header.frontend_type=0 or text_encoder.vocab=219")
    ap.add_argument("--english-block", help="raw float32 file appended as the English block")
    ap.add_argument("--fractional-counts", action="store_true",
                    help="store every count as n + 0.7 (n - 0.7 when negative), which reads as n")
    ap.add_argument("--zh-group", action="append", nargs="+", default=[], metavar="FILE",
                    help="one Chinese resource group (2, 5 or 2 files, in file order)")
    ap.add_argument("--out", help="model file to write")
    ap.add_argument("--ranges", help="also write the block ranges (floats) as JSON")
    return ap.parse_args(argv)


def apply_sets(desc, sets):
    for item in sets:
        key, _, value = item.partition("=")
        section, _, name = key.partition(".")
        target = desc.setdefault(section, {}) if name else desc
        target[name or section] = json.loads(value)


def main(argv=None):
    args = parse_args(argv)
    if args.list_presets:
        print("\n".join(modelwriter.preset_names()))
        return 0
    if not args.out:
        print("write_model: --out is required", file=sys.stderr)
        return 2
    if args.json:
        desc = json.loads(Path(args.json).read_text())
    else:
        try:
            desc = modelwriter.preset(args.preset or "tiny")
        except KeyError:
            print(f"write_model: unknown preset {args.preset}", file=sys.stderr)
            return 2
    if args.seed is not None:
        desc["seed"] = args.seed
    apply_sets(desc, args.set)
    if args.english_block:
        desc["english_block"] = args.english_block
    if args.zh_group:
        desc["chinese_groups"] = args.zh_group
    if args.fractional_counts:
        desc["fractional_counts"] = True
    model = modelwriter.write_model(desc)
    model.save(args.out, args.ranges)
    print(f"{args.out}: {model.float_count} floats")
    return 0


if __name__ == "__main__":
    sys.exit(main())
