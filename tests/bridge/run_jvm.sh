#!/usr/bin/env bash
# run_jvm.sh LIBDIR CLASSPATH JUNIT_JAR
# Runs the JUnit tests on CLASSPATH in a JVM with JNI checks on. Fails on a
# test failure and on any fatal JNI error or local-reference overflow that
# -Xcheck:jni reports (its warnings about unchecked exceptions are expected:
# the natives call JNI after addElement by design).
set -u
libdir=$1 classpath=$2 junit=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
java -Xcheck:jni -XX:+DisplayVMOutputToStderr -Djava.library.path="$libdir" \
     -jar "$junit" --class-path "$classpath" --scan-class-path --fail-if-no-tests \
     --disable-banner --disable-ansi-colors --details=tree 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -E "FATAL ERROR in native method|exceeds capacity" "$log"; then
    echo "run_jvm.sh: the JVM reported a JNI fault"
    rc=1
fi
exit $rc
