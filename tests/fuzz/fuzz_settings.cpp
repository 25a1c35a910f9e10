// The settings reader on any file text, and the page's settings form on any body: whatever they
// take in, the file written settles, so a value never drifts by being saved and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace {

std::string g_root;

// The token is written protected with a fresh nonce each time, so its line is compared by the
// value it reads back as instead.
std::string without_token_line(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 14, "discogs_token ") != 0) out.append(text, start, end - start);
        start = end;
    }
    return out;
}

void load_from(std::string_view text) {
    settings_defaults(g_root);
    FUZZ_CHECK(file_write_all(settings().ini_path, text.data(), text.size()));
    settings_load();
}

void check_saved_text_reads_back() {
    const std::string first = settings_file_text();
    const std::string token = settings().discogs_token;
    load_from(first);
    FUZZ_CHECK(without_token_line(settings_file_text()) == without_token_line(first));
    FUZZ_CHECK(settings().discogs_token == token || settings().discogs_token.empty());
}

void remove_folder() { std::filesystem::remove_all(g_root); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory when the system offers it: every input writes the settings file twice, and a
    // rename over a file on disk waits for the disk.
    char folder[] = "/dev/shm/korvanta-fuzz-settings-XXXXXX";
    char fallback[] = "/tmp/korvanta-fuzz-settings-XXXXXX";
    const char* made = mkdtemp(folder);
    if (made == nullptr) made = mkdtemp(fallback);
    FUZZ_CHECK(made != nullptr);
    g_root = made;
    std::atexit(remove_folder);
    // The token key is made beneath the home folder: keep it out of the real one.
    setenv("HOME", made, 1);
    setenv("XDG_CONFIG_HOME", made, 1);
    FUZZ_CHECK(folder_create_path(g_root + "/Data"));
    return 0;
}

// The file written after the first reading must read back to itself. The first file may still
// differ from what it was read from: a value holding a carriage return is cut there on writing,
// and the form may set what a start refuses (a port above 65535 falls back to the default).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    load_from(text);
    load_from(settings_file_text());
    check_saved_text_reads_back();
    // The same bytes as a form from the page, over the settings just read.
    settings_update_from_form(text);
    load_from(settings_file_text());
    check_saved_text_reads_back();
    return 0;
}
