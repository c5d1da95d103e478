#pragma once
// Desktop notifications through the freedesktop notification service (the session bus name
// org.freedesktop.Notifications). One notification at a time: a new one replaces the previous
// one instead of piling up. Clicking it (its "default" action) raises OnActivated, which the
// program uses to bring the character back.
//
// Nothing here waits for the service: calls are asynchronous, so a slow or missing service never
// freezes the window. Signals are taken only from the connection that owns the service's name,
// and only for the notification we sent. Runs on the Qt event loop of the thread that made it.
//
// Making one calls nothing on the service (D-Bus may start a notification daemon for a call):
// the service is first asked, for its capabilities, by the first Notify.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DesktopNotifier {
public:
    // `sessionBusAddress`: nothing for the process's session bus (DBUS_SESSION_BUS_ADDRESS), or a
    // bus address (tests).
    explicit DesktopNotifier(std::optional<std::string> sessionBusAddress = std::nullopt);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Whether there is a session bus to send to (the service itself may still be missing: that
    // shows as OnFailed).
    bool Connected() const;

    // Shows a notification with the texts (code page 932), replacing the one shown before;
    // `Utf8Lines` (UTF-8, e.g. the new mails' senders and subjects) follow the body, one a line.
    // Every text is shown as plain text, never read as markup.
    void Notify(const std::string& Summary, const std::string& Body, const std::vector<std::string>& Utf8Lines = {});
    // Takes the notification down (the user has seen the mail another way). Nothing when none
    // is shown.
    void Close();
    // The service's id of the notification on screen; 0 when none is known.
    std::uint32_t CurrentId() const;

    // The user clicked the notification.
    std::function<void(DesktopNotifier* Sender)> OnActivated;
    // The service refused or is missing; `Message` is UTF-8, for the event log.
    std::function<void(DesktopNotifier* Sender, const std::string& Message)> OnFailed;

    class Receiver;

private:
    friend class Receiver;
    void Delivered(std::uint32_t id);
    void ActionInvoked(std::uint32_t id, const std::string& action);
    void Closed(std::uint32_t id);
    void AskCapabilities();
    void Send(const std::string& Summary, const std::string& Body, const std::vector<std::string>& Utf8Lines);
    // Sends what waits (texts or a Close) once no call is under way.
    void SendWaiting();

    struct Texts {
        std::string summary;
        std::string body;
        std::vector<std::string> lines;
    };

    std::unique_ptr<Receiver> receiver_;
    std::uint32_t current_ = 0;
    // A Notify call waits for its answer (the id the next one replaces), and the first asks and
    // waits for the service's capabilities (whether the body is read as markup); what comes meanwhile is
    // queued, newest only, or a Close is remembered.
    bool inFlight_ = false;
    bool askingCapabilities_ = false;
    bool capabilitiesKnown_ = false;
    std::optional<Texts> queued_;
    bool closeWanted_ = false;
};
