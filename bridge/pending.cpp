// Placeholders for the catalog and listing natives until their sources land,
// so that every exported name links. Removed with them.
#include <jni.h>

#ifdef ZEL_PENDING_CATALOG
extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_uncatalogDBNative(JNIEnv*, jobject, jstring, jstring, jstring, jstring) {
    return -1;
}
extern "C" JNIEXPORT jint JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_catalogDBNative(JNIEnv*, jobject, jstring, jstring, jstring, jstring,
                                                       jstring, jstring) {
    return -1;
}
#endif

#ifdef ZEL_PENDING_LISTINGS
extern "C" JNIEXPORT void JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getHostsListNative(JNIEnv*, jobject, jobject) {}
extern "C" JNIEXPORT void JNICALL
Java_com_moravex_velmar_zel_ZelMonitor_getDatabaseAliasNative(JNIEnv*, jobject, jobject) {}
#endif
