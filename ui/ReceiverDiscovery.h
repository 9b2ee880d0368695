#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

class CDialog;
class CSystemMenu;

namespace quillpost::discovery {
class AvahiAnnouncer;
class AvahiSession;
class DeviceDirectory;
class ServiceBrowser;
} // namespace quillpost::discovery

// The window's two discovery entries: "Find Receivers..." and the checkable
// "Announce This Receiver". The announcement follows the listener: made once
// a listener is bound (on the interface of its address), withdrawn before it
// is closed. Nothing talks to the mDNS daemon until the user asks for one of
// the two. Built without discovery, it adds no entries and handles nothing.
// Owned by the window; user-interface thread only.
class ReceiverDiscovery : public QObject {
    Q_OBJECT
public:
    using BrowserFactory = std::function<std::unique_ptr<quillpost::discovery::ServiceBrowser>()>;

    explicit ReceiverDiscovery(CDialog* window);
    ~ReceiverDiscovery() override;

    // Appends a separator and the two entries to the window menu.
    void AddMenuEntries(CSystemMenu* menu);
    // Handles a window-menu command; true when it was one of ours. Find
    // Receivers fills *address and *port (and returns *found true) when the
    // user picked one.
    bool OnCommand(uint32_t command, bool* found, uint32_t* address, uint16_t* port);
    // Call with 0 before the listener is deleted, and with its port after a
    // new one is bound (listen address in host order); device_id is a secure
    // listener's device ID, announced beside it, empty for a plain one.
    void ListenerChanged(uint32_t listen_address, uint16_t bound_port,
                         const std::string& device_id = "");

    bool announce_wanted() const { return wanted_; }
    // The device ID announced with the listener; empty for a plain one.
    const std::string& device_id() const { return device_id_; }
    // Tests: the browser Find Receivers uses instead of the daemon's.
    void SetBrowserFactory(BrowserFactory factory) { factory_ = std::move(factory); }
    // The trusted devices Find Receivers marks its entries against, read
    // each time it opens (none without it).
    using DirectoryFactory =
        std::function<std::unique_ptr<quillpost::discovery::DeviceDirectory>()>;
    void SetDirectoryFactory(DirectoryFactory factory) { directories_ = std::move(factory); }
    // The device ID that the receiver last picked in Find Receivers announced;
    // empty for a plain one.
    const std::string& found_device_id() const { return found_device_id_; }

private:
    // The user's wish, shown by the entry's check mark: on while the
    // receiver is announced, or is to be once listening starts or a daemon
    // runs; off once the announcement was refused.
    void SetWanted(bool wanted);
    void Announce();
    void Withdraw();
    void WatchAnnouncement();
    quillpost::discovery::AvahiSession& Session();

    CDialog* window_;
    CSystemMenu* menu_ = nullptr;
    BrowserFactory factory_;
    DirectoryFactory directories_;
    std::string found_device_id_;
    std::unique_ptr<quillpost::discovery::AvahiSession> session_;
    std::unique_ptr<quillpost::discovery::AvahiAnnouncer> announcer_;
    bool wanted_ = false;
    uint32_t listen_address_ = 0;
    uint16_t port_ = 0;
    std::string device_id_;
    QTimer watch_;
    uint64_t told_generation_ = UINT64_MAX;
    bool told_no_daemon_ = false;
};
