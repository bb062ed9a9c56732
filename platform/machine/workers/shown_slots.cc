// The slots the search may take, found by the hash of their paths in a small
// table: the search looks in one or two places for its directory, not at
// every slot, and a worker that shows or hides a slot changes a place or a
// few.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/machine/names/prefetch.h"
#include "platform/machine/workers/ahead_plan.h"

namespace {

constexpr std::size_t table_mask = shown_table_places - 1;

/// A slot's hash as the table keeps it: 0 marks a slot not shown.
std::size_t table_hash(std::size_t path_hash) {
    return path_hash == 0 ? 1 : path_hash;
}

std::size_t home_of(std::size_t hash) {
    return hash & table_mask;
}

std::size_t index_of(const Pool& p, const AheadSlot& slot) {
    return static_cast<std::size_t>(&slot - p.ahead);
}

}  // namespace

void hide(Pool& p, AheadSlot& slot) {
    const std::size_t i = index_of(p, slot);
    if (p.shown_hash[i] == 0) return;
    std::size_t hole = home_of(p.shown_hash[i]);
    while (p.shown_places[hole] != i + 1) hole = (hole + 1) & table_mask;
    p.shown_hash[i] = 0;
    // Each later slot of the run moves into the hole unless its own place
    // lies after the hole (cyclically, up to where it stands): a look-up
    // from a slot's own place then still meets it before an empty place.
    for (std::size_t at = (hole + 1) & table_mask; p.shown_places[at] != 0;
         at = (at + 1) & table_mask) {
        const std::size_t home = home_of(p.shown_hash[p.shown_places[at] - 1]);
        const bool stays = hole < at ? hole < home && home <= at : hole < home || home <= at;
        if (stays) continue;
        p.shown_places[hole] = p.shown_places[at];
        hole = at;
    }
    p.shown_places[hole] = 0;
}

void show(Pool& p, AheadSlot& slot, std::size_t path_hash) {
    hide(p, slot);
    const std::size_t i = index_of(p, slot);
    const std::size_t hash = table_hash(path_hash);
    std::size_t at = home_of(hash);
    while (p.shown_places[at] != 0) at = (at + 1) & table_mask;
    p.shown_places[at] = static_cast<std::uint16_t>(i + 1);
    p.shown_hash[i] = hash;
}

AheadSlot* shown_slot(Pool& p, std::size_t path_hash, std::string_view path) {
    const std::size_t hash = table_hash(path_hash);
    for (std::size_t at = home_of(hash); p.shown_places[at] != 0; at = (at + 1) & table_mask) {
        const std::size_t i = p.shown_places[at] - 1;
        if (p.shown_hash[i] != hash) continue;
        AheadSlot& slot = p.ahead[i];
        const Seen seen = slot.seen.load(std::memory_order_relaxed);
        if ((seen == Seen::working || seen == Seen::ready) && slot.path == path) return &slot;
    }
    return nullptr;
}

void prefetch_shown(Pool& p, std::size_t path_hash) {
    const std::size_t hash = table_hash(path_hash);
    for (std::size_t at = home_of(hash); p.shown_places[at] != 0; at = (at + 1) & table_mask) {
        const std::size_t i = p.shown_places[at] - 1;
        if (p.shown_hash[i] != hash) continue;
        const AheadSlot& slot = p.ahead[i];
        // Read, its records are final until the search takes them.
        if (slot.seen.load(std::memory_order_relaxed) != Seen::ready) return;
        prefetch(slot.path.data());
        prefetch(&slot.fd);
        const char* names = reinterpret_cast<const char*>(&slot.names);
        for (std::size_t line = 0; line < sizeof slot.names; line += 64) {
            __builtin_prefetch(names + line, 1);
        }
        return;
    }
}
