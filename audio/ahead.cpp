#include "audio/ahead.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "stream/error.h"

namespace zolu {
AheadPool::AheadPool(std::int32_t workers, std::size_t patience)
    : pooled_(workers > 0),
      patience_(patience),
      mostWorkers_(static_cast<std::size_t>(std::max(workers, 0))) {}

// Workers start as they are first wanted: a file's planning seldom keeps more than a few
// busy, and each thread started costs its start and its join on the owner's thread.
bool AheadPool::wakeOrStartLocked() {
    if (idle_ > 0) return true;
    if (!stopping_ && threads_.size() < mostWorkers_) startLocked();
    return false;
}

// A thread the system refuses leaves the pool smaller: its tasks run in wait(). A worker
// never takes a signal that ends the run (startQuietThread).
void AheadPool::startLocked() {
    ++idle_;
    try {
        threads_.push_back(startQuietThread([this] { workerLoop(); }));
    } catch (const std::system_error&) {
        --idle_;
        mostWorkers_ = threads_.size();
    }
}

AheadPool::~AheadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::shared_ptr<AheadPool::Task> AheadPool::post(std::function<void()> work) {
    auto task = std::make_shared<Task>(std::move(work));
    if (!pooled_) return task;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(task);
        // Each wake-up costs the thread that wakes a system call, and on a virtual machine
        // an interrupt to another processor: one per block posted made a good part of the
        // coding thread's time. So the poster wakes a worker only when none runs and a few
        // tasks wait; a worker that ends its task takes the next without sleeping, and
        // wakes another when the queue outgrows those running. The owner waits for its
        // tasks long after it posts them (see hurry for the end).
        if (running_ == 0 && queue_.size() > patience_) wake = wakeOrStartLocked();
    }
    if (wake) queued_.notify_one();
    return task;
}

void AheadPool::hurry() {
    std::size_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t want = queue_.size();
        wake = std::min(want, static_cast<std::size_t>(idle_));
        while (!stopping_ && static_cast<std::size_t>(idle_) < want &&
               threads_.size() < mostWorkers_) {
            startLocked();
        }
    }
    for (std::size_t i = 0; i < wake; ++i) queued_.notify_one();
}

void AheadPool::run(Task& task) {
    // An error's message is kept for the thread that waits: a worker never prints.
    ErrorCapture capture(&task.message_);
    try {
        task.work_();
    } catch (...) {
        task.error_ = std::current_exception();
    }
    task.work_ = nullptr;  // release what the work captured as soon as it is done
}

void AheadPool::wait(Task& task) {
    bool runHere = false;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (task.state_ == Task::State::queued) {
            // Nobody took it yet: the waiting thread would only idle, so it does the work.
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                if (it->get() == &task) {
                    queue_.erase(it);
                    break;
                }
            }
            task.state_ = Task::State::running;
            runHere = true;
            // The workers fall behind the owner (other work on the machine slows them):
            // from now on a worker wakes for fewer tasks waiting, and one takes those
            // behind this one at once.
            patience_ /= 2;
            if (!queue_.empty()) wake = wakeOrStartLocked();
        } else {
            finished_.wait(lock, [&] { return task.state_ == Task::State::done; });
        }
    }
    if (wake) queued_.notify_one();
    if (runHere) {
        run(task);
        std::lock_guard<std::mutex> lock(mutex_);
        task.state_ = Task::State::done;
    }
    if (task.error_) {
        std::exception_ptr error = task.error_;
        task.error_ = nullptr;
        reportCaptured(task.message_);
        std::rethrow_exception(error);
    }
}

// A worker counts as idle from its start, and again after each task, until it takes one.
void AheadPool::workerLoop() {
    for (;;) {
        std::shared_ptr<Task> task;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            task->state_ = Task::State::running;
            ++running_;
            if (queue_.size() > static_cast<std::size_t>(running_) + patience_)
                wake = wakeOrStartLocked();
        }
        if (wake) queued_.notify_one();
        run(*task);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task->state_ = Task::State::done;
            --running_;
            ++idle_;
        }
        finished_.notify_all();
    }
}

}  // namespace zolu
