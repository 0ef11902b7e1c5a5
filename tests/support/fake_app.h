/*
 * Lets a test drive code written against shell::App with no real window or event loop. Window
 * calls, events and jobs gather in lists, each guarded by the mutex of the object that holds it,
 * and the getters hand back copies, so a test may read them while other threads still add to them.
 * Posted jobs run on the thread that calls run_posted(), and not before.
 */
#pragma once
// An in-process stand-in for the shell's application handle: it records what is done to its
// window "main" and the events it emits, and queues main-thread jobs until run_posted().

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace kestrav::testing {

class FakeWindow final : public shell::Window {
 public:
  std::string label() const override { return "main"; }
  shell::Status minimize() override { return note("minimize"); }
  // Stays false even after maximize(), and the query isn't recorded in calls().
  std::expected<bool, std::string> is_maximized() override { return false; }
  shell::Status maximize() override { return note("maximize"); }
  shell::Status unmaximize() override { return note("unmaximize"); }
  shell::Status close() override { return note("close"); }
  shell::Status set_focus() override { return note("set_focus"); }
  shell::Status unminimize() override { return note("unminimize"); }
  shell::Status show() override { return note("show"); }
  // The pixels are ignored; a 32 by 32 icon is recorded as "set_icon 32x32".
  shell::Status set_icon(const unsigned char*, int width, int height) override {
    return note("set_icon " + std::to_string(width) + "x" + std::to_string(height));
  }

  std::vector<std::string> calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  // Every call fails with this text from now on (each is still recorded).
  void fail_with(std::string text) {
    std::lock_guard l(mu_);
    failure_ = std::move(text);
  }

 private:
  shell::Status note(std::string what) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(what));
    // An empty text means success, so fail_with("") ends the failures.
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::string failure_;
};

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(bool with_window = true) {
    if (with_window) window_ = std::make_unique<FakeWindow>();
  }

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(mu_);
    emitted_.emplace_back(std::string(event), payload);
  }
  // Null for "main" too when the app was built with with_window false.
  shell::Window* window(std::string_view label) override { return label == "main" ? window_.get() : nullptr; }
  void post_main(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    posted_.push_back(std::move(fn));
  }
  void exit(int code) override {
    std::lock_guard l(mu_);
    exit_code_ = code;
  }

  // Runs the queued main-thread jobs; answers how many ran.
  std::size_t run_posted() {
    // The jobs are swapped out so that they run without the lock: one that calls post_main() or
    // emit() would otherwise deadlock on mu_. A job posted meanwhile waits for the next
    // run_posted() and isn't in this count.
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard l(mu_);
      jobs.swap(posted_);
    }
    for (auto& j : jobs) j();
    return jobs.size();
  }
  std::size_t posted_count() const {
    std::lock_guard l(mu_);
    return posted_.size();
  }
  std::vector<std::pair<std::string, Json>> emitted() const {
    std::lock_guard l(mu_);
    return emitted_;
  }
  // Gives the fake's own type, so that a test can reach calls() and fail_with(); null without a
  // window.
  FakeWindow* main_window() { return window_.get(); }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<FakeWindow> window_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::pair<std::string, Json>> emitted_;
  int exit_code_ = -1;
};

}  // namespace kestrav::testing
