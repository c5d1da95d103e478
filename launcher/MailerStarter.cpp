#include "launcher/MailerStarter.h"

#include "store/ConfigRecord.h"

#include <utility>

// What the worker and the calls it posts share: whether the starter still exists. Read and
// written on the loop's thread only.
struct TMailerStarter::Shared {
    bool alive = true;
};

namespace {

// The desktop as the control sees it, with the handler already found.
class FoundHandler final : public DesktopCalls {
public:
    FoundHandler(DesktopCalls& desktop, const Result<TMailtoHandler>& handler) : desktop_(desktop), handler_(handler) {}
    Status StartProgram(const std::string& program, const std::vector<std::string>& arguments) override
    {
        return desktop_.StartProgram(program, arguments);
    }
    Status OpenWithDesktop(const std::string& target) override { return desktop_.OpenWithDesktop(target); }
    Result<TMailtoHandler> MailtoHandler() override { return handler_; }

private:
    DesktopCalls& desktop_;
    const Result<TMailtoHandler>& handler_;
};

}  // namespace

TMailerStarter::TMailerStarter(EventLoop& loop, TKorvaneMailControl& control)
    : loop_(loop), control_(control), shared_(std::make_shared<Shared>())
{
}

TMailerStarter::~TMailerStarter()
{
    shared_->alive = false;
    if (worker_.joinable()) worker_.join();
}

void TMailerStarter::Start(const TConfigRecord& config)
{
    if (config.MailerMode != 0) {
        StartMailer(control_, config);
        return;
    }
    if (waiting_++ > 0) return;  // the lookup under way serves this start too
    if (worker_.joinable()) worker_.join();  // the last one has posted its answer already
    worker_ = std::thread([this, shared = shared_, &desktop = control_.Desktop()] {
        auto handler = std::make_shared<Result<TMailtoHandler>>(desktop.MailtoHandler());
        loop_.Post([this, shared, handler] {
            if (shared->alive) Launch(*handler);
        });
    });
}

void TMailerStarter::Launch(const Result<TMailtoHandler>& handler)
{
    FoundHandler desktop(control_.Desktop(), handler);
    TKorvaneMailControl once(desktop);
    once.SystemDrive = control_.SystemDrive;
    once.ProgramFilesDir = control_.ProgramFilesDir;
    once.OnLaunchFailure = [this](TKorvaneMailControl*, const std::string& message) {
        if (control_.OnLaunchFailure) control_.OnLaunchFailure(&control_, message);
    };
    const int starts = std::exchange(waiting_, 0);
    for (int start = 0; start < starts; ++start) once.ExecuteDefaultMailer();
}
