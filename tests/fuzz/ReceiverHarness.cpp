#include "tests/fuzz/ReceiverHarness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/FileRecord.h"
#include "engine/socket_thread.h"
#include "platform/PeerAddress.h"
#include "platform/TcpSocket.h"

namespace receiverfuzz {

namespace {

namespace fs = std::filesystem;

struct Harness {
    std::string parent;
    std::string download;
    bool ready = false;

    Harness() {
        std::string pattern = (fs::temp_directory_path() / "quillpost-fuzz-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            return;
        parent = buf.data();
        download = parent + "/download";
        std::error_code ec;
        fs::create_directory(download, ec);
        ready = !ec;
    }
    ~Harness() {
        std::error_code ec;
        if (!parent.empty())
            fs::remove_all(parent, ec);
    }
};

Harness& Instance() {
    static Harness harness;
    return harness;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsRefused(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of("/\\:") != std::string::npos;
}

std::string Check(const vell::socket_thread& w, const uint8_t* stream, std::size_t length,
                  bool reset, const std::string& download, const std::string& parent) {
    using namespace vell;
    const bool failed = w.failed.load() != 0;
    const int32_t code = w.completion_code.load();
    const int32_t state = w.state.load();
    const std::string outcome = std::string(failed ? "failed " : "ok ") + CompletionCodeName(code) +
                                " at " + ThreadStateName(state);

    const std::vector<std::string> outside = Entries(parent);
    if (outside.size() != 1 || outside[0] != "download")
        return "something appeared beside the download folder (" + outcome + ")";
    const std::vector<std::string> inside = Entries(download);
    if (failed) {
        if (!inside.empty())
            return "a failed transfer left " + inside[0] + " (" + outcome + ")";
        if (w.stored_path()[0] != '\0')
            return "a failed transfer names a stored file";
    }

    if (length < FileRecord::kWireSize) {
        if (!failed || code != RECEIVE_FAILED || state != GETTING_FILE_RECORD)
            return "a cut record gave " + outcome;
        return {};
    }
    // A size the folder cannot take is refused before any file exists.
    if (failed && code == PERMISSION_DENIED && state == VERIFYING_PERMISSIONS &&
        w.system_error.load() == ENOSPC)
        return {};
    // The last four bytes of the name field carry a size's high 32 bits.
    const bool high = (stream[256] | stream[257] | stream[258] | stream[259]) != 0;
    if (high && failed && code == INCOMPLETE && state == COMPLETED)
        return {};
    const char* raw = reinterpret_cast<const char*>(stream) + 4;
    const std::string name(raw, strnlen(raw, FileRecord::kNameSize - 1));
    const uint32_t size =
        static_cast<uint32_t>(stream[260]) | (static_cast<uint32_t>(stream[261]) << 8) |
        (static_cast<uint32_t>(stream[262]) << 16) | (static_cast<uint32_t>(stream[263]) << 24);
    const std::size_t data_length = length - FileRecord::kWireSize;
    if (reset) {
        // How far the receiver got before the reset is the network's choice;
        // that it cannot succeed is not.
        return failed ? std::string() : "a reset stream was stored (" + outcome + ")";
    }
    if (IsRefused(name)) {
        if (!failed || code != PERMISSION_DENIED || state != VERIFYING_PERMISSIONS)
            return "a refused name gave " + outcome;
        return {};
    }
    if (static_cast<uint32_t>(data_length) != size) {
        if (!failed || code != INCOMPLETE || state != COMPLETED)
            return "a size mismatch gave " + outcome;
        return {};
    }
    if (failed)
        return "a well-formed stream failed: " + outcome;
    if (inside.size() != 1 || inside[0] != name)
        return "the stored file is not under the announced name";
    if (std::string(w.stored_path()) != download + "/" + name)
        return "stored_path does not name the stored file";
    if (ReadAll(download + "/" + name) !=
        std::string(reinterpret_cast<const char*>(stream) + FileRecord::kWireSize, data_length))
        return "the stored content differs from the data sent";
    return {};
}

} // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
    Harness& h = Instance();
    if (!h.ready)
        return "harness set-up failed";
    const bool reset = size > 0 && (data[0] & 1) != 0;
    const uint8_t* stream = size > 0 ? data + 1 : data;
    const std::size_t length = size > 0 ? size - 1 : 0;

    // A connected pair of sockets, with no listener whose queue and timing
    // could hand the receiver another run's connection.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::string("socketpair failed: ") + std::strerror(errno);
    const int client = pair[0];
    if (reset) {
        // A byte left unread on our side makes our close a reset for the
        // receiver: its next receive fails instead of seeing the end.
        ::send(pair[1], "r", 1, MSG_NOSIGNAL);
    }
    std::unique_ptr<TcpSocket> socket = TcpSocket::Adopt(pair[1]);
    if (!socket) {
        ::close(client);
        return "out of memory";
    }
    PeerAddress peer;
    peer.Set(0x7F000001, 1);
    auto w = std::make_unique<vell::socket_thread>();
    // The whole stream is sent and closed at once, so no wait runs into the
    // time-out; it only has to be far longer than a stall of a loaded host
    // between the start and the first send.
    w->timeout_ms = 10000;
    w->start_receiver(h.download.c_str(), std::move(socket), peer, 1024);

    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(client, stream + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the receiver refused and reset: allowed at any point
        sent += static_cast<std::size_t>(n);
    }
    ::close(client);

    std::string problem;
    if (!w->wait_finished(15.0)) {
        problem = "the worker did not end";
    } else {
        problem = Check(*w, stream, length, reset, h.download, h.parent);
    }
    w.reset();
    std::error_code ec;
    for (const std::string& e : Entries(h.download))
        fs::remove(h.download + "/" + e, ec);
    return problem;
}

} // namespace receiverfuzz
