# SPDX-License-Identifier: BSD-3-Clause
# Turns the measurements of bench/run.sh into the markdown table, and
# writes the frame figures for the plot into datFile.
#   frames.txt, loads.txt: "name milliseconds" (Google Benchmark medians)
#   procs.txt: "program N repetition first_frame_s settled_kb peak_kb"

FILENAME ~ /frames\.txt$/ { frame[$1] = $2; paired[$1] = $3; next }
FILENAME ~ /loads\.txt$/ { load[$1] = $2; faults[$1] = $3; next }
FILENAME ~ /procs\.txt$/ {
  k = $1 " " $2
  nrep[k]++
  first[k, nrep[k]] = $4; settled[k, nrep[k]] = $5; peak[k, nrep[k]] = $6
  next
}

function median(arr, k,    n, i, j, v, t) {
  n = nrep[k]
  if (n == 0) return ""
  for (i = 1; i <= n; i++) v[i] = arr[k, i]
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function has(x) { return x != "" }
function num(x, fmt) { return has(x) ? sprintf(fmt, x) : "-" }
function ratio(a, b) { return has(a) && has(b) && b > 0 ? a / b : "" }
function verdict(r, limit, strict) {
  if (!has(r)) return "-"
  return (strict ? r < limit : r <= limit) ? "met" : "**missed**"
}
function mb(kb) { return has(kb) ? kb / 1024 : "" }
function extreme(arr, k, largest,    i, x) {
  x = ""
  for (i = 1; i <= nrep[k]; i++)
    if (x == "" || (largest ? arr[k, i] + 0 > x + 0 : arr[k, i] + 0 < x + 0)) x = arr[k, i]
  return x
}
# "median (least-largest)" of a memory figure, in MB.
function spread(arr, k) {
  if (!nrep[k]) return "-"
  return sprintf("%.1f (%.0f-%.0f)", mb(median(arr, k)), mb(extreme(arr, k, 0)), mb(extreme(arr, k, 1)))
}
function pretty(n) {
  return n == 0 ? "0" : n == 10000 ? "10^4" : n == 100000 ? "10^5" : \
         n == 1000000 ? "10^6" : n == 10000000 ? "10^7" : n
}

END {
  nf = split(frameN, fN, " "); nl = split(loadN, lN, " ")
  nm = split(memN, mN, " "); np = split(peerN, pN, " ")
  split("plain colour", modes, " ")
  split("binary binary_compressed ascii", formats, " ")

  print "# quorvel benchmarks"
  print ""
  printf "Run %s on %s (%s); GL renderer %s, on Xvfb 1024x768x24.\n", when, cpu, source, renderer
  print ""

  print "## Frame cost"
  print ""
  print "| mode | N | viewer ms | bare loop ms | glDrawArrays ms | viewer / bare, in turns | its spread (cv) | target | viewer / bare, apart | viewer ns per point | viewer ns per point above the empty frame |"
  print "|---|---|---|---|---|---|---|---|---|---|---|"
  for (m = 1; m <= 2; m++) {
    mode = modes[m]; empty = frame["viewer/" mode "/0"]
    for (i = 1; i <= nf; i++) {
      n = fN[i]; v = frame["viewer/" mode "/" n]; b = frame["bare/" mode "/" n]
      d = frame["drawarrays/" mode "/" n]; r = paired["pair/" mode "/" n]
      perPoint = n > 0 && has(v) ? v * 1e6 / n : ""
      above = n > 0 && has(v) && has(empty) ? (v - empty) * 1e6 / n : ""
      cv = paired["pair/" mode "/" n "_cv"]
      printf "| %s | %s | %s | %s | %s | %s | %s | <= 1.05 %s | %s | %s | %s |\n", mode, n, num(v, "%.3f"),
        num(b, "%.3f"), num(d, "%.3f"), num(r, "%.3f"), (has(cv) ? sprintf("%.0f%%", cv * 100) : "-"),
        verdict(r, 1.05), num(ratio(v, b), "%.3f"), \
        (n > 0 ? num(perPoint, "%.1f") : ""), (n > 0 ? num(above, "%.1f") : "")
      if (m == 1) dat[n] = n
      dat[n] = dat[n] " " (has(v) ? v : "?") " " (has(b) ? b : "?") " " (has(d) ? d : "?")
    }
  }
  print ""
  if (frame["viewer/plain/100000"] != "" && frame["viewer/plain/10000000"] != "") {
    print "Cost per point from 10^5 to 10^7 (largest over smallest of the ns per point; the target is the viewer's, the bare loop and glDrawArrays show where the curve comes from):"
    print ""
    print "| mode | frame | measure | 10^5 | 10^6 | 10^7 | largest / smallest | target |"
    print "|---|---|---|---|---|---|---|---|"
    split("viewer bare drawarrays", kinds, " ")
    for (m = 1; m <= 2; m++)
      for (kk = 1; kk <= 3; kk++) {
        mode = modes[m]; kind = kinds[kk]; empty = frame[kind "/" mode "/0"]
        for (w = 1; w <= 2; w++) {
          lo = ""; hi = ""; line = ""
          for (e = 5; e <= 7; e++) {
            n = 10 ^ e; v = frame[kind "/" mode "/" n]
            c = w == 1 ? v * 1e6 / n : (v - empty) * 1e6 / n
            if (lo == "" || c < lo) lo = c
            if (hi == "" || c > hi) hi = c
            line = line sprintf(" %.1f |", c)
          }
          printf "| %s | %s | %s |%s %.3f | %s |\n", mode, kind == "viewer" ? "viewer" : kind == "bare" ? "bare loop" : "glDrawArrays",
            w == 1 ? "whole frame / N" : "(frame - empty frame) / N", line, hi / lo,
            kind == "viewer" ? "<= 1.20 " verdict(hi / lo, 1.20) : ""
        }
      }
    print ""
  }

  print "## Load"
  print ""
  print "| format | N | loadPCDFile ms | PCDReader::read ms | file bytes ms | cat ms | loader / read, in turns | its spread (cv) | target | loader / read, apart | read / file bytes | loader / file bytes | loader / cat |"
  print "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for (i = 1; i <= nl; i++)
    for (f = 1; f <= 3; f++) {
      k = formats[f] "/" lN[i]; v = load["loader/" k]; b = load["read/" k]; y = load["bytes/" k]; ct = load["cat/" k]
      r = faults["pair_loader/" k]; cv = faults["pair_loader/" k "_cv"]
      # The reader's own parse must be far quicker than PCL's on ascii,
      # and its one unpacking no slower than PCL's on compressed bodies.
      t = formats[f] == "ascii" ? 0.5 : formats[f] == "binary_compressed" ? 1.0 : 1.05
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | <= %s %s | %s | %s | %s | %s |\n", formats[f], pretty(lN[i]),
        num(v, "%.2f"), num(b, "%.2f"), num(y, "%.2f"), num(ct, "%.2f"), num(r, "%.3f"),
        (has(cv) ? sprintf("%.0f%%", cv * 100) : "-"), t, verdict(r, t), num(ratio(v, b), "%.3f"),
        num(ratio(b, y), "%.1f"), num(ratio(v, y), "%.2f"), num(ratio(v, ct), "%.2f")
    }
  print ""
  print "## Memory (plain binary clouds)"
  print ""
  print "Median of the starts, with the least and the largest in brackets:"
  print ""
  print "| N | quorvel peak MB | bare program peak MB | ratio | target | quorvel settled MB | bare settled MB | ratio | target |"
  print "|---|---|---|---|---|---|---|---|---|"
  for (i = 1; i <= nm; i++) {
    n = mN[i]; q = "quorvel " n; b = "bare " n
    if (!nrep[q] && !nrep[b]) continue
    qp = mb(median(peak, q)); bp = mb(median(peak, b)); qs = mb(median(settled, q)); bs = mb(median(settled, b))
    printf "| %s | %s | %s | %s | <= 1.05 %s | %s | %s | %s | <= 1.05 %s |\n", pretty(n), spread(peak, q),
      spread(peak, b), num(ratio(qp, bp), "%.3f"), verdict(ratio(qp, bp), 1.05), spread(settled, q),
      spread(settled, b), num(ratio(qs, bs), "%.3f"), verdict(ratio(qs, bs), 1.05)
  }
  print ""

  print "## Beside pcl_viewer (plain binary clouds)"
  print ""
  print "| N | quorvel first frame s | pcl_viewer first frame s | ratio | target | quorvel peak MB | pcl_viewer peak MB | ratio | target |"
  print "|---|---|---|---|---|---|---|---|---|"
  for (i = 1; i <= np; i++) {
    n = pN[i]; q = "quorvel " n; p = "pcl_viewer " n
    qf = median(first, q); pf = median(first, p); qp = mb(median(peak, q)); pp = mb(median(peak, p))
    printf "| %s | %s | %s | %s | < 1 %s | %s | %s | %s | <= 0.6 %s |\n", pretty(n), num(qf, "%.2f"),
      num(pf, "%.2f"), num(ratio(qf, pf), "%.3f"), verdict(ratio(qf, pf), 1, 1), num(qp, "%.1f"),
      num(pp, "%.1f"), num(ratio(qp, pp), "%.3f"), verdict(ratio(qp, pp), 0.6)
  }
  print ""

  print "## How it was measured"
  print ""
  printf "- Frame: Google Benchmark, wall time, median of %d repetitions run in random order (at least %s s each). One process opens an 800x600 GLUT window (RGB, double, depth) on Xvfb, reshapes it with the viewer's OnSize, enables depth testing and loads each binary cloud through the viewer's loadPCDFile. *viewer*: RenderScene then glFinish. *bare loop*: the same GL calls written out flat over the same buffer, then glFinish. *glDrawArrays*: the same frame with the points sent by one glDrawArrays from client memory (strided vertex and BGRA colour pointers). N = 0 is the empty frame (clear, axes, box, swap). *viewer / bare, in turns*: a separate benchmark draws a viewer frame and a bare-loop frame one after the other, in alternating order, and divides the summed times, so that the machine's changing load (it is shared) falls on both alike, median of %d repetitions; *apart* divides the two medians.\n", frameReps, minTime, turnReps
  printf "- Load: Google Benchmark, wall time, median of %d repetitions in random order (%d for ascii); files in the page cache; every iteration starts from a new, empty cloud record (made and dropped outside the timing) and every points buffer from new pages, as at the program's one load. *loadPCDFile*: the viewer's loader, with its checks and summary lines (stdout to a file). *PCDReader::read*: PCL's two-argument read alone. *file bytes*: open, malloc and read(2) of the whole file into the new buffer (its pages made by the read, none zero-filled first). *cat*: a warm `cat FILE > /dev/null`, the whole process timed by the shell, median of %d. *in turns*: a separate benchmark makes the two loads one after the other, in alternating order, and divides the summed times (median of %d repetitions for the binary formats).\n", loadReps, asciiReps, loadReps, turnReps + 4
  printf "- Memory: the real program (and the bare program of bench/, which reads the file with PCDReader::read and draws it each frame with the same GL calls) started under GNU time -v on Xvfb, median of %d starts. *Peak*: GNU time's maximum resident set size. *Settled*: VmRSS from /proc/PID/status, %s s after the first frame was on the screen.\n", procReps, settle
  printf "- First frame: from the fork of the program until a poll of the root window (XGetImage every 5 ms, bench/first_frame) finds at least 5000 lit pixels (50 for N = 0, N/4 below 20000), the same test for both programs; pcl_viewer is Debian's pcl-tools build, on the same file.\n"

  print "# N viewer_plain bare_plain drawarrays_plain viewer_colour bare_colour drawarrays_colour (ms)" > datFile
  for (i = 1; i <= nf; i++) if (fN[i] > 0) print dat[fN[i]] > datFile
}
