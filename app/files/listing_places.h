// What the files views share about a folder's listing without copying its names: the order its
// entries are shown in by name, where each name stands in it, and which of its places are
// selected. All are made whole and never changed, so they are kept by pointer and a new address
// tells a change. A place is an entry's index in the listing as the server sent it.
#pragma once

#include "protocol_types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

// A listing in the files' one order by name: folders first, then by lower-case name, names that
// compare equal in the server's order. `order` holds the places row by row; `rank` is the row of
// each place (its inverse).
struct NameOrder {
    std::vector<uint32_t> order;
    std::vector<uint32_t> rank;
};
[[nodiscard]] NameOrder nameOrder(const std::vector<protocol::FileEntry>& listing);

// The place of each name of a listing, in an open-addressing table: a place and a part of the
// name's hash per slot, at least twice as many slots as names, probed linearly. It holds no
// names: a look-up compares against the listing it is given, so it serves every listing with the
// same names at the same places. A name listed twice is found at its first place.
class ListingNames {
public:
    explicit ListingNames(const std::vector<protocol::FileEntry>& listing);

    // The place of `name` in `listing` (one with the names this was made from), or -1.
    [[nodiscard]] int64_t find(
        const std::vector<protocol::FileEntry>& listing, std::string_view name) const;
    [[nodiscard]] size_t size() const { return m_size; }

private:
    struct Slot {
        uint32_t place;
        uint32_t tag; // The hash's upper half.
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_size = 0;
};

// A selection as places in one listing: in the order they were selected, and as a mask over the
// listing's places for look-ups. Places outside the listing and repeated ones are left out.
class FileSelection {
public:
    FileSelection() = default;
    FileSelection(std::vector<uint32_t> places, size_t listingSize);

    [[nodiscard]] const std::vector<uint32_t>& places() const { return m_places; }
    [[nodiscard]] size_t size() const { return m_places.size(); }
    [[nodiscard]] bool empty() const { return m_places.empty(); }
    [[nodiscard]] bool contains(size_t place) const
    {
        return place < m_listingSize && (m_bits[place / 64] >> (place % 64) & 1) != 0;
    }

private:
    std::vector<uint32_t> m_places;
    std::vector<uint64_t> m_bits;
    size_t m_listingSize = 0;
};

} // namespace tarnwick
