#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a receiver puts into DNS-SD and how a browser reads it back. Nothing
// here talks to a daemon; the texts are plain bytes (instance names are UTF-8).
namespace quillpost::discovery {

// The service type every receiver registers.
inline constexpr const char* kServiceType = "_quillpost._tcp";
// An instance name is one DNS label: at most 63 bytes.
inline constexpr std::size_t kMaxInstanceNameBytes = 63;

// The TXT strings of our record, in order: the record's own version and the
// wire protocol (one connection per file, the 264-byte record first), and for
// a receiver that takes secure transfers only, its device ID (device_id not
// empty), so that a sender can pin the device it meant to reach. Nothing else
// is ever announced: no paths, file or user names, versions.
std::vector<std::string> BuildTxt(std::string_view device_id = {});

// What a browser learns from a peer's TXT strings. Parsing never fails: odd
// strings (no '=', empty keys, duplicates after the first, values that are not
// small numbers) are ignored; compatible says whether the peer speaks our wire
// protocol, which a peer without a proto key is taken to do (an older record).
// device_id is the first id value as it came (unchecked network text, at most
// kMaxDeviceIdText bytes: a longer one is kept empty and flagged), empty when
// the peer announced none.
inline constexpr std::size_t kMaxDeviceIdText = 128;
struct TxtInfo {
    int txtvers = 0;
    int proto = 0;
    bool compatible = false;
    bool has_device_id = false;
    std::string device_id;
};
TxtInfo ParseTxt(const std::vector<std::string>& strings);

// text cut to at most max_bytes without splitting a UTF-8 sequence; a cut
// never leaves a trailing blank either.
std::string CutUtf8(std::string_view text, std::size_t max_bytes);

// "Quillpost on <short host name>", cut to one label; the short name is the
// host name up to its first dot.
std::string DefaultInstanceName(std::string_view host_name);
// The instance name to announce: the user's text when it is not empty, the
// default otherwise, cut to one label.
std::string InstanceName(std::string_view requested, std::string_view host_name);
// The host part of a default-form name ("qpr-a" for "Quillpost on qpr-a" or
// "Quillpost on qpr-a #2"), empty when the name has another form.
std::string DefaultNameHost(std::string_view instance_name);

} // namespace quillpost::discovery
