#!/usr/bin/env bash
# Bridge load: 8 Java threads calling every zellib native for 30 s against the
# client-library double, with -Xcheck:jni. Fails (exit 1) on a crash, a fatal
# JNI error, a result not as scripted, or a count of failure reports on
# standard output other than the run expected. Bounded: killed after 180 s.
#   load-bridge.sh [seconds [threads]]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30} threads=${2:-8}
build=build/host
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" -j2 --target zelbench_jar >/dev/null || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Standard output carries zellib's reports alone: only counted. The JVM's own
# messages go to standard error (the JNI check warns at every append, by
# design), where the fatal ones are counted and the run's summary is kept.
( cd "$work" && timeout -s KILL $((seconds + 150)) \
    java -Xcheck:jni -XX:+DisplayVMOutputToStderr -Djava.library.path="$OLDPWD/$build/lib" \
         -cp "$OLDPWD/$build/java/zelbench.jar:$OLDPWD/$build/java/zeltest_support.jar" \
         zelbench.BridgeLoad "$seconds" "$threads" \
         2> >(awk '/^load-bridge:/ { print > "summary"; next }
                   /FATAL ERROR in native method/ { n++; if (n <= 3) print "load-bridge: " $0 > "/dev/stderr" }
                   END { print n + 0 > "fatal" }') ) |
    awk '{ n += gsub(/Zel: [^.]*\.\.\./, "&") } END { print n + 0 }' >"$work/reports"
rc=${PIPESTATUS[0]}
# The standard-error filter ends on its own, just after the JVM.
for _ in $(seq 50); do [ -f "$work/fatal" ] && break; sleep 0.2; done
sleep 0.2
cat "$work/summary" 2>/dev/null
read -r fatal <"$work/fatal" || fatal=unknown
expected=$(sed -n 's/^load-bridge: reports expected //p' "$work/summary" 2>/dev/null)
read -r reports <"$work/reports"
status=0
[ "$rc" -eq 0 ] || { echo "load-bridge: the JVM ended with status $rc"; status=1; }
[ "$fatal" = 0 ] || { echo "load-bridge: $fatal fatal JNI errors"; status=1; }
ls "$work"/hs_err_pid*.log >/dev/null 2>&1 && { echo "load-bridge: the JVM crashed"; status=1; }
if [ "$reports" != "${expected:-none}" ]; then
    echo "load-bridge: $reports failure reports on standard output, expected ${expected:-none}"
    status=1
fi
if [ $status -eq 0 ]; then
    echo "load-bridge: passed ($reports failure reports on standard output as expected, no fatal JNI error)"
else
    echo "load-bridge: FAILED"
fi
exit $status
