// The resources the Windows programs carry, read as Windows reads them: the
// version information Explorer's properties show (the project's version), the
// icon Explorer and the task bar show, and the window program's manifest with
// its DPI awareness. The programs are found beside this test in the build
// tree (src/app). Runs under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "qm4200_version.h"

namespace qm4200 {
namespace {

// A program of the build, from this test's place in the build tree.
std::wstring programPath(const std::wstring& name) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    // build/tests/windows_build/this.exe -> build/src/app/name
    for (int up = 0; up < 3; ++up) path.resize(path.find_last_of(L"\\/"));
    return path + L"\\src\\app\\" + name;
}

std::wstring wide(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

struct Program {
    const wchar_t* file;
    bool hasManifest;
};

class ProgramResources : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramResources, CarryTheProjectsVersionAndTheIcon) {
    const std::wstring path = programPath(GetParam().file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information in the program";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, kVersion);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto text = [&](const wchar_t* field) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value),
                            &length) ||
            value == nullptr) {
            return std::wstring();
        }
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileVersion"), wide(kVersion));
    EXPECT_EQ(text(L"ProductVersion"), wide(kVersion));
    EXPECT_EQ(text(L"OriginalFilename"), GetParam().file);
    EXPECT_FALSE(text(L"FileDescription").empty());

    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // The icon at the sizes Explorer asks for.
    for (const int pixels : {16, 32, 48}) {
        auto icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, pixels, pixels, 0));
        ASSERT_NE(icon, nullptr) << pixels << " px";
        ICONINFO parts{};
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP colour{};
        GetObjectW(parts.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, pixels);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }

    // The manifest is the window program's: it says the program scales itself.
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    EXPECT_EQ(manifest != nullptr, GetParam().hasManifest);
    if (manifest != nullptr) {
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
        const std::string xml(bytes, SizeofResource(module, manifest));
        EXPECT_NE(xml.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/"
                           "WindowsSettings\">true/pm</dpiAware>"),
                  std::string::npos);
        EXPECT_NE(xml.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    }
    FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(WindowAndCommandLine, ProgramResources,
                         ::testing::Values(Program{L"qm4200.exe", true},
                                           Program{L"qm4200-cli.exe", false}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.hasManifest ? "Window" : "Cli");
                         });

}  // namespace
}  // namespace qm4200
