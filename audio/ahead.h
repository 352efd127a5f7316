// audio/ahead.h: work that runs ahead on other threads and is collected in order.
//
// READ ME FIRST: the encoder's decisions for a block (framing aside) depend only on
// the block's samples, never on the coder, so they can be worked out on other cores
// while one thread codes the blocks before it. AheadPool runs such tasks on its
// workers; the owner posts them in stream order and waits for each one before it
// writes it, so nothing the coder sees changes. With no workers every task runs
// inside wait(), on the caller's thread.
//
// A task that throws hands the exception to wait(), which rethrows it on the waiting
// thread; the worker itself carries on. An error that ends the command (raiseError,
// assertFailed: zolu::ProcessExit) is not printed where it happens: its message is
// kept and handed to the error reporter by wait() (stream/error.h, reportCaptured),
// just before the exception goes on, so the command ends from the waiting thread with
// the message and status it would have had there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolu {

class AheadPool {
  public:
    class Task;

    // workers 0: every task runs in wait(). `patience`: the tasks left queued for the
    // workers already running before another is woken (see post); the owner should wait
    // for a task only well after that many more have been posted. Each time wait() finds
    // its task still untaken, the workers have fallen behind and patience halves.
    explicit AheadPool(std::int32_t workers, std::size_t patience = 3);
    ~AheadPool();  // lets running tasks end, drops the others, joins the workers
    AheadPool(const AheadPool&) = delete;
    AheadPool& operator=(const AheadPool&) = delete;

    // Queues `work` behind the tasks posted before it.
    std::shared_ptr<Task> post(std::function<void()> work);
    // Returns when `task` has run, running it here if no worker has taken it yet, and
    // rethrows what it threw.
    void wait(Task& task);
    // Wakes a worker for every task queued: the owner is about to wait for all of them.
    // Without it the last few tasks posted may wait for a worker to come free.
    void hurry();

  private:
    void workerLoop();
    // With the mutex held: true when an idle worker is there to wake; else starts one if
    // the pool may (it takes the queue's front without being woken).
    bool wakeOrStartLocked();
    void startLocked();
    static void run(Task& task);

    std::mutex mutex_;
    std::condition_variable queued_;    // a task was posted, or the pool stops
    std::condition_variable finished_;  // a task ended
    std::deque<std::shared_ptr<Task>> queue_;
    bool stopping_ = false;
    const bool pooled_;         // workers at all: else post only makes the task
    std::int32_t idle_ = 0;     // workers started and not running a task
    std::int32_t running_ = 0;  // workers running one
    std::size_t patience_;
    std::size_t mostWorkers_;  // with the mutex: threads it may still have
    std::vector<std::thread> threads_;
};

class AheadPool::Task {
  public:
    explicit Task(std::function<void()> work) : work_(std::move(work)) {}

  private:
    friend class AheadPool;
    enum class State { queued, running, done };
    std::function<void()> work_;
    State state_ = State::queued;  // guarded by the pool's mutex
    std::exception_ptr error_;
    std::string message_;  // what the task's error would have printed
};

}  // namespace zolu
