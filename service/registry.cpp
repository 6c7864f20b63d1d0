// Registry access: each routine opens its key, does one thing and closes it.
#include "registry.h"
#include "platform.h"
#include "texts.h"

#include <string.h>

namespace {

// Closes an open key when the routine leaves.
class KeyHolder {
public:
    KeyHolder() : key_(NULL) {}
    ~KeyHolder()
    {
        if (key_ != NULL)
            Win.RegCloseKey(key_);
    }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    HKEY* Receive() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_;
};

}  // namespace

int CreateRegistryKey(HKEY root, const char* path, bool* created)
{
    if (created != NULL)
        *created = false;
    KeyHolder key;
    DWORD disposition = 0;
    // The class is passed as a writable text, as the call's prototype asks.
    char keyClass[sizeof KEY_CLASS];
    memcpy(keyClass, KEY_CLASS, sizeof KEY_CLASS);
    if (Win.RegCreateKeyExA(root, path, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            NULL, key.Receive(), &disposition) != ERROR_SUCCESS)
        return 1;
    if (created != NULL)
        *created = disposition == REG_CREATED_NEW_KEY;
    return 0;
}

int ReadRegistryString(char* buffer, DWORD* size, HKEY root, const char* path, const char* name)
{
    DWORD capacity = *size;
    KeyHolder key;
    if (Win.RegOpenKeyExA(root, path, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return 1;
    DWORD type = 0;
    if (Win.RegQueryValueExA(key.Get(), name, NULL, &type, (BYTE*)buffer, size) != ERROR_SUCCESS)
        return 1;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return 1;
    // A value stored without its terminating zero: terminate it where there is
    // room; one that fills the buffer is not handed back cut.
    if (*size == 0 || buffer[*size - 1] != '\0') {
        if (*size >= capacity)
            return 1;
        buffer[*size] = '\0';
    }
    return 0;
}

int ReadRegistryDword(DWORD* value, HKEY root, const char* path, const char* name)
{
    KeyHolder key;
    if (Win.RegOpenKeyExA(root, path, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return 1;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (Win.RegQueryValueExA(key.Get(), name, NULL, &type, (BYTE*)&data, &size) != ERROR_SUCCESS)
        return 1;
    if (type != REG_DWORD || size != sizeof data)
        return 1;
    *value = data;
    return 0;
}

int WriteRegistryValue(const void* data, DWORD size, HKEY root, const char* path,
                       const char* name, DWORD type)
{
    KeyHolder key;
    if (Win.RegOpenKeyExA(root, path, 0, KEY_WRITE, key.Receive()) != ERROR_SUCCESS)
        return 1;
    if (Win.RegSetValueExA(key.Get(), name, 0, type, (const BYTE*)data, size) != ERROR_SUCCESS)
        return 1;
    return 0;
}

int WriteRegistryDword(DWORD value, HKEY root, const char* path, const char* name)
{
    return WriteRegistryValue(&value, sizeof value, root, path, name, REG_DWORD);
}
