# SPDX-License-Identifier: BSD-3-Clause
# The frame figures of bench/run.sh: time per frame and time per point
# against the number of points, for the viewer, the bare loop and one
# glDrawArrays. Called with dat (frames.dat) and out (the PNG) set.
set terminal png size 1100,460
set output out
set datafile missing "?"
set key top left
set logscale x
set xlabel "points N"
set grid
set multiplot layout 1,2
set title "Time of one frame (800x600, glFinish)"
set logscale y
set ylabel "ms per frame"
plot dat u 1:2 w lp lw 2 pt 7 lc rgb "#1b9e77" t "viewer, plain", \
     dat u 1:3 w lp lw 1 pt 6 dt 2 lc rgb "#1b9e77" t "bare loop, plain", \
     dat u 1:4 w lp lw 1 pt 4 dt 3 lc rgb "#1b9e77" t "glDrawArrays, plain", \
     dat u 1:5 w lp lw 2 pt 7 lc rgb "#d95f02" t "viewer, colour", \
     dat u 1:6 w lp lw 1 pt 6 dt 2 lc rgb "#d95f02" t "bare loop, colour", \
     dat u 1:7 w lp lw 1 pt 4 dt 3 lc rgb "#d95f02" t "glDrawArrays, colour"
set title "Time per point (whole frame / N)"
set key top right
unset logscale y
set yrange [0:*]
set ylabel "ns per point"
plot dat u 1:($2*1e6/$1) w lp lw 2 pt 7 lc rgb "#1b9e77" t "viewer, plain", \
     dat u 1:($3*1e6/$1) w lp lw 1 pt 6 dt 2 lc rgb "#1b9e77" t "bare loop, plain", \
     dat u 1:($4*1e6/$1) w lp lw 1 pt 4 dt 3 lc rgb "#1b9e77" t "glDrawArrays, plain", \
     dat u 1:($5*1e6/$1) w lp lw 2 pt 7 lc rgb "#d95f02" t "viewer, colour", \
     dat u 1:($6*1e6/$1) w lp lw 1 pt 6 dt 2 lc rgb "#d95f02" t "bare loop, colour", \
     dat u 1:($7*1e6/$1) w lp lw 1 pt 4 dt 3 lc rgb "#d95f02" t "glDrawArrays, colour"
unset multiplot
