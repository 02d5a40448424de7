# Time against table size for the library, sed and the copy floor.
#   gnuplot -e "data='rules.dat'; out='performance.png'" bench/performance.gp
# Columns of the data file: shares, ExtSet, SetAll, sed -i, cp+mv, ExtGet, sed -n (median ms).
set terminal pngcairo size 900,560 font "sans,10"
set output out
set title "One share in an export table: median time against table size (tables on tmpfs)"
set xlabel "shares in the table (1 to 4 clients each)"
set ylabel "ms"
set logscale xy
set format x "%.0f"
set grid xtics ytics mytics
set key top left box opaque
set xrange [700:140000]
plot data using 1:2 with linespoints lw 2 pt 7 title "VEKONFSRuleExtSet (one table)", \
     data using 1:3 with linespoints lw 2 pt 5 title "VEKONFSRuleSetAll (two tables)", \
     data using 1:4 with linespoints lw 2 pt 9 title "sed -i (delete line, append)", \
     data using 1:5 with linespoints lw 2 pt 13 dt 2 title "cp + mv (copy floor)", \
     data using 1:6 with linespoints lw 2 pt 6 title "VEKONFSRuleExtGet (read)", \
     data using 1:7 with linespoints lw 2 pt 4 dt 3 title "sed -n (print line)"
