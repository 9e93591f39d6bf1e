// The onnxruntime peer: runs the exported encoder and decoder graphs on one
// phone-id sequence and prints one JSON object.
//   node ort_peer.js PREFIX IDS_FILE THREADS REPEATS [SAMPLES_OUT [BUDGET]]
// No run past the second once the runs have taken BUDGET seconds.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require(path.join(__dirname, 'node_modules', 'onnxruntime-node'));

function statusKb(key) {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
  return line ? parseInt(line.split(/\s+/)[1], 10) : -1;
}

// Each phone's row repeated ceil(exp(logw)) times, at least one frame.
function expand(mP, logw) {
  const [n, d] = mP.dims;
  const repeats = Array.from(logw.data, (v) => Math.max(0, Math.ceil(Math.fround(Math.exp(v)))));
  const frames = Math.max(1, repeats.reduce((a, b) => a + b, 0));
  const out = new Float32Array(frames * d);
  let row = 0;
  for (let i = 0; i < n; ++i) {
    for (let r = 0; r < repeats[i]; ++r, ++row) out.set(mP.data.subarray(i * d, (i + 1) * d), row * d);
  }
  return new ort.Tensor('float32', out, [frames, d]);
}

// x * 32737 truncated toward zero, saturated to 16 bits, NaN to 0.
function toSamples(wave) {
  const out = new Int16Array(wave.length);
  for (let i = 0; i < wave.length; ++i) {
    const v = Math.fround(wave[i] * 32737);
    out[i] = Number.isNaN(v) ? 0 : Math.trunc(Math.min(32767, Math.max(-32768, v)));
  }
  return out;
}

async function main() {
  const [prefix, idsFile, threadsArg, repeatsArg, samplesOut, budgetArg] = process.argv.slice(2);
  const budget = budgetArg === undefined ? Infinity : parseFloat(budgetArg);
  const threads = parseInt(threadsArg, 10);
  const options = {
    intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  };
  let t0 = process.hrtime.bigint();
  const encoder = await ort.InferenceSession.create(prefix + '.encoder.onnx', options);
  const decoder = await ort.InferenceSession.create(prefix + '.decoder.onnx', options);
  const build = Number(process.hrtime.bigint() - t0) * 1e-9;
  const rssBuilt = statusKb('VmRSS');
  const ids = fs.readFileSync(idsFile, 'utf8').trim().split(/\s+/).map(BigInt);
  const idsTensor = new ort.Tensor('int64', BigInt64Array.from(ids), [ids.length]);
  const runs = [];
  let samples = 0;
  for (let r = 0; r < parseInt(repeatsArg, 10); ++r) {
    if (r >= 2 && runs.reduce((a, x) => a + x.total, 0) > budget) break;
    t0 = process.hrtime.bigint();
    const { m_p: mP, logw } = await encoder.run({ ids: idsTensor });
    const t1 = process.hrtime.bigint();
    const zP = expand(mP, logw);
    const { wave } = await decoder.run({ z_p: zP });
    const t2 = process.hrtime.bigint();
    runs.push({ total: Number(t2 - t0) * 1e-9, encoder_and_duration: Number(t1 - t0) * 1e-9,
      flow_and_decoder: Number(t2 - t1) * 1e-9, frames: zP.dims[0] });
    samples = wave.data.length;
    if (r === 0 && samplesOut) fs.writeFileSync(samplesOut, Buffer.from(toSamples(wave.data).buffer));
  }
  const version = require(path.join(__dirname, 'node_modules', 'onnxruntime-node', 'package.json')).version;
  console.log(JSON.stringify({ threads, build_seconds: build, rss_built_kb: rssBuilt, runs, samples,
    peak_rss_kb: statusKb('VmHWM'), onnxruntime: version }));
}

main().catch((e) => { console.error(e); process.exit(1); });
