// A slow call that may hang (a dead network mount) run on a thread of its own with a time limit,
// at most one running per key: a caller that finds one running waits for that one instead.
// Caller and thread share the task record through reference counting; the last one frees it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

template <typename Result>
class keyed_task_runner {
    struct task;

public:
    using handle = std::shared_ptr<task>;

    // Starts the work for the key, or joins the one already running for it; null when no
    // thread could be started.
    handle launch(const std::string& key, std::function<Result()> work) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = running_.find(key);
        if (found != running_.end()) return found->second;
        auto shared = std::make_shared<task>();
        if (!start(key, shared, std::move(work))) return nullptr;
        running_.emplace(key, shared);
        return shared;
    }

    // The result when the work has finished by the deadline; none otherwise.
    std::optional<Result> wait_until(const handle& shared, std::chrono::steady_clock::time_point deadline) {
        if (!shared) return std::nullopt;
        std::unique_lock<std::mutex> wait(shared->mutex);
        if (!shared->done.wait_until(wait, deadline, [&] { return shared->result.has_value(); })) return std::nullopt;
        return shared->result;
    }

    // launch and wait at most limit_ms (negative counts as 0).
    std::optional<Result> run(const std::string& key, int limit_ms, std::function<Result()> work) {
        if (limit_ms < 0) limit_ms = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        return wait_until(launch(key, std::move(work)), deadline);
    }

    int running() {
        std::lock_guard<std::mutex> hold(mutex_);
        return static_cast<int>(running_.size());
    }

private:
    struct task {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };

    bool start(const std::string& key, const std::shared_ptr<task>& shared, std::function<Result()> work) {
        try {
            std::thread([this, key, shared, work = std::move(work)] {
                Result outcome = work();
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    auto found = running_.find(key);
                    if (found != running_.end() && found->second == shared) running_.erase(found);
                }
                std::lock_guard<std::mutex> hold(shared->mutex);
                shared->result = std::move(outcome);
                shared->done.notify_all();
            }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;  // no thread to be had: treated like a probe that failed
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<task>> running_;
};
