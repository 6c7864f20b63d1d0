/* Machine-dependent JNI types for the Windows builds of zellib (the JDK on this
 * build machine only carries the Linux variant). Used by both Windows builds:
 * on Windows `long` is 32 bits wide for 32- and 64-bit code alike. */
#ifndef ZEL_JNI_MD_H
#define ZEL_JNI_MD_H

/* The natives are exported by the module definition file, which gives the
 * 32-bit names their leading underscore; dllexport would export them without
 * it, so it is left out on purpose. */
#define JNIEXPORT
#define JNIIMPORT
/* Ignored by the 64-bit compiler, which has one calling convention. */
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
