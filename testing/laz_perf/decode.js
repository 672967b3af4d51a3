// SPDX-License-Identifier: BSD-3-Clause
// Decodes a LAZ file with laz-perf (the independent decoder the tests
// hold the project's LAZ files to) and writes its point records, raw, to
// stdout; an error, to stderr with status 1.
//   node decode.js FILE.laz
'use strict';
const fs = require('fs');
const { createLazPerf } = require('laz-perf');

async function main() {
    const bytes = fs.readFileSync(process.argv[2]);
    const L = await createLazPerf();
    const file = L._malloc(bytes.length);
    L.HEAPU8.set(bytes, file);
    const r = new L.LASZip();
    r.open(file, bytes.length);
    const count = r.getCount(), length = r.getPointLength();
    const point = L._malloc(length);
    const out = Buffer.alloc(count * length);
    for (let i = 0; i < count; i++) {
        r.getPoint(point);
        out.set(L.HEAPU8.subarray(point, point + length), i * length);
    }
    r.delete();
    process.stdout.write(out);
}

main().catch((e) => {
    process.stderr.write('laz-perf: ' + (e && e.message ? e.message : String(e)) + '\n');
    process.exit(1);
});
