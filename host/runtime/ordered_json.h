// JSON whose objects keep their keys in the order they were written, as a
// scenario and its printed lines show them, and find a key through a hash index
// once they hold more than a few: reading or building an object of n keys takes
// time linear in n, and a lookup does not grow with n. (nlohmann::ordered_json
// looks a key up one entry after another, also for each key it reads: an object
// of 100,000 keys took 5 * 10^9 comparisons to read.)
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qmrt {

// The object type of OrderedJson: the entries in a vector in their order, and,
// from kIndexedFrom entries on, an index from each key to its position. Below
// that a lookup compares the few keys there are, which costs less than hashing.
// Beside the entries, the index keeps where each one's position is written in
// it, so that an erase rewrites the positions of the entries after the gap
// without hashing their keys again: it costs about what moving them up does.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<const Key, T>;
  using Container = std::vector<value_type, Allocator>;
  using allocator_type = Allocator;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  // Transparent, so that a key written as a literal is found without a copy.
  using key_compare = std::equal_to<>;

  static constexpr size_type kIndexedFrom = 16;

  IndexedOrderedMap() = default;
  explicit IndexedOrderedMap(const Allocator& alloc) : items_(alloc) {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : items_(alloc) {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : items_(alloc) {
    insert(init.begin(), init.end());
  }
  // A copy's index has nodes of its own, so its positions are found anew in it
  // (a move keeps the nodes, and with them the positions' places).
  IndexedOrderedMap(const IndexedOrderedMap& other) : items_(other.items_), index_(other.index_) {
    position_of_entry_.resize(index_.size());
    for (auto& [key, at] : index_) position_of_entry_[at] = &at;
  }
  // What is moved from is left empty, its index too; a map moved into itself
  // keeps what it holds (moving member by member would empty its entries and
  // leave its index pointing past them).
  IndexedOrderedMap(IndexedOrderedMap&& other) noexcept
      : items_(std::move(other.items_)),
        index_(std::move(other.index_)),
        position_of_entry_(std::move(other.position_of_entry_)) {
    other.clear();
  }
  IndexedOrderedMap& operator=(const IndexedOrderedMap& other) {
    if (this != &other) *this = IndexedOrderedMap(other);
    return *this;
  }
  IndexedOrderedMap& operator=(IndexedOrderedMap&& other) noexcept {
    if (this != &other) {
      items_ = std::move(other.items_);
      index_ = std::move(other.index_);
      position_of_entry_ = std::move(other.position_of_entry_);
      other.clear();
    }
    return *this;
  }
  ~IndexedOrderedMap() = default;

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }
  bool empty() const noexcept { return items_.empty(); }
  size_type size() const noexcept { return items_.size(); }
  size_type max_size() const noexcept { return items_.max_size(); }

  void clear() noexcept {
    items_.clear();
    index_.clear();
    position_of_entry_.clear();
  }

  template <class K>
  iterator find(const K& key) {
    return begin() + static_cast<difference_type>(position_of(key));
  }
  template <class K>
  const_iterator find(const K& key) const {
    return begin() + static_cast<difference_type>(position_of(key));
  }
  template <class K>
  size_type count(const K& key) const {
    return position_of(key) == size() ? 0 : 1;
  }

  template <class K>
  T& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class K>
  const T& at(const K& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("key not found");
    return it->second;
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  // Adds the entry at the end unless the key is there already; either way the
  // answer points at the key's entry.
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& value) {
    if (size_type at = position_of(key); at != size())
      return {begin() + static_cast<difference_type>(at), false};
    items_.emplace_back(std::forward<K>(key), std::move(value));
    note_added();
    return {std::prev(end()), true};
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return emplace(entry.first, std::move(entry.second));
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    if (size_type at = position_of(entry.first); at != size())
      return {begin() + static_cast<difference_type>(at), false};
    items_.push_back(entry);
    note_added();
    return {std::prev(end()), true};
  }
  template <class InputIt,
            class = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }

  template <class K>
  size_type erase(const K& key) {
    const size_type at = position_of(key);
    if (at == size()) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    if (first == last) return first;
    const difference_type removed = std::distance(first, last);
    const difference_type offset = std::distance(items_.begin(), first);
    if (!index_.empty()) {
      for (auto it = first; it != last; ++it) index_.erase(index_.find(std::string_view(it->first)));
      position_of_entry_.erase(position_of_entry_.begin() + offset,
                               position_of_entry_.begin() + offset + removed);
    }
    // The keys are const, so the entries after the gap are made anew in it.
    for (auto it = first; std::next(it, removed) != items_.end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    items_.resize(items_.size() - static_cast<size_type>(removed));
    if (items_.size() < kIndexedFrom) {
      index_.clear();
      position_of_entry_.clear();
    } else {
      for (auto at = static_cast<size_type>(offset); at < position_of_entry_.size(); ++at)
        *position_of_entry_[at] = at;
    }
    return items_.begin() + offset;
  }

  friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.items_ == b.items_;
  }
  friend auto operator<=>(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.items_ <=> b.items_;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  // The key's position; size() when it is not there.
  template <class K>
  size_type position_of(const K& key) const {
    const std::string_view k(key);
    if (!index_.empty()) {
      auto it = index_.find(k);
      return it == index_.end() ? size() : it->second;
    }
    for (size_type i = 0; i < items_.size(); ++i)
      if (std::string_view(items_[i].first) == k) return i;
    return size();
  }
  void note_added() {
    if (!index_.empty())
      index(items_.size() - 1);
    else if (items_.size() >= kIndexedFrom)
      rebuild_index();
  }
  void rebuild_index() {
    index_.clear();
    position_of_entry_.clear();
    if (items_.size() < kIndexedFrom) return;
    index_.reserve(items_.size());
    position_of_entry_.reserve(items_.size());
    for (size_type i = 0; i < items_.size(); ++i) index(i);
  }
  // Indexes the entry at `at`, the last one indexed so far.
  void index(size_type at) {
    position_of_entry_.push_back(&index_.emplace(items_[at].first, at).first->second);
  }

  Container items_;
  // Both empty below kIndexedFrom entries. The index's nodes stay where they
  // are as it grows, so the places of the positions in them hold.
  std::unordered_map<Key, size_type, Hash, std::equal_to<>> index_;
  std::vector<size_type*> position_of_entry_;  // by entry, where its position is written in index_
};

using OrderedJson = nlohmann::basic_json<IndexedOrderedMap>;

}  // namespace qmrt
