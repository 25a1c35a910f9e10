// Times the record list reply inside the program, away from sockets and other processes: how long
// a list request holds the application lock, and how many bytes concurrent readers get out,
// against writing the list afresh and against plain memory copying in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collection/record.h"
#include "collection/record_list.h"
#include "collection/store.h"
#include "settings/settings.h"
#include "web/core_endpoints.h"
#include "web/http_server.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "list_reply_bench: %s\n", what.c_str());
    std::exit(1);
}

double elapsed_ms(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Runs the work the given number of times and returns the middle time; 21 runs give index 10 of
// the sorted times.
double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; run++) times.push_back(elapsed_ms(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Bytes per second that `threads` threads get through `work`, each call yielding `bytes`.
double flow(int threads, size_t bytes, const std::function<void()>& work) {
    // All threads share one counter and one stop flag. Calls finishing after the stop still count,
    // and the span runs to the last join, so the rate covers the whole time the threads ran.
    // Example: 240 calls of 5 MB in 3.0 s give 400 MB/s.
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; i++) {
        // The lambda captures work, calls and stop by reference. They stay alive because every
        // thread is joined before flow returns.
        workers.emplace_back([&] {
            while (!stop.load()) {
                work();
                calls.fetch_add(1);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return static_cast<double>(calls.load()) * static_cast<double>(bytes) / seconds;
}

void print(const char* name, double value, const char* unit, double reference, const char* what) {
    std::printf("%-28s %10.1f %-5s reference %10.1f %-5s ratio %6.3f   (%s)\n", name, value, unit, reference, unit,
                reference > 0 ? value / reference : 0.0, what);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_reply_bench DATABASE [THREADS]\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number; then no reader thread starts and both flows come
    // out 0.
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    std::string pattern = (fs::temp_directory_path() / "korvanta-listreply-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. pattern then names the created folder, which is the
    // data root and is removed at the end.
    if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
    settings_defaults(pattern);
    fs::create_directories(fs::path(settings().db_pfad).parent_path());
    // No overwrite option is given, so this copy relies on the temporary folder being new.
    fs::copy_file(argv[1], settings().db_pfad);
    if (!store_ensure_open() || !store_load()) fail("cannot load " + std::string(argv[1]));

    // The list written afresh, as every request did while holding the lock.
    size_t bytes = 0;
    // Every run writes the same list, so bytes ends as the list's size. The flow measures use it
    // as the bytes each call yields.
    const double afresh = median_ms(3, [&] {
        strbuf out;
        strbuf_append(out, "{\"platten\":[");
        for (size_t i = 0; i < collection().records.size(); i++) {
            if (i > 0) strbuf_append_char(out, ',');
            record_to_json(out, collection().records[i]);
        }
        strbuf_append(out, "]}");
        bytes = out.length;
    });
    std::printf("list_reply_bench: %zu records, list %.1f MB, %d reader threads, %u cores\n", collection().records.size(),
                static_cast<double>(bytes) / 1e6, threads, std::thread::hardware_concurrency());

    // Timed once on purpose: the first call after the load is the one of interest, and a repeat
    // would no longer be the first.
    const double first = elapsed_ms([] { std::lock_guard<std::mutex> hold(app_lock()); (void)record_list_current(); });
    print("preparing the list once", first, "ms", afresh, "writing the list afresh");
    // Holds the application lock across the three steps counted here as a list request's hold,
    // exactly as long as the lock would block other requests.
    const double held = median_ms(21, [] {
        std::lock_guard<std::mutex> hold(app_lock());
        (void)store_follow_file();
        (void)collection_drop_missing_covers();
        (void)record_list_current();
    });
    print("lock held per list request", held, "ms", afresh, "writing the list afresh, the former hold");

    // A record from the middle of the collection. Each run appends to its notes, so every
    // record_list_current call sees a changed record. The pointer stays valid because no record is
    // added during the runs.
    record* one = &collection().records[collection().records.size() / 2];
    const double after_change = median_ms(5, [&] {
        std::lock_guard<std::mutex> hold(app_lock());
        record_set_field(*one, field_notizen, one->fields[field_notizen] + "x");
        (void)record_list_current();
    });
    print("lock held after one change", after_change, "ms", afresh, "writing the list afresh");

    // One default request serves every reply call, so each asks for the same list.
    const http_request request;
    const double reply = median_ms(5, [&] {
        http_reply out;
        handle_record_list(request, out);
    });
    print("whole list reply", reply, "ms", afresh, "writing the list afresh");

    // The reference copies a string the size of the list into a new buffer per call and reads a
    // byte back, which puts an allocation and a full copy against each reply.
    const std::string source(bytes, 'x');
    const double copying = flow(threads, bytes, [&] {
        std::unique_ptr<char[]> target(new char[bytes]);
        std::memcpy(target.get(), source.data(), bytes);
        if (target[bytes / 2] != 'x') fail("copy");
    });
    // Counted at the list's size per call, not at the reply's actual bytes, so both flows share
    // one unit.
    const double serving = flow(threads, bytes, [&] {
        http_reply out;
        handle_record_list(request, out);
    });
    // Both rates are divided by 1e6 to give MB/s. The ratio shows how close serving comes to
    // copying memory on the same threads.
    print("readers' flow", serving / 1e6, "MB/s", copying / 1e6, "the same threads copying memory");

    store_close();
    std::error_code ignored;
    // The error_code form reports a failed removal instead of throwing at the very end.
    fs::remove_all(pattern, ignored);
    return 0;
}
