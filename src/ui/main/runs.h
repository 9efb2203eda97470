// The window's long operations (parsing, detection, the batch run, project
// openings, output) run on one worker thread beside the event loop, so that
// the window keeps answering while they go.
//
// While a run goes, the worker owns the context: the GTK thread does not read
// or write it, nor make values. What the run shows reaches the widgets as
// calls queued for the GTK thread: `post` for calls that carry all they need
// (texts, numbers), `call` for those that read the context or make values,
// during which the worker waits, so that the two never touch the context at
// the same time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane::ui {

class Runs {
 public:
  // Made on the GTK thread; that thread is the one the queued calls run on.
  Runs();
  ~Runs();
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // True on the GTK thread while a run goes (from `start` until its `ended`
  // has run).
  bool going() const { return going_; }
  // True on the GTK thread while it runs a `call` for the worker.
  bool in_call() const { return in_call_ > 0; }
  bool on_gtk_thread() const { return std::this_thread::get_id() == gtk_thread_; }

  // Starts `job` on the worker; `ended` runs on the GTK thread after it, once
  // the worker is gone. Only from the GTK thread, and only when no run goes.
  void start(std::function<void()> job, std::function<void()> ended);

  // Runs `f` on the GTK thread: at once when called there, else queued in
  // order, without waiting (`post`) or waiting until it has run (`call`).
  void post(std::function<void()> f);
  void call(const std::function<void()>& f);

  // On the GTK thread: runs the queued calls until the run going (if any)
  // has ended, without the event loop (closing the window, tests).
  void wait_for_end();

 private:
  // Runs the calls queued so far, on the GTK thread.
  void drain();
  static int drain_from_idle(void* self);

  std::thread::id gtk_thread_;
  std::thread worker_;
  bool going_ = false;
  int in_call_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  unsigned idle_source_ = 0;  // the main loop's source that drains, 0 when none waits
};

}  // namespace korvane::ui
