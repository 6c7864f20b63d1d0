package zelbench;

import java.nio.charset.StandardCharsets;

/**
 * The client-library double in quiet mode: nothing recorded, every operation
 * answering at once with its sticky answer for the calling thread's profile
 * (a plain success when it has none). Loading this class loads the double,
 * zellib and the benchmark's natives.
 */
public final class QuietDouble {
    static {
        System.loadLibrary("zellib");
        System.loadLibrary("zelbench");
    }

    private QuietDouble() {}

    /** Quiet mode on; off forgets every sticky answer. */
    public static native void quiet(boolean on);

    public static native void stick(int profile, String op, int sqlcode, int returnValue, String message);

    public static native void stickValue(int profile, String op, long value);

    public static native void stickData(int profile, String op, byte[] data);

    /** Whether zellib's natives record their progress (into a record of the benchmark's own). */
    public static native void recordProgress(boolean on);

    /** The profile whose sticky answers the calling thread gets. */
    public static native void useProfile(int profile);

    /** Writes out what zellib printed and the C library still buffers. */
    public static native void flushStdout();

    /** A node directory entry as the library delivers it. */
    public static byte[] node(String name, String comment, int protocol, String host, String service) {
        byte[] e = new byte[355];
        put(e, 0, name);
        put(e, 32, comment);
        e[74] = (byte) protocol;
        put(e, 86, host);
        put(e, 341, service);
        return e;
    }

    /** A database directory entry as the library delivers it. */
    public static byte[] database(String alias, String name, String node, int authentication) {
        byte[] e = new byte[100];
        put(e, 0, alias);
        put(e, 8, name);
        put(e, 36, node);
        e[98] = (byte) authentication;
        e[99] = (byte) (authentication >> 8);
        return e;
    }

    private static void put(byte[] e, int offset, String text) {
        byte[] b = text.getBytes(StandardCharsets.ISO_8859_1);
        System.arraycopy(b, 0, e, offset, b.length);
    }
}
