#pragma once
// A keyring in memory whose answers wait until the test lets them through (Settle), so that a
// test sees what happens while the keyring has not answered yet. It can be locked (every request
// is refused, as after a declined prompt) and made to fail one write.

#include "app/Keyring.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakeKeyring final : public TKeyring {
public:
    std::map<TKeyringKey, std::string> entries;
    bool locked = false;
    int failWrite = 0;           // the n-th write from now fails (1 = the next one); 0: none
    std::vector<std::string> requests;  // "read S U", "write S U P", "delete S U", in order of arrival

    void Read(const TKeyringKey& key, TReadDone done) override
    {
        requests.push_back("read " + key.Server + " " + key.User);
        pending_.push_back([this, key, done] {
            if (locked) return done(TKeyringStatus::Unavailable, std::string());
            const auto found = entries.find(key);
            if (found == entries.end()) return done(TKeyringStatus::NotFound, std::string());
            done(TKeyringStatus::Ok, found->second);
        });
    }
    void Write(const TKeyringKey& key, const std::string& password, TDone done) override
    {
        requests.push_back("write " + key.Server + " " + key.User + " " + password);
        const bool fails = failWrite > 0 && --failWrite == 0;
        pending_.push_back([this, key, password, done, fails] {
            if (locked) return done(TKeyringStatus::Unavailable);
            if (fails) return done(TKeyringStatus::Failed);
            entries[key] = password;
            done(TKeyringStatus::Ok);
        });
    }
    void Delete(const TKeyringKey& key, TDone done) override
    {
        requests.push_back("delete " + key.Server + " " + key.User);
        pending_.push_back([this, key, done] {
            if (locked) return done(TKeyringStatus::Unavailable);
            done(entries.erase(key) > 0 ? TKeyringStatus::Ok : TKeyringStatus::NotFound);
        });
    }

    // Answers every request, also those the answers lead to.
    void Settle()
    {
        while (!pending_.empty()) {
            auto answer = std::move(pending_.front());
            pending_.pop_front();
            answer();
        }
    }
    std::size_t Waiting() const noexcept { return pending_.size(); }

private:
    std::deque<std::function<void()>> pending_;
};

}  // namespace testsupport
