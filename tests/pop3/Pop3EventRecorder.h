#pragma once
// Every event of a TKorvanePOP3 as one line of text ("OnUidlSuccess MailCount=2"), the listings
// and mails it handed over, and the steering events passed on to the test, which chooses the next
// step there (or calls Disconnect).

#include "pop3/KorvanePOP3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Events = std::vector<std::string>;

class Pop3EventRecorder {
public:
    // Called from the events that end a step, with the line just recorded for it.
    using Steering = std::function<void(std::string_view event, TKorvanePOP3HandleMode& mode, std::int32_t& index)>;

    // Checked: expect each event from the sender the component documents (itself or its socket),
    // and the component's own texts with its own failure and error codes.
    enum class Senders { Unchecked, Checked };

    Pop3EventRecorder(TKorvanePOP3& pop, Steering steer, Senders senders = Senders::Unchecked)
        : pop_(pop), steer_(std::move(steer)), checkSenders_(senders == Senders::Checked)
    {
        pop.OnConnect = [this](TKorvaneClientSocketAPC* sender, TPOPConnectionInfo) {
            ExpectFrom(sender, &pop_.Socket());
            events.push_back("OnConnect");
        };
        pop.OnDisConnect = [this](TKorvaneClientSocketAPC* sender) {
            ExpectFrom(sender, &pop_.Socket());
            events.push_back("OnDisConnect");
        };
        pop.OnConnectionFailed = [this](TKorvanePOP3* sender, int code, const std::string& message) {
            ExpectFrom(sender, &pop_);
            if (checkSenders_) {
                EXPECT_EQ(message, TKorvanePOP3::ConnectionFailedText(code));
            }
            events.push_back("OnConnectionFailed ErrorCode=" + std::to_string(code));
        };
        pop.OnFailLookup = [this](void* sender, int code, const std::string&, std::uint32_t) {
            ExpectFrom(sender, &pop_.Socket());
            events.push_back("OnFailLookup ErrorCode=" + std::to_string(code));
        };
        pop.OnError = [this](void* sender, int code, const std::string& message, std::uint32_t) {
            // The component's own errors are below 4000; the socket's come through unchanged.
            if (code < 4000) {
                ExpectFrom(sender, &pop_);
                if (checkSenders_) {
                    EXPECT_EQ(message, TKorvanePOP3::ErrorText(code));
                }
            } else {
                ExpectFrom(sender, &pop_.Socket());
            }
            events.push_back("OnError ErrorCode=" + std::to_string(code));
        };
        pop.OnSocketError = [this](void* sender, int code, const std::string&, std::uint32_t) {
            ExpectFrom(sender, &pop_.Socket());
            events.push_back("OnSocketError ErrorCode=" + std::to_string(code));
        };
        pop.OnAuthenticationFailed = [this](TKorvanePOP3*) { events.push_back("OnAuthenticationFailed"); };
        pop.OnLoginSuccess = [this](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            Steer("OnLoginSuccess", mode, index);
        };
        auto listing = [this](const char* name) {
            return [this, name](TKorvanePOP3*, std::int32_t count, const std::string& list, TKorvanePOP3HandleMode& mode,
                                std::int32_t& index) {
                lists.push_back(list);
                Steer(std::string(name) + " MailCount=" + std::to_string(count), mode, index);
            };
        };
        pop.OnListSuccess = listing("OnListSuccess");
        pop.OnUidlSuccess = listing("OnUidlSuccess");
        pop.OnGetMail = [this](TKorvanePOP3*, const TKorvaneMail& mail, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            mails.push_back(mail);
            Steer("OnGetMail", mode, index);
        };
        pop.OnDeleteMailSuccess = [this](TKorvanePOP3*, std::int32_t deleted, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            Steer("OnDeleteMailSuccess DeletedIndex=" + std::to_string(deleted), mode, index);
        };
        pop.OnTop = [this](TKorvanePOP3*, std::int32_t top, bool refused, const std::string& header, TKorvanePOP3HandleMode& mode,
                           std::int32_t& index) {
            headers.push_back(header);
            Steer("OnTop Index=" + std::to_string(top) + (refused ? " Refused" : ""), mode, index);
        };
    }

    Pop3EventRecorder(const Pop3EventRecorder&) = delete;
    Pop3EventRecorder& operator=(const Pop3EventRecorder&) = delete;

    // Forgets what was recorded, as before a new session.
    void Clear()
    {
        events.clear();
        lists.clear();
        mails.clear();
        headers.clear();
    }

    Events events;
    std::vector<std::string> lists;  // the LIST and UIDL answers, whole
    std::vector<TKorvaneMail> mails;
    std::vector<std::string> headers;  // what each OnTop handed over

private:
    void ExpectFrom(const void* sender, const void* expected)
    {
        if (checkSenders_) {
            EXPECT_EQ(sender, expected);
        }
    }

    // The steering may Disconnect, which records more lines at once: it gets its own copy.
    void Steer(const std::string& event, TKorvanePOP3HandleMode& mode, std::int32_t& index)
    {
        events.push_back(event);
        if (steer_) steer_(event, mode, index);
    }

    TKorvanePOP3& pop_;
    Steering steer_;
    bool checkSenders_;
};
