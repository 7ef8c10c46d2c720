#pragma once

#include <map>

namespace corvantis::service {

// How a wanted map differs from an actual one: what to add, remove and change.
template <typename Key, typename Value>
struct MapDiff {
    std::map<Key, Value> added;    // wanted only, with the wanted value
    std::map<Key, Value> removed;  // actual only, with the actual value
    std::map<Key, Value> changed;  // in both with different values, with the wanted value
};

// One merge walk over both ordered maps: linear in their sizes.
template <typename Key, typename Value>
MapDiff<Key, Value> diff_maps(const std::map<Key, Value>& wanted, const std::map<Key, Value>& actual) {
    MapDiff<Key, Value> diff;
    auto w = wanted.begin();
    auto a = actual.begin();
    while (w != wanted.end() || a != actual.end()) {
        if (a == actual.end() || (w != wanted.end() && w->first < a->first)) {
            diff.added.insert(diff.added.end(), *w++);
        } else if (w == wanted.end() || a->first < w->first) {
            diff.removed.insert(diff.removed.end(), *a++);
        } else {
            if (w->second != a->second) diff.changed.insert(diff.changed.end(), *w);
            ++w;
            ++a;
        }
    }
    return diff;
}

}  // namespace corvantis::service
