/*
 * Turns a folder's listing into structures that refer to entries by place: the row order by name
 * with its inverse, a hash table from name to place, and a selection with a bit mask. Being bare
 * indexes, they mean something only beside the listing they were made from or one that matches it.
 * The table and the selection do their work in their constructors, and look-ups afterwards only
 * read.
 */
#include "listing_places.h"

#include <QString>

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

NameOrder nameOrder(const std::vector<FileEntry>& listing)
{
    // Names of plain ASCII (most big folders) are lowered byte by byte into one buffer, which
    // orders them as their UTF-16 code units would; any other name makes the whole folder
    // compare as lowered QStrings. What a comparison reads is side by side: where the entry's
    // key is, and the entry.
    struct Key {
        // An offset into the lowered buffer for ASCII names, but an index into the QString vector
        // otherwise, where `size` stays 0 and is not read.
        uint32_t from = 0;
        uint32_t size = 0;
        uint32_t entry = 0;
        bool dir = false;
    };
    std::vector<Key> keys(listing.size());
    const auto sortBy = [&](const auto& compareKeys) {
        const auto less = [&](const Key& a, const Key& b) {
            if (a.dir != b.dir)
                return a.dir;
            const int c = compareKeys(a, b);
            // The place breaks ties, so "A" and "a" keep the server's order although std::sort is
            // not stable.
            return c != 0 ? c < 0 : a.entry < b.entry;
        };
        // A listing that arrives in order costs one linear pass and no sort.
        if (!std::is_sorted(keys.begin(), keys.end(), less))
            std::sort(keys.begin(), keys.end(), less);
    };
    const bool ascii = std::all_of(listing.begin(), listing.end(), [](const FileEntry& e) {
        return std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
    });
    if (ascii) {
        size_t bytes = 0;
        for (const auto& e : listing)
            bytes += e.name.size();
        std::string lowered(bytes, '\0');
        size_t at = 0;
        for (size_t i = 0; i < listing.size(); ++i) {
            const std::string& name = listing[i].name;
            keys[i] = {uint32_t(at), uint32_t(name.size()), uint32_t(i), listing[i].isDir};
            for (const char c : name)
                lowered[at++] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        const std::string_view all = lowered;
        sortBy([&](const Key& a, const Key& b) {
            return all.substr(a.from, a.size).compare(all.substr(b.from, b.size));
        });
    } else {
        std::vector<QString> lowered;
        lowered.reserve(listing.size());
        for (size_t i = 0; i < listing.size(); ++i) {
            keys[i] = {uint32_t(i), 0, uint32_t(i), listing[i].isDir};
            lowered.push_back(QString::fromStdString(listing[i].name).toLower());
        }
        sortBy([&](const Key& a, const Key& b) {
            return QString::compare(lowered[a.from], lowered[b.from], Qt::CaseSensitive);
        });
    }
    NameOrder out;
    out.order.resize(keys.size());
    out.rank.resize(keys.size());
    for (size_t row = 0; row < keys.size(); ++row) {
        // If the sorted entries are 2, 0, 1, `order` is {2, 0, 1} and `rank` is {1, 2, 0}: place 2
        // stands on row 0.
        out.order[row] = keys[row].entry;
        out.rank[keys[row].entry] = uint32_t(row);
    }
    return out;
}

ListingNames::ListingNames(const std::vector<FileEntry>& listing)
{
    // A power of two lets a mask replace the modulo. At most half of the slots fill, so a probe
    // meets an empty one and ends. 100 names ask for 200 slots and get 256; an empty listing gets
    // 16.
    const size_t slotCount = std::bit_ceil(std::max<size_t>(16, listing.size() * 2));
    m_slots.assign(slotCount, Slot {kEmpty, 0});
    m_mask = slotCount - 1;
    for (size_t place = 0; place < listing.size(); ++place) {
        const std::string_view name = listing[place].name;
        const uint64_t hash = hashOf(name);
        // The slot comes from the hash's low bits and the tag from its high ones, so names that
        // share a slot mostly differ in tag and need no string comparison.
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
        // A repeated name adds no slot, so size() counts distinct names.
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
        // The bound covers a listing shorter than the one the table was made from; the name
        // comparison settles equal tags.
        if (slot.tag == tag && slot.place < listing.size() && listing[slot.place].name == name)
            return slot.place;
    }
    return -1;
}

// The mask is rounded up to whole 64-bit words, so 65 places take two. It fills as the places are
// filtered, which is how contains() spots a repeat.
FileSelection::FileSelection(std::vector<uint32_t> places, size_t listingSize)
    : m_bits((listingSize + 63) / 64)
    , m_listingSize(listingSize)
{
    // Kept as given unless a place has to go.
    size_t kept = 0;
    // Compacts in place: with a listing of 4, {3, 9, 3, 1} becomes {3, 1}. `kept` never passes
    // `i`, so no unread place is overwritten.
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
