// SPDX-License-Identifier: BSD-3-Clause
// Times laz-perf's decoding of a LAZ file in the process, after the file
// is read and the WASM module made: every point through LASZip.getPoint,
// into one buffer of all the records. Prints "N points S s".
//   NODE_PATH=BUILD/laz_perf/node_modules node bench/laz_perf_time.js FILE.laz
'use strict';
const fs = require('fs');
const { createLazPerf } = require('laz-perf');

async function main() {
    const bytes = fs.readFileSync(process.argv[2]);
    const L = await createLazPerf();
    const file = L._malloc(bytes.length);
    L.HEAPU8.set(bytes, file);
    const start = process.hrtime.bigint();
    const r = new L.LASZip();
    r.open(file, bytes.length);
    const count = r.getCount(), length = r.getPointLength();
    const point = L._malloc(length);
    const out = Buffer.alloc(count * length);
    for (let i = 0; i < count; i++) {
        r.getPoint(point);
        out.set(L.HEAPU8.subarray(point, point + length), i * length);
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    r.delete();
    process.stdout.write(`${count} points ${seconds.toFixed(4)} s\n`);
}

main().catch((e) => {
    process.stderr.write('laz-perf: ' + (e && e.message ? e.message : String(e)) + '\n');
    process.exit(1);
});
