#pragma once
// The line client of LineClient.h with TLS from the program's own engine (platform/network's
// TlsClient, so the certificate is verified as the program verifies it): call StartTls() at once
// for implicit TLS, or after the server agreed to STARTTLS / STLS. Needs lumiquill_platform_network.

#include "platform/network/TlsClient.h"
#include "tests/support/dovecot/LineClient.h"

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

class TlsLineClient : public LineClient {
public:
    using LineClient::LineClient;

    // Handshake, certificate and host check (`host` as the name or address the certificate must
    // match, `caFile` the CAs trusted). Bytes received before it are discarded. False when no
    // verified session came about; FailureText() says why.
    bool StartTls(const std::string& host, const std::string& caFile) {
        DropBuffered();
        fcntl(Fd(), F_SETFL, fcntl(Fd(), F_GETFL) | O_NONBLOCK);
        auto created = TlsClient::Create(Fd(), TlsOptions{host, caFile, 0, {}});
        if (!created.ok()) {
            failure_ = created.error().message;
            return false;
        }
        tls_ = std::move(created.value());
        if (Drive([&] { return tls_->Handshake(); }) != TlsStep::Done) {
            failure_ = tls_->FailureText().empty() ? "time-out" : tls_->FailureText();
            tls_.reset();
            return false;
        }
        return true;
    }
    bool Secure() const { return tls_ != nullptr; }
    const std::string& FailureText() const { return failure_; }

protected:
    long Receive(char* buffer, std::size_t size) override {
        if (!tls_) return LineClient::Receive(buffer, size);
        TlsIo io{};
        if (Drive([&] { return (io = tls_->Read(buffer, size)).step; }) != TlsStep::Done) return -1;
        return io.bytes;
    }
    void Send(const std::string& bytes) override {
        if (!tls_) return LineClient::Send(bytes);
        for (std::size_t done = 0; done < bytes.size();) {
            TlsIo io{};
            if (Drive([&] { return (io = tls_->Write(bytes.data() + done, bytes.size() - done)).step; }) != TlsStep::Done) {
                return;
            }
            done += static_cast<std::size_t>(io.bytes);
        }
    }

private:
    // Repeats `step` while it asks to wait, waiting at most 5 s in all; Failed after that.
    template <typename Step>
    TlsStep Drive(Step step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const TlsStep result = step();
            if (result == TlsStep::Done || result == TlsStep::Failed) return result;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return TlsStep::Failed;
            pollfd watch{Fd(), static_cast<short>(result == TlsStep::WantRead ? POLLIN : POLLOUT), 0};
            poll(&watch, 1, static_cast<int>(left));
        }
    }

    std::unique_ptr<TlsClient> tls_;
    std::string failure_;
};

}  // namespace testsupport
