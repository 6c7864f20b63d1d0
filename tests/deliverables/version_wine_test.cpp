// The version resources of the deliverables of both architectures, read as
// Windows reads them for the file's Details tab: GetFileVersionInfo and
// VerQueryValue, in the folder of the deliverables under test (a 64-bit
// program reads the 32-bit files as data).
#include "wintest.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Compares the version resource of each listed binary with the build's version macros, both in its
// strings and in its binary fixed part. The test picks the folder and the architecture label, and
// CheckFolder walks the table with a fresh VersionInfo for each file. Load has to succeed first,
// because the later queries search the block of bytes it has filled.
struct Deliverable {
    const char* file;
    const char* description;   // before the architecture
};

const Deliverable kDeliverables[] = {
    {"ZelService.exe", "Zel monitor service manager"},
    {"Zelmsg.dll", "Zel monitor service event messages"},
    {"zellib.dll", "Zel monitor JNI bridge"},
    {"batchmark.exe", "Zel batch exit-code recorder"},
};

struct VersionInfo {
    std::vector<char> data;
    bool Load(const std::string& path) {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        if (size == 0) return false;
        data.assign(size, 0);
        return GetFileVersionInfoA(path.c_str(), 0, size, data.data()) != 0;
    }
    // A string of the first (and only) translation; "<none>" when missing.
    std::string Text(const char* name) {
        struct Translation { WORD language, codePage; } * translation = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translation), &length) ||
            length < sizeof *translation)
            return "<no translation>";
        char query[128];
        // The translation pair names the string table: language 0x0409 with code page 0x04b0 asks
        // for \StringFileInfo\040904b0\FileVersion. The padding to four digits matters, since the
        // block is found by that exact name.
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                 translation->codePage, name);
        char* value = nullptr;
        if (!VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &length))
            return "<none>";
        return std::string(value);
    }
    // The result points into data, so it is good only while this object lives and is not loaded
    // again.
    const VS_FIXEDFILEINFO* Fixed() {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
            length < sizeof *fixed)
            return nullptr;
        return fixed;
    }
};

void CheckFolder(const std::string& folder, const char* arch) {
    for (const Deliverable& d : kDeliverables) {
        SCOPED_TRACE(folder + d.file);
        VersionInfo info;
        // ASSERT returns from CheckFolder, so the files after the first one without a resource are
        // not looked at.
        ASSERT_TRUE(info.Load(folder + d.file)) << "no version resource (" << GetLastError() << ")";
        EXPECT_EQ(ZEL_VERSION, info.Text("FileVersion"));
        EXPECT_EQ(ZEL_VERSION, info.Text("ProductVersion"));
        EXPECT_EQ(std::string(d.description) + " (" + arch + ")", info.Text("FileDescription"));
        EXPECT_EQ(d.file, info.Text("OriginalFilename"));
        EXPECT_EQ("Zel monitor", info.Text("ProductName"));

        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(nullptr, fixed);
        EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
        // MAKELONG takes the low word first: major 1 and minor 4 give 0x00010004. The patch number
        // goes into the high word of the second half, above a zero low word.
        const DWORD ms = MAKELONG(ZEL_VERSION_MINOR, ZEL_VERSION_MAJOR);
        const DWORD ls = MAKELONG(0, ZEL_VERSION_PATCH);
        EXPECT_EQ(ms, fixed->dwFileVersionMS);
        EXPECT_EQ(ls, fixed->dwFileVersionLS);
        EXPECT_EQ(ms, fixed->dwProductVersionMS);
        EXPECT_EQ(ls, fixed->dwProductVersionLS);
        // The expected type follows from the name: zellib.dll holds no ".exe" and so must be
        // marked VFT_DLL.
        const bool exe = std::string(d.file).find(".exe") != std::string::npos;
        EXPECT_EQ(exe ? (DWORD)VFT_APP : (DWORD)VFT_DLL, fixed->dwFileType);
    }
}

TEST(VersionResources, EveryDeliverable) {
    CheckFolder(wintest::Deliverables(), wintest::Deliverables32Bit() ? "32-bit" : "64-bit");
}

}  // namespace
