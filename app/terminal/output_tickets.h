// The flow-control tickets of a terminal's output, held until the emulator has parsed the
// bytes they came with: the backend keeps reading a shell only while what it posted is being
// got through, so a flood waits at the source instead of piling up in the view.
//
// Every fed chunk is recorded in feeding order, with or without a ticket, so the parsed counts
// the emulator reports line up with the chunks. GUI thread only.
#pragma once

#include "bindings/stream.h"

#include <QtGlobal>

#include <deque>
#include <utility>

namespace tarnwick {

class OutputTickets {
public:
    // A chunk of `bytes` output fed to the emulator; its ticket goes once they are parsed.
    void fed(qsizetype bytes, bindings::StreamTicket ticket = {})
    {
        if (bytes <= 0) {
            ticket.done();
            return;
        }
        m_chunks.push_back({bytes, std::move(ticket)});
    }

    // The emulator has parsed `bytes` more of what was fed.
    void parsed(qsizetype bytes)
    {
        while (bytes > 0 && !m_chunks.empty()) {
            Chunk& front = m_chunks.front();
            const qsizetype taken = std::min(bytes, front.left);
            front.left -= taken;
            bytes -= taken;
            if (front.left == 0)
                m_chunks.pop_front(); // its ticket reports on destruction
        }
    }

    // Reports everything held (the output will never be parsed, or the shell is gone).
    void clear() { m_chunks.clear(); }

    [[nodiscard]] qsizetype held() const
    {
        qsizetype total = 0;
        for (const Chunk& chunk : m_chunks)
            total += chunk.left;
        return total;
    }

private:
    struct Chunk {
        qsizetype left;
        bindings::StreamTicket ticket;
    };
    std::deque<Chunk> m_chunks;
};

} // namespace tarnwick
