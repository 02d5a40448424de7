# Time against table size for the library, sed and the copy floor, on the
# uniform table (solid) and the varied one (dashed).
#   gnuplot -e "data='rules.dat'; out='performance.png'" bench/performance.gp
# Columns of the data file: shares, then for the uniform table (2-7) and the
# varied table (8-13): ExtSet, SetAll, sed -i, cp+mv, ExtGet, sed -n (median ms).
set terminal pngcairo size 1000,640 font "sans,10"
set output out
set title "One share in an export table: median time against table size (tables on tmpfs)"
set xlabel "shares in the table (1 to 4 clients each)"
set ylabel "ms"
set logscale xy
set format x "%.0f"
set grid xtics ytics mytics
set key top left box opaque
set xrange [700:140000]
plot data using 1:2 with linespoints lw 2 lc 1 pt 7 title "VEKONFSRuleExtSet (one table), uniform", \
     data using 1:4 with linespoints lw 2 lc 3 pt 9 title "sed -i (delete line, append), uniform", \
     data using 1:5 with linespoints lw 2 lc 4 pt 13 title "cp + mv (copy floor), uniform", \
     data using 1:6 with linespoints lw 2 lc 6 pt 6 title "VEKONFSRuleExtGet (read), uniform", \
     data using 1:7 with linespoints lw 2 lc 7 pt 4 title "sed -n (print line), uniform", \
     data using 1:8 with linespoints lw 2 lc 1 pt 7 dt 2 title "VEKONFSRuleExtSet, varied", \
     data using 1:10 with linespoints lw 2 lc 3 pt 9 dt 2 title "sed -i, varied", \
     data using 1:11 with linespoints lw 2 lc 4 pt 13 dt 2 title "cp + mv, varied", \
     data using 1:12 with linespoints lw 2 lc 6 pt 6 dt 2 title "VEKONFSRuleExtGet, varied", \
     data using 1:13 with linespoints lw 2 lc 7 pt 4 dt 2 title "sed -n, varied"
