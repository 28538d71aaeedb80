// Reads the version resource of each named file in this program's folder
// through GetFileVersionInfoW, as Explorer's Details tab does, prints it and
// compares it with the build's version.
//   windows_version_check MAJOR.MINOR.PATCH FILE...
#define WIN32_LEAN_AND_MEAN
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// Each byte becomes one character with the same number, which is right for ASCII. The step through
// unsigned char keeps bytes from 0x80 up from turning negative and widening to 0xFFxx.
std::wstring Widen(const char* text) {
    std::wstring out;
    for (; *text != '\0'; ++text) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Takes both by value because it lowers them in place; Windows file names do not normally differ
// by case.
bool SameName(std::wstring a, std::wstring b) {
    for (auto* s : {&a, &b}) {
        for (auto& c : *s) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
    }
    return a == b;
}

std::wstring Folder() {
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return exe.substr(0, exe.find_last_of(L"\\/") + 1);
}

// Each DWORD holds two 16-bit parts, the high one first: 0x00010002 and 0x00030000 give 1.2.3.0.
std::string Dotted(DWORD ms, DWORD ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFFu) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFFu);
}

class Checker {
public:
    Checker(unsigned major, unsigned minor, unsigned patch, std::wstring text)
        : ms_((major << 16) | minor), ls_(patch << 16), text_(std::move(text)) {}

    // Failures are counted, every field is printed.
    int Check(const std::wstring& name) {
        const std::wstring path = Folder() + name;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        std::vector<unsigned char> block(size);
        if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
            std::printf("%s: no version resource (error %lu)\n", Narrow(name).c_str(), GetLastError());
            return 1;
        }
        int failures = 0;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // fixed is set to point into block, not to a copy, so block must outlive its use.
        if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
            length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
            std::printf("%s: no fixed file information\n", Narrow(name).c_str());
            return 1;
        }
        std::printf("%s: FILEVERSION %s PRODUCTVERSION %s FILETYPE %lu\n", Narrow(name).c_str(),
                    Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                    Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str(), fixed->dwFileType);
        // A name that ends in .exe, in upper or lower case, must be marked as a program; any other
        // name is expected to be a DLL.
        const bool program = name.size() > 4 && SameName(name.substr(name.size() - 4), L".exe");
        failures += Expect(fixed->dwFileVersionMS == ms_ && fixed->dwFileVersionLS == ls_, "FILEVERSION");
        failures += Expect(fixed->dwProductVersionMS == ms_ && fixed->dwProductVersionLS == ls_, "PRODUCTVERSION");
        failures += Expect(fixed->dwFileType == (program ? VFT_APP : VFT_DLL), "FILETYPE");

        // Looks in one fixed string table. A key not found there comes back as an empty string,
        // which the comparisons below count as a failure. The text is copied because the pointer
        // leads into block.
        const auto value = [&](const wchar_t* key) {
            const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
            wchar_t* text = nullptr;
            UINT chars = 0;
            std::wstring out;
            if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &chars) &&
                text != nullptr) {
                out = text;
            }
            std::printf("  %s: %s\n", Narrow(key).c_str(), Narrow(out).c_str());
            return out;
        };
        // Compared with the argument as typed, not as parsed: sscanf ignores what follows the
        // third number, so 1.2.3-rc must stand in full in the strings while the fixed fields hold
        // 1.2.3.
        failures += Expect(value(L"FileVersion") == text_, "FileVersion");
        failures += Expect(value(L"ProductVersion") == text_, "ProductVersion");
        failures += Expect(value(L"ProductName") == L"Tessarin", "ProductName");
        failures += Expect(!value(L"FileDescription").empty(), "FileDescription");
        failures += Expect(SameName(value(L"OriginalFilename"), name), "OriginalFilename");
        // Printed for the reader; no value is required.
        value(L"LegalCopyright");
        return failures;
    }

private:
    static int Expect(bool ok, const char* what) {
        if (!ok) {
            std::printf("  MISMATCH: %s\n", what);
        }
        return ok ? 0 : 1;
    }

    DWORD ms_;
    DWORD ls_;
    std::wstring text_;
};

} // namespace

int main(int argc, char** argv) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (argc < 3 || std::sscanf(argv[1], "%u.%u.%u", &major, &minor, &patch) != 3) {
        std::fprintf(stderr, "usage: windows_version_check MAJOR.MINOR.PATCH FILE...\n");
        return 2;
    }
    std::printf("expected version %u.%u.%u\n", major, minor, patch);
    Checker checker(major, minor, patch, Widen(argv[1]));
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        failures += checker.Check(Widen(argv[i]));
    }
    // The count is folded into 1, so that 2 stays the sign of bad usage.
    return failures == 0 ? 0 : 1;
}
