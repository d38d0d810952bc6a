#!/bin/sh
# Fails when a benchmark's source has no executable in the build: the test build compiles and
# links every benchmark, so one that stops building fails the build, and one left out of
# bench/CMakeLists.txt fails here.
#   every_benchmark_built.sh <bench sources> <bench build folder>
missing=0
for source in "$1"/*.cpp; do
    name=$(basename "$source" .cpp)
    if [ ! -x "$2/$name" ]; then
        echo "not built: $name ($source)"
        missing=1
    fi
done
[ "$missing" = 0 ] && echo "every benchmark is built"
exit "$missing"
