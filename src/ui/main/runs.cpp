/*
 * Runs one job at a time on a worker thread and carries calls back to the thread that built the
 * object. `post` queues a call and asks the GLib main loop for one idle drain. `call` also blocks
 * the worker until its call has run. `wait_for_end` drains the queue by hand until the job's
 * closing call has joined the worker.
 */
#include "ui/main/runs.h"

#include <glib.h>

#include <utility>

#include "notation/value.h"

namespace korvane::ui {

Runs::Runs() : gtk_thread_(std::this_thread::get_id()) {}

Runs::~Runs() {
  wait_for_end();
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_source_) g_source_remove(idle_source_);
}

void Runs::start(std::function<void()> job, std::function<void()> ended) {
  going_ = true;
  worker_ = std::thread([this, job = std::move(job), ended = std::move(ended)]() mutable {
    take_over_values();
    job();
    post([this, ended = std::move(ended)] {
      // The closing call joins from the GTK thread; by then the worker has only to return after
      // this post, so the join does not wait long.
      worker_.join();
      take_over_values();
      going_ = false;
      ended();
    });
  });
}

void Runs::post(std::function<void()> f) {
  if (on_gtk_thread()) {
    f();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(f));
  changed_.notify_all();
  // A new idle source is added only while none is pending. `drain_from_idle` clears the id before
  // draining, so calls queued during a drain get a fresh source.
  if (!idle_source_) idle_source_ = g_idle_add(&Runs::drain_from_idle, this);
}

void Runs::call(const std::function<void()>& f) {
  if (on_gtk_thread()) {
    f();
    return;
  }
  bool done = false;
  post([&] {
    ++in_call_;
    struct Leave {
      int& count;
      ~Leave() { --count; }
    } leave{in_call_};
    take_over_values();
    f();
    std::lock_guard<std::mutex> lock(mutex_);
    done = true;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done; });
  take_over_values();
}

int Runs::drain_from_idle(void* self) {
  auto* runs = static_cast<Runs*>(self);
  {
    std::lock_guard<std::mutex> lock(runs->mutex_);
    runs->idle_source_ = 0;
  }
  runs->drain();
  return G_SOURCE_REMOVE;
}

void Runs::drain() {
  std::deque<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(queue_);
  }
  for (auto& f : taken) f();
}

void Runs::wait_for_end() {
  while (going_) {
    drain();
    if (!going_) break;
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes on each `post`, which notifies. The job's closing call also arrives through `post`, so
    // `going_` turns false after the drain that runs it.
    changed_.wait(lock, [&] { return !queue_.empty(); });
  }
  drain();
}

}  // namespace korvane::ui
