#!/usr/bin/env bash
# Bridge benchmark: each zellib native beside a baseline native that makes
# the same JNI calls and nothing else, in a real JVM (host build) against the
# client-library double answering at once. Prints the table; a missed target
# is a figure to read, not a failure. Runs without -Xcheck:jni (timing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/host
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target zelbench_jar >/dev/null
start=$(date +%s)
java -Djava.library.path="$build/lib" \
     -cp "$build/java/zelbench.jar:$build/java/zeltest_support.jar" zelbench.BridgeBench
echo "bridge benchmark: run took $(( $(date +%s) - start )) s"
