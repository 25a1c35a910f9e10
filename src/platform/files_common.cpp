// File steps that both halves of the platform seam build from their own calls: what is written
// here holds on either system, so it is written once.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"

bool file_replace_durably(const std::string& name, const std::string& temp_name, const void* bytes, size_t n) {
    bool ok = bytes != nullptr || n == 0;
    if (ok) {
        file_stream file = file_open(temp_name, "wb");
        ok = file && (n == 0 || std::fwrite(bytes, 1, n, file.get()) == n) && std::fflush(file.get()) == 0 &&
             file_sync(file.get());
        // Buffered bytes may only fail to reach the disk at close, so its result counts too.
        ok = file && std::fclose(file.release()) == 0 && ok;
    }
    // On Windows the rename itself is written through (file_move_replace), and the folder sync
    // has nothing to do: NTFS journals the folder entry.
    ok = ok && file_move_replace(temp_name, name);
    if (!ok) {
        (void)file_delete(temp_name);
        return false;
    }
    const size_t slash = name.find_last_of("/\\");
    folder_sync(slash == std::string::npos ? "." : slash == 0 ? name.substr(0, 1) : name.substr(0, slash));
    return true;
}
