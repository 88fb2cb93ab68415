// The agent files the service hands out: the installer and the agent, filled with this service's
// public address, the agent's version and the agent's SHA-256, and a manifest of both files'
// digests signed with Ed25519. They are served under /agent/<H>/, H being the installer's
// SHA-256, so an address alone lets anyone check the installer it names. The signing key's public
// half is published too (GET /agent/signing-key): a program that carries no key of its own
// trusts the one it first sees at an address and refuses another one until its user accepts it.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

namespace tarnwick::service {

class AgentRelease {
public:
    static constexpr const char* kVersion = "1.0.0";

    // `seed`: the 32-byte seed of the signing key. Fills the installer for `publicUrl` (an
    // address without quotes, blanks or shell characters; std::invalid_argument otherwise).
    // Until then nothing is served. Call before the service listens.
    void prepare(const std::string& publicUrl, const std::string& seed);

    [[nodiscard]] const std::string& installScript() const { return m_install; }
    [[nodiscard]] const std::string& agentScript() const { return m_agent; }
    [[nodiscard]] std::string manifest() const;
    // The installer's SHA-256 (hex): the release folder's name.
    [[nodiscard]] const std::string& hash() const { return m_hash; }
    // "<public url>/agent/<H>/install.sh"
    [[nodiscard]] std::string installUrl() const;
    // The signing key's public half, base64.
    [[nodiscard]] std::string publicKey() const;

    // The text the manifest's signature covers.
    [[nodiscard]] static std::string signedText(
        const std::string& version, const std::string& installHash, const std::string& agentHash);

    // GET /agent/<H>/{install.sh,tarnwick-agent.sh,manifest.json} and GET /agent/signing-key
    // ({"public_key"}); public.
    void install(httplib::Server& server) const;

    // Test mode: serves `name` with one byte changed (the manifest: its signature), as a
    // tampered service would; reset() serves the files as made again.
    void tamper(const std::string& name);
    // Test mode: signs the manifest with a new random key, as a service whose key was replaced,
    // until reset().
    void rekey();
    void reset();

private:
    std::string m_publicUrl;
    std::string m_install;
    std::string m_agent;
    std::string m_hash;
    std::string m_agentHash;
    std::string m_seed;
    mutable std::mutex m_mutex; // Guards what is served after a test changed it.
    std::string m_manifest;
    std::string m_publicKey;
    std::string m_tampered; // The name served changed, or "".

    // The manifest and public key for the signing key of `seed`, under m_mutex.
    void sign(const std::string& seed);
};

// The embedded sources (agent_files.cpp, made at build time from service/agent/).
extern const char* const kAgentInstallSource;
extern const char* const kAgentScriptSource;

} // namespace tarnwick::service
