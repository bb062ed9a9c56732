// The table in which the search finds the slot read for its directory by the
// hash of the directory's path.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/workers/ahead_plan.h"

namespace {

/// A pool of the test's own whose first count slots are ready for the paths
/// "/s0", "/s1", ...
std::unique_ptr<Pool> pool_with_slots(std::size_t count) {
    auto p = std::make_unique<Pool>();
    for (std::size_t i = 0; i < count; ++i) {
        p->ahead[i].path = "/s" + std::to_string(i);
        p->ahead[i].seen.store(Seen::ready);
    }
    return p;
}

/// Whether slot i is found by hash, and only as itself.
bool found(Pool& p, std::size_t i, std::size_t hash) REQUIRES(handover_lock) {
    return shown_slot(p, hash, p.ahead[i].path) == &p.ahead[i];
}

TEST(ShownSlots, EachShownSlotIsFoundWhateverWasHiddenBeforeIt) {
    // Few homes, one of them at the end of the table, so that runs of
    // places collide, merge and wrap; hash 0 stands for a slot not shown.
    const std::size_t homes[] = {0, 1, 5, shown_table_places - 2, shown_table_places - 1};
    const std::size_t count = max_ahead;
    auto p = pool_with_slots(count);
    HandoverHold hold(handover_lock);
    std::vector<std::size_t> hash(count);
    for (std::size_t i = 0; i < count; ++i) {
        hash[i] = homes[i % 5] + shown_table_places * (i / 5);
        show(*p, p->ahead[i], hash[i]);
    }
    std::vector<bool> shown(count, true);
    std::size_t at = 7;
    for (std::size_t hidden = 0; hidden < count; ++hidden) {
        // Hides them in a scattered order: each step visits every slot once.
        at = (at + 97) % count;
        hide(*p, p->ahead[at]);
        shown[at] = false;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(found(*p, i, hash[i]), shown[i]) << "slot " << i << " after hiding " << at;
        }
    }
}

TEST(ShownSlots, ASlotShownAgainIsFoundByItsNewHashOnly) {
    auto p = pool_with_slots(3);
    HandoverHold hold(handover_lock);
    show(*p, p->ahead[0], 0);  // the hash that marks no slot
    show(*p, p->ahead[1], shown_table_places);
    show(*p, p->ahead[2], 2 * shown_table_places);
    EXPECT_TRUE(found(*p, 0, 0));
    show(*p, p->ahead[1], 3);
    EXPECT_FALSE(found(*p, 1, shown_table_places));
    EXPECT_TRUE(found(*p, 1, 3));
    EXPECT_TRUE(found(*p, 2, 2 * shown_table_places));
    // Another slot's path under the same hash is not taken for it.
    EXPECT_EQ(shown_slot(*p, 3, "/s2"), nullptr);
    p->ahead[2].seen.store(Seen::taken);
    EXPECT_EQ(shown_slot(*p, 2 * shown_table_places, "/s2"), nullptr);
}

}  // namespace
