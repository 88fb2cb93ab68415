// Feeds arbitrary bytes to the readers of what the sync service hands back: a vault envelope
// (JSON), an encrypted item's data, and a recovery code as typed. The first byte picks the
// reader. No key is ever stretched, so a run stays fast whatever the envelope asks for.
#include "sync/vault_crypto.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tarnwick::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        const auto json = nlohmann::json::parse(input, nullptr, false);
        if (const auto envelope = VaultCrypto::readEnvelope(json))
            (void)envelope->verifier.size();
        break;
    }
    case 1: {
        static const DataKey key {1, Key32 {1, 2, 3}};
        (void)VaultCrypto::openItem(
            key, "00000000-0000-4000-8000-000000000000", "server.x", "server", 1, 1, input);
        break;
    }
    case 2:
        (void)VaultCrypto::unbase64(input);
        break;
    default:
        (void)VaultCrypto::recoveryBytes(input);
        break;
    }
    return 0;
}
