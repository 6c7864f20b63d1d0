// The version resources of the deliverables of both architectures, read as
// Windows reads them for the file's Details tab: GetFileVersionInfo and
// VerQueryValue. The 64-bit files are beside this program; the 32-bit ones
// in the folder given as the first argument.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string win32Bin;   // folder of the 32-bit files, from the command line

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
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                 translation->codePage, name);
        char* value = nullptr;
        if (!VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &length))
            return "<none>";
        return std::string(value);
    }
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
        ASSERT_TRUE(info.Load(folder + d.file)) << "no version resource (" << GetLastError() << ")";
        EXPECT_EQ(ZEL_VERSION, info.Text("FileVersion"));
        EXPECT_EQ(ZEL_VERSION, info.Text("ProductVersion"));
        EXPECT_EQ(std::string(d.description) + " (" + arch + ")", info.Text("FileDescription"));
        EXPECT_EQ(d.file, info.Text("OriginalFilename"));
        EXPECT_EQ("Zel monitor", info.Text("ProductName"));

        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(nullptr, fixed);
        EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
        const DWORD ms = MAKELONG(ZEL_VERSION_MINOR, ZEL_VERSION_MAJOR);
        const DWORD ls = MAKELONG(0, ZEL_VERSION_PATCH);
        EXPECT_EQ(ms, fixed->dwFileVersionMS);
        EXPECT_EQ(ls, fixed->dwFileVersionLS);
        EXPECT_EQ(ms, fixed->dwProductVersionMS);
        EXPECT_EQ(ls, fixed->dwProductVersionLS);
        const bool exe = std::string(d.file).find(".exe") != std::string::npos;
        EXPECT_EQ(exe ? (DWORD)VFT_APP : (DWORD)VFT_DLL, fixed->dwFileType);
    }
}

TEST(VersionResources, SixtyFourBitFiles) { CheckFolder("", "64-bit"); }

TEST(VersionResources, ThirtyTwoBitFiles) {
    ASSERT_FALSE(win32Bin.empty()) << "no folder of the 32-bit files given";
    CheckFolder(win32Bin, "32-bit");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) win32Bin = std::string(argv[1]) + "\\";
    return RUN_ALL_TESTS();
}
