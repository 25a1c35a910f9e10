// A stand-in for a browser or the handler of web addresses in the API tests under Wine: appends its
// arguments, one per line, to <its own name>.log beside it, then stays as long as <name>.stay says.
// Named answer-box.exe it plays the user instead: it waits for a message box with the caption given
// as its argument, logs the box's text and clicks OK.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

// Seconds written in the .stay file, or 0 without one.
int seconds_to_stay(const std::wstring& base) {
    HANDLE file = CreateFileW((base + L".stay").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char text[16] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    return std::atoi(text);
}

// The text of a message box, found by its caption within the seconds given; empty when none came.
std::wstring message_box_text(const wchar_t* caption, int seconds, HWND& box) {
    for (int look = 0; look < seconds * 10; look++) {
        box = FindWindowW(L"#32770", caption);
        if (box != nullptr) {
            wchar_t text[2048] = {};
            GetDlgItemTextW(box, 0xffff, text, 2047);  // the static control that holds the text
            return text;
        }
        Sleep(100);
    }
    return std::wstring();
}

bool named(const std::wstring& base, const wchar_t* name) {
    const size_t slash = base.find_last_of(L"\\/");
    return _wcsicmp(base.c_str() + (slash == std::wstring::npos ? 0 : slash + 1), name) == 0;
}

}  // namespace

int main() {
    wchar_t self[1024] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 1023);
    std::wstring base(self, length);
    if (base.size() > 4 && _wcsicmp(base.c_str() + base.size() - 4, L".exe") == 0) base.resize(base.size() - 4);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string lines;
    HWND box = nullptr;
    if (named(base, L"answer-box")) {
        if (arguments == nullptr || count < 2) return 2;
        const std::wstring text = message_box_text(arguments[1], 30, box);
        if (box == nullptr) return 1;
        lines = utf8(text.c_str()) + "\n";
    } else {
        for (int i = 1; arguments != nullptr && i < count; i++) lines += utf8(arguments[i]) + "\n";
    }

    // One write of the whole text, so a reader never sees half a line.
    HANDLE log = CreateFileW((base + L".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(log, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    CloseHandle(log);
    if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);

    const int stay = seconds_to_stay(base);
    if (stay > 0) Sleep(static_cast<DWORD>(stay) * 1000);
    return 0;
}
