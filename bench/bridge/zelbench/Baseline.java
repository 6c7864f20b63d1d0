package zelbench;

import java.util.Vector;

/**
 * The benchmark's own natives, with ZelMonitor's signatures: each makes the
 * JNI calls of the zellib native of the same name and no other work.
 */
public class Baseline {
    public native int instanceAttachNative(String nodeName, String userName, String password,
                                           Vector<String> errors);

    public native int uncatalogDBNative(String alias, String dcsName, String nodeName, String dcsFlag);

    public native int catalogDBNative(String hostName, String serviceName, String databaseName,
                                      String alias, String nodeName, String dcsFlag);

    public native void getHostsListNative(Vector<String> list);

    public native void getDatabaseAliasNative(Vector<String> list);

    public native int getSnapShotSizeNative(int objectType, String objectName, Vector<String> errors);

    public native int getSnapShotNative(int objectType, String objectName, byte[] buffer,
                                        Vector<String> errors);

    public native int setSwitchNative(int[] states, Vector<String> errors);

    public native int createContextNative(int unused, Vector<String> errors);

    public native int deleteContextNative(int unused, Vector<String> errors);

    public native int attachToContextNative(int unused, Vector<String> errors);

    public native int detachFromContextNative(int unused, Vector<String> errors);

    /** GetByteArrayElements and ReleaseByteArrayElements (mode 0) on buffer, nothing else. */
    public static native void elementsPair(byte[] buffer);

    /** How many entries the listing baselines append (the directory the double lists). */
    public static native void directoryEntries(int entries);
}
