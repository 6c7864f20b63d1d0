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

    /** Queues one answer for op whose message is these bytes (a code page of the test's choosing). */
    public static native void scriptBytes(String op, int sqlcode, int returnValue, byte[] message);

    /** Marks the answer queued last for op: a get-next that stores no entry address. */
    public static native void scriptNoEntry(String op);

    /** Marks the answer queued last for op: its message fills the buffer to the end, with no zero. */
    public static native void scriptFullMessage(String op);

    /**
     * Per-thread contexts: a get-current that succeeds writes the calling thread's own context;
     * {@link #foreignContexts} counts the attaches and detaches that received another one.
     */
    public static native void threadContexts(boolean on);

    public static native int foreignContexts();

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

    /** From now on records each clear of zellib's secret buffers (earlier records forgotten). */
    public static native void watchSecretClears();

    public static native int secretClearCount();

    public static native long secretClearAddress(int clear);

    /** What the cleared buffer held just before (after false) or just after (after true) the clear. */
    public static native byte[] secretClearBytes(int clear, boolean after);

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

    /** The bytes GetStringUTFChars gives for s: a supplementary character as two three-byte halves. */
    public static byte[] modifiedUtf8(String s) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        for (char ch : s.toCharArray()) {
            if (ch != 0 && ch < 0x80) {
                out.write(ch);
            } else if (ch < 0x800) {
                out.write(0xC0 | ch >> 6);
                out.write(0x80 | ch & 0x3F);
            } else {
                out.write(0xE0 | ch >> 12);
                out.write(0x80 | ch >> 6 & 0x3F);
                out.write(0x80 | ch & 0x3F);
            }
        }
        return out.toByteArray();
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
