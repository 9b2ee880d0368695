#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "secure/DeviceId.h"
#include "secure/TlsContext.h"
#include "secure/TlsHook.h"

namespace quillpost::cli {

// The hook for send --secure and listen --secure, from this user's identity
// (made on first use) and trust list in the configuration folder. nullptr
// with the reason printed on standard error; nothing then runs, since a
// secure transfer never falls back to a plain one. pin: the device a sender
// means to reach (empty: any trusted device).
std::unique_ptr<secure::TlsHook> MakeSecureHook(secure::TlsContext::Role role,
                                                const secure::DeviceId& pin);

// This device's ID, for the listener's notice; "" when there is none.
std::string OwnDeviceId();

// quillpost-cli id: prints this device's ID.
int RunId();
// quillpost-cli trust add|list|remove. Exit statuses as for every command:
// a malformed ID or name is a usage error.
int RunTrustAdd(const std::string& id_text, const std::string& name);
int RunTrustList(bool json, int* output_error);
int RunTrustRemove(const std::string& id_or_name);

} // namespace quillpost::cli
