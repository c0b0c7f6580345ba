#pragma once
// A map that keeps its keys in insertion order, as the scripts' dictionaries do: iteration visits the
// entries in the order they were first added; setting an existing key keeps its place. Lookups are
// hashed; erasing is linear. Not thread-safe.

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

template <typename K, typename V>
class OrderedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
    }
    const_iterator find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }

    V& operator[](const K& key) {
        auto it = index_.find(key);
        if (it != index_.end()) return entries_[it->second].second;
        return emplace(key, V{}).first->second;
    }

    // Adds the entry when the key is new; returns its place and whether it was added.
    std::pair<iterator, bool> emplace(K key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) return {entries_.begin() + static_cast<std::ptrdiff_t>(it->second), false};
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
        return {entries_.end() - 1, true};
    }

    iterator erase(iterator pos) {
        size_t at = static_cast<size_t>(pos - entries_.begin());
        index_.erase(pos->first);
        entries_.erase(pos);
        for (size_t i = at; i < entries_.size(); ++i) index_[entries_[i].first] = i;
        return entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }
    size_t erase(const K& key) {
        auto it = find(key);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }
    void clear() {
        entries_.clear();
        index_.clear();
    }

    // The keys, in order: a snapshot that stays valid while the map changes.
    std::vector<K> Keys() const {
        std::vector<K> keys;
        keys.reserve(entries_.size());
        for (const auto& e : entries_) keys.push_back(e.first);
        return keys;
    }

private:
    std::vector<value_type> entries_;
    std::unordered_map<K, size_t> index_;
};

}  // namespace engine
