#!/bin/sh
# Fails when a benchmark's source was not compiled in the build: the test build compiles every
# benchmark (`make bench` links and runs them), so one that stops compiling fails the build, and
# one left out of bench/CMakeLists.txt fails here.
#   every_benchmark_built.sh <bench sources> <bench build folder>
missing=0
for source in "$1"/*.cpp; do
    name=$(basename "$source" .cpp)
    if [ -z "$(find "$2/CMakeFiles/$name.dir" -name '*.o' 2>/dev/null | head -n 1)" ]; then
        echo "not compiled: $name ($source)"
        missing=1
    fi
done
[ "$missing" = 0 ] && echo "every benchmark is compiled"
exit "$missing"
