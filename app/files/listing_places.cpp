#include "listing_places.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace tarnwick {

using protocol::FileEntry;

namespace {

uint64_t hashOf(std::string_view name)
{
    return std::hash<std::string_view> {}(name);
}

} // namespace

ListingNames::ListingNames(const std::vector<FileEntry>& listing)
{
    const size_t slots = std::bit_ceil(std::max<size_t>(16, listing.size() * 2));
    m_slots.assign(slots, Slot {kEmpty, 0});
    m_mask = slots - 1;
    for (size_t place = 0; place < listing.size(); ++place) {
        const std::string_view name = listing[place].name;
        const uint64_t hash = hashOf(name);
        const auto tag = uint32_t(hash >> 32);
        size_t at = size_t(hash) & m_mask;
        bool known = false;
        while (m_slots[at].place != kEmpty) {
            const Slot& slot = m_slots[at];
            if (slot.tag == tag && listing[slot.place].name == name) {
                known = true;
                break;
            }
            at = (at + 1) & m_mask;
        }
        if (!known) {
            m_slots[at] = {uint32_t(place), tag};
            ++m_size;
        }
    }
}

int64_t ListingNames::find(const std::vector<FileEntry>& listing, std::string_view name) const
{
    const uint64_t hash = hashOf(name);
    const auto tag = uint32_t(hash >> 32);
    for (size_t at = size_t(hash) & m_mask; m_slots[at].place != kEmpty; at = (at + 1) & m_mask) {
        const Slot& slot = m_slots[at];
        if (slot.tag == tag && slot.place < listing.size() && listing[slot.place].name == name)
            return slot.place;
    }
    return -1;
}

FileSelection::FileSelection(std::vector<uint32_t> places, size_t listingSize)
    : m_bits((listingSize + 63) / 64)
    , m_listingSize(listingSize)
{
    // Kept as given unless a place has to go.
    size_t kept = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        const uint32_t place = places[i];
        if (place >= listingSize || contains(place))
            continue;
        m_bits[place / 64] |= uint64_t(1) << (place % 64);
        places[kept++] = place;
    }
    places.resize(kept);
    m_places = std::move(places);
}

} // namespace tarnwick
