package com.moravex.velmar.zel;

import java.util.Vector;

/** The natives of zellib as the monitor declares them. Loading the library is the caller's job. */
public class ZelMonitor {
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
}
