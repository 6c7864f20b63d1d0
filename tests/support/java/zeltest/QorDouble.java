package zeltest;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * The client-library double as the Java tests see it. Loading this class loads
 * the double, zellib and the small library that binds the two for Java.
 * Script answers with {@link #script}, read calls back by index.
 */
public final class QorDouble {
    static {
        System.loadLibrary("qordoublejni");
        System.loadLibrary("zellib");
    }

    private QorDouble() {}

    /** Forgets scripted answers and recorded calls. */
    public static native void reset();

    /** Queues one answer for op; message null means qorGetErrorMessage writes nothing. */
    public static native void script(String op, int sqlcode, int returnValue, String message);

    /** Adds a written value (context handle, size, count) to the answer queued last for op. */
    public static native void scriptValue(String op, long value);

    /** Adds written bytes (snapshot data, entries) to the answer queued last for op. */
    public static native void scriptData(String op, byte[] data);

    public static native int callCount();

    public static native String callOp(int call);

    public static native long callArg(int call, int index);

    /** A recorded blob's bytes, or null. */
    public static native byte[] callBlob(int call, String name);

    /** Makes zellib's next record allocation fail. */
    public static native void failNextAllocation();

    /**
     * Limits this process's address space to what it uses now plus headroom
     * bytes, so that no larger allocation can succeed; keep the window short.
     */
    public static native void limitAddressSpace(long headroom);

    /** Lifts the limit of {@link #limitAddressSpace}. */
    public static native void unlimitAddressSpace();

    /** The operations called, in order. */
    public static List<String> ops() {
        List<String> ops = new ArrayList<>();
        for (int i = 0; i < callCount(); i++) ops.add(callOp(i));
        return ops;
    }

    /** Index of the n-th (from 0) recorded call of op; fails the test when there is none. */
    public static int find(String op, int n) {
        for (int i = 0; i < callCount(); i++) {
            if (callOp(i).equals(op) && n-- == 0) return i;
        }
        throw new AssertionError("no call " + op + " in " + ops());
    }

    public static int find(String op) {
        return find(op, 0);
    }

    /** A recorded string blob, decoded byte for byte (ISO-8859-1). */
    public static String callString(int call, String name) {
        byte[] b = callBlob(call, name);
        return b == null ? null : new String(b, StandardCharsets.ISO_8859_1);
    }

    /** Starts collecting this process's standard output (file descriptor 1). */
    public static native void captureBegin();

    /** Stops collecting and gives back what was written, the C stdio buffer flushed first. */
    public static native byte[] captureEnd();

    /** Runs action with standard output collected; returns the bytes as ISO-8859-1 text. */
    public static String captured(Runnable action) {
        byte[] out;
        captureBegin();
        try {
            action.run();
        } finally {
            out = captureEnd();
        }
        return new String(out, StandardCharsets.ISO_8859_1);
    }
}
