/*
 * Every handler a loop runs passes through Dispatch, which catches whatever it throws and hands a
 * description to a replaceable reporter, standard error by default.
 */
#include "platform/loop/EventLoop.h"

#include <cstdio>
#include <exception>

EventLoop::EventLoop()
    : reporter_([](std::string_view what) {
          std::fprintf(stderr, "lumiquill: unhandled exception: %.*s\n", static_cast<int>(what.size()),
                       what.data());
      })
{
}

void EventLoop::SetExceptionReporter(ExceptionReporter reporter)
{
    reporter_ = std::move(reporter);
}

void EventLoop::Dispatch(const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        // The reporter is guarded too: an exception from it would otherwise escape noexcept and
        // terminate the program.
        try {
            if (reporter_) reporter_(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            if (reporter_) reporter_("unknown exception");
        } catch (...) {
        }
    }
}
