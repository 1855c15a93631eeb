// A thread that does one job at a time beside its caller: the caller
// gives it a job, goes on with its own work, and waits for the job only
// when it needs the result (a block read ahead, a buffer written behind).
#ifndef VENDORIA_PLATFORM_WORKER_H_
#define VENDORIA_PLATFORM_WORKER_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Waits for the job given last, then ends the thread.
  ~Worker() { Stop(); }

  // Starts `job` on the thread (made at the first job), once the job given
  // before is done.
  void Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { Loop(); });
    }
    job_ = std::move(job);
    busy_ = true;
    changed_.notify_all();
  }
  // Until the job given last is done; what it wrote is then the caller's
  // to read.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      stop_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;
      std::function<void()> job = std::move(job_);
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform

#endif  // VENDORIA_PLATFORM_WORKER_H_
