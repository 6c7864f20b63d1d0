#include "report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
void* (*ZelAllocateRecord)(size_t size) = malloc;
}

VectorAccess::VectorAccess(JNIEnv* env, jobject vector)
    : env_(env), class_(env->FindClass("java/util/Vector")), addElement_(nullptr), vector_(vector) {
    // Only a missing class (pending error) keeps us from asking for the method.
    if (class_ != nullptr)
        addElement_ = env->GetMethodID(class_, "addElement", "(Ljava/lang/Object;)V");
}

VectorAccess::~VectorAccess() {
    if (vector_ != nullptr) env_->DeleteLocalRef(vector_);
    if (class_ != nullptr) env_->DeleteLocalRef(class_);
}

void VectorAccess::Append(const char* text) {
    if (vector_ == nullptr || addElement_ == nullptr) return;
    jstring s = env_->NewStringUTF(text);
    env_->CallVoidMethod(vector_, addElement_, s);
    if (s != nullptr) env_->DeleteLocalRef(s);
}

bool CopyWhole(char* dest, size_t destSize, const char* src) {
    size_t length = strlen(src);
    if (length >= destSize) return false;
    memcpy(dest, src, length + 1);
    return true;
}

void CopyCut(char* dest, size_t destSize, const char* src) {
    strncpy(dest, src, destSize);
    dest[destSize - 1] = '\0';
}

void ReportClientError(const char* label, Sqlca* ca, int32_t lineWidth, VectorAccess* errors) {
    char message[kTextBufferSize];
    char copy[kTextBufferSize];
    memset(message, 0, sizeof message);
    memset(copy, 0, sizeof copy);
    printf("%s", label);
    qorGetErrorMessage(message, sizeof message, lineWidth, kMessageFile, ca);
    printf("%s", message);
    printf("\n");
    if (errors != nullptr) {
        CopyCut(copy, sizeof copy, message);
        errors->Append(copy);
    }
}

void ReportRefusal(const char* label, const char* message, VectorAccess* errors) {
    printf("%s", label);
    printf("%s", message);
    printf("\n");
    if (errors != nullptr) errors->Append(message);
}
