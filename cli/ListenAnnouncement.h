#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillpost::cli {

// listen --announce: announces a bound listener through the mDNS daemon and
// tells the user where it was announced, or why not, and later a rename
// forced by a name conflict. Construct once the listener is bound; destroy
// before it is closed (destruction withdraws the announcement). The listener
// goes on either way. device_id is a secure listener's device ID (announced so
// that senders can pin it); empty for a plain one.
class ListenAnnouncement {
public:
    // Receives each line to tell the user (without its newline); problem is
    // true when it says the receiver is not, or not as asked, announced.
    using Notice = std::function<void(const std::string& line, bool problem)>;

    ListenAnnouncement(uint32_t listen_address, uint16_t port, const std::string& name,
                       Notice notice, const std::string& device_id = "");
    ~ListenAnnouncement();
    ListenAnnouncement(const ListenAnnouncement&) = delete;
    ListenAnnouncement& operator=(const ListenAnnouncement&) = delete;

    // Reports a change of the announcement's state since the last call.
    void Poll();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillpost::cli
