// A remote-desktop server's certificate as a host key: algorithm "x509-cert", the certificate
// in PEM as key text, and the SHA-256 fingerprint of its DER form.
#pragma once

#include "protocol_types.h"

#include <optional>
#include <string_view>

namespace tarnwick::core {

inline constexpr std::string_view kCertificateAlgorithm = "x509-cert";

// The first certificate of a PEM text (a server may send its chain); absent when the text
// holds no readable certificate.
std::optional<protocol::HostKeyInfo> certificateHostKey(std::string_view pem);

} // namespace tarnwick::core
