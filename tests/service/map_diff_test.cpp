/*
 * Checks that diff_maps sorts the entries of a wanted and an actual map into those to add, those
 * to remove and those whose value differs under the same key.
 */
#include "service/map_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvantis::service {
namespace {

using Map = std::map<int, std::string>;

// Key 4 agrees on both sides and so shows up in none of the three results.
TEST(MapDiff, SplitsIntoAddedRemovedAndChanged) {
    const Map wanted{{1, "a"}, {2, "b"}, {4, "d"}, {6, "Same"}};
    const Map actual{{2, "B"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "Same "}};
    const auto diff = diff_maps(wanted, actual);
    EXPECT_EQ(diff.added, (Map{{1, "a"}}));
    EXPECT_EQ(diff.removed, (Map{{3, "c"}, {5, "e"}}));
    // Names compare byte for byte: case and blanks count; the wanted name is kept.
    EXPECT_EQ(diff.changed, (Map{{2, "b"}, {6, "Same"}}));
}

TEST(MapDiff, EmptySides) {
    const Map some{{1, "a"}};
    EXPECT_EQ(diff_maps(some, Map{}).added, some);
    EXPECT_EQ(diff_maps(Map{}, some).removed, some);
    const auto agreeing = diff_maps(some, some);
    EXPECT_TRUE(agreeing.added.empty() && agreeing.removed.empty() && agreeing.changed.empty());
}

}  // namespace
}  // namespace corvantis::service
