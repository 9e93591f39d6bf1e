#!/usr/bin/python3
"""Writes the build-time seed corpora of the fuzz targets, one directory per
target under --out:

  model/       models of every decoder and duration predictor kind, with
               and without a speaker table, with no, the English and the
               Chinese front end, their truncations at block boundaries and
               headers naming unknown kinds;
  segmenter/   small resource streams and a text, in the target's framing;
  normalizer/  the Chinese transducers and texts, in the target's framing;
  node/        parameter overrides, cache files and request texts.

The small texts of the text targets are kept in the repo (seeds/<target>/).
"""
import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import modelwriter  # noqa: E402
from modelwriter import malformed  # noqa: E402

SEPARATOR = b"\n~~~~\n"  # fuzz::kPartSeparator

# A small dictionary and HMM model in the segmenter's formats.
DICT = "\n".join([
    "我 60 r", "们 10 k", "我们 40 r", "去 50 v", "银行 50 n", "行 30 v", "走 20 v",
    "中国 50 ns", "中国人 20 n", "北京 30 ns", "大学 30 n", "北京大学 20 nt", "的 100 uj",
    "长 40 a", "长大 20 v", "重 30 a", "重新 20 d",
]) + "\n"
HMM = "\n".join([
    "# start: B E M S",
    "-0.26 -3.14e100 -3.14e100 -1.46",
    "# transitions",
    "-3.14e100 -0.51 -0.91 -3.14e100",
    "-0.59 -3.14e100 -3.14e100 -0.81",
    "-3.14e100 -0.33 -1.26 -3.14e100",
    "-0.72 -3.14e100 -3.14e100 -0.67",
    "# emissions of B, E, M, S",
    "我:-2.1,中:-1.5,北:-1.8,银:-2.0",
    "们:-2.2,国:-1.2,京:-1.3,行:-1.9",
    "大:-3.0,学:-3.1",
    "的:-1.0,去:-2.0,走:-2.5,a:-3.0",
]) + "\n"
USER = "银行卡 5 n\n长\n重庆 nz\n"
IDF = "我们 2.5\n中国 3.0\n银行 4.0\n"
STOP = "的\n了\n"
TEXTS = ["我们去北京大学的银行。", "中国人 长大，重新走", "abc 12.5 你好", ""]


def tiny_transducer(text):
    """A one-state transducer copying the bytes of text, compiled with
    fstcompile into OpenFst's binary format: a small stand-in for the Chinese
    transducers inside model seeds. None without fstcompile."""
    fstcompile = shutil.which("fstcompile")
    if fstcompile is None:
        return None
    labels = sorted(set(text.encode()))
    lines = [f"0 0 {b} {b}" for b in labels] + ["0"]
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "t.fst"
        subprocess.run([fstcompile, "-", str(out)], input="\n".join(lines).encode() + b"\n", check=True)
        return out.read_bytes()


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def joined(*parts):
    return SEPARATOR.join(p if isinstance(p, bytes) else p.encode() for p in parts)


def segmenter_group():
    return [DICT.encode(), HMM.encode(), USER.encode(), IDF.encode(), STOP.encode()]


def model_seeds(out, tagger, verbalizer, polyphone):
    copier = tiny_transducer("".join(TEXTS) + "你好，hi 7。") or tagger
    zh_groups = [[copier, copier], segmenter_group(), [p.read_bytes() for p in polyphone]]
    written = {}
    index = 0
    for dp in ("sdp", "fix"):
        for dec in ("hifigan", "ms", "istft", "mbb"):
            for speakers in (0, 3):
                desc = modelwriter.preset(f"tiny-{dp}-{dec}" + (f"-spk{speakers}" if speakers else ""))
                frontend = index % 3  # Chinese, English, none in turn
                index += 1
                desc["header"]["frontend_type"] = frontend
                if frontend == 0:
                    desc["text_encoder"]["vocab"] = 219
                    desc["chinese_groups"] = zh_groups
                elif frontend == 1:
                    desc["text_encoder"]["vocab"] = 178
                    desc["english_block"] = {"hidden": 8, "embed": 4, "dec_embed": 4, "seed": 1}
                else:
                    desc["header"]["frontend_type"] = 2
                model = modelwriter.write_model(desc)
                name = f"{dp}-{dec}-spk{speakers}-fe{frontend}"
                write(out / f"{name}.bin", model.data)
                written[name] = model
    # One model with the real transducers, so that synthesis runs the whole
    # Chinese front end (the copier's output is no tagged text).
    desc = modelwriter.preset("tiny-fix-hifigan")
    desc["header"]["frontend_type"] = 0
    desc["text_encoder"]["vocab"] = 219
    desc["chinese_groups"] = [[tagger, verbalizer]] + zh_groups[1:]
    write(out / "fix-hifigan-spk0-fe0-transducers.bin", modelwriter.write_model(desc).data)
    # Truncations at every top-level block boundary of one model per front end.
    for name in ("sdp-hifigan-spk0-fe0", "sdp-hifigan-spk3-fe1", "sdp-ms-spk0-fe2"):
        model = written[name]
        for label, count in malformed.boundary_truncations(model):
            if label.count("/") == 0:
                write(out / f"{name}-cut{count}.bin", malformed.truncated(model, count))
        write(out / f"{name}-cut-last.bin", model.data[:-1])
    # Unknown decoder and duration predictor kinds.
    base = written["fix-hifigan-spk0-fe2"]
    write(out / "unknown-decoder.bin", malformed.with_float(base, 3, 4.0))
    write(out / "unknown-dp.bin", malformed.with_float(base, 2, 2.0))
    write(out / "header-only.bin", base.data[:16])


def segmenter_seeds(out):
    group = segmenter_group()
    for i, text in enumerate(TEXTS):
        write(out / f"resources-{i}", joined(*group, text))
    empty_user = list(group)
    empty_user[2] = b""
    write(out / "empty-user", joined(*empty_user, TEXTS[0]))


def normalizer_seeds(out, tagger, verbalizer):
    texts = ["2024年3月5日 下午3:30", "温度-5.5℃，涨了50%，共1/3", "电话12345，价格￥12.50", ""]
    for i, text in enumerate(texts):
        write(out / f"transducers-{i}", joined(tagger, verbalizer, text))
    write(out / "tagger-header", joined(tagger[:64], verbalizer, texts[0]))
    copier = tiny_transducer("".join(texts) + "abc")
    if copier is not None:
        write(out / "copiers", joined(copier, copier, texts[1]))
        write(out / "copier-cut", joined(copier[:-3], copier, texts[1]))


def cache_file(rows):
    data = struct.pack("<Q", len(rows))
    data += b"".join(struct.pack("<Q", len(r)) for r in rows)
    data += b"".join(struct.pack(f"<{len(r)}f", *r) for r in rows)
    return data


def node_seeds(out):
    two_rows = cache_file([[0.1, -0.2, 0.3, -0.4], [0.5, 0.6]])
    seeds = {
        "defaults": joined("", two_rows, "hello"),
        "stereo": joined("speaker_channels:=2\nspeaker_rate:=16000", two_rows, "你好"),
        "params": joined("speaker_frames:=1024\npcm_format:=2\nspeaker_volume_percent:=-5",
                         cache_file([[0.0] * 16]), "text"),
        "wrong-type": joined("speaker_rate:=fast\ntts:speaker_channels:=1.5", two_rows, "a"),
        "huge-count": joined("", struct.pack("<Q", 1 << 62) + b"\0" * 16, "b"),
        "short": joined("", b"\1\0\0", "c"),
        "empty-rows": joined("", cache_file([]), "d"),
        "path": joined("", two_rows, "../x/.."),
        "empty-text": joined("", two_rows, ""),
    }
    for name, data in seeds.items():
        write(out / name, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--tagger", required=True, type=Path)
    parser.add_argument("--verbalizer", required=True, type=Path)
    parser.add_argument("--polyphone", required=True, type=Path, nargs=2)
    args = parser.parse_args()
    tagger, verbalizer = args.tagger.read_bytes(), args.verbalizer.read_bytes()
    model_seeds(args.out / "model", tagger, verbalizer, args.polyphone)
    segmenter_seeds(args.out / "segmenter")
    normalizer_seeds(args.out / "normalizer", tagger, verbalizer)
    node_seeds(args.out / "node")
    return 0


if __name__ == "__main__":
    sys.exit(main())
