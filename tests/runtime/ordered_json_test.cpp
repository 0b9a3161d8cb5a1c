// JSON objects that keep their keys in order and find them through an index
// once they are wide: the same answers below and above the size where the
// index starts, through adding, overwriting, erasing and copying; an erase
// that costs what moving the later keys up costs.
#include "host/runtime/ordered_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/growth.h"

namespace qmrt::testing {
namespace {

std::vector<std::string> keys_of(const OrderedJson& j) {
  std::vector<std::string> r;
  for (const auto& [key, unused] : j.items()) r.push_back(key);
  return r;
}

TEST(OrderedJson, KeysKeepTheirOrderAndAreFoundAtEverySize) {
  using Map = OrderedJson::object_t;
  for (size_t n : {size_t{3}, Map::kIndexedFrom - 1, Map::kIndexedFrom, size_t{100}}) {
    SCOPED_TRACE("keys: " + std::to_string(n));
    // Written from the highest key down, so that the order is not the sorted one.
    std::vector<std::string> written;
    OrderedJson j = OrderedJson::object();
    for (size_t i = n; i-- > 0;) {
      written.push_back("k" + std::to_string(i));
      j[written.back()] = i;
    }
    j[written.front()] = "again";  // an existing key keeps its place
    EXPECT_EQ(keys_of(j), written);
    EXPECT_EQ(j[written.front()], "again");
    EXPECT_FALSE(j.contains("k" + std::to_string(n)));
    EXPECT_EQ(j.count("k0"), 1u);

    // A copy answers alone; erasing a key moves the later ones up.
    OrderedJson copy = j;
    EXPECT_EQ(copy.erase(written[1]), 1u);
    written.erase(written.begin() + 1);
    EXPECT_EQ(keys_of(copy), written);
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(copy.find(written[i]).key(), written[i]);
    EXPECT_FALSE(copy.contains("k" + std::to_string(n - 2)));
    EXPECT_TRUE(j.contains("k" + std::to_string(n - 2)));
    // A copy assigned, then moved, and a run of keys erased from it.
    OrderedJson assigned = OrderedJson::object();
    assigned = copy;
    OrderedJson moved = std::move(assigned);
    moved.erase(moved.begin(), std::next(moved.begin(), 2));
    written.erase(written.begin(), written.begin() + 2);
    EXPECT_EQ(keys_of(moved), written);
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(moved.find(written[i]).key(), written[i]);
    // Moved into itself, as a standard container may be, it keeps its keys and
    // goes on answering.
    Map& entries = moved.get_ref<Map&>();
    Map& same = entries;
    entries = std::move(same);
    EXPECT_EQ(keys_of(moved), written);
    moved["k" + std::to_string(n + 5)] = 1;
    EXPECT_EQ(moved.size(), written.size() + 1);
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(moved.find(written[i]).key(), written[i]);
    EXPECT_EQ(copy.size(), written.size() + 2);
    copy.erase(copy.begin(), copy.end());
    EXPECT_TRUE(copy.empty());
    copy["z"] = 1;
    EXPECT_EQ(keys_of(copy), std::vector<std::string>{"z"});
  }
  // A text's repeated key keeps its first place and takes its last value, at any width.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k1\": \"last\"}";
  OrderedJson read = OrderedJson::parse(text);
  EXPECT_EQ(read.size(), 40u);
  EXPECT_EQ(read.begin().key(), "k0");
  EXPECT_EQ(std::next(read.begin()).value(), "last");
  EXPECT_EQ(read, OrderedJson::parse(read.dump()));
}

TEST(OrderedJson, AWideObjectErasesInTimeLinearInTheErases) {
  // Every key erased, the last first: eight times the keys take about eight
  // times as long, where finding every key's place anew at each erase took 64
  // times.
  auto erasing = [](int keys) {
    OrderedJson wide = OrderedJson::object();
    for (int i = 0; i < keys; ++i) wide["k" + std::to_string(i)] = i;
    return [wide, keys] {
      OrderedJson j = wide;
      const double start = thread_seconds();
      for (int i = keys; i-- > 0;) j.erase("k" + std::to_string(i));
      const double took = thread_seconds() - start;
      EXPECT_TRUE(j.empty());
      return took;
    };
  };
  const double ratio = times_as_long(erasing(2500), erasing(20000));
  EXPECT_LT(ratio, 24) << "20,000 erases took " << ratio << " times as long as 2,500";

  // Erased from the front, each key is found where the erases before it moved it.
  constexpr int kKeys = 3000;
  OrderedJson wide = OrderedJson::object();
  for (int i = 0; i < kKeys; ++i) wide["k" + std::to_string(i)] = i;
  for (int i = 0; i + 1 < kKeys; ++i) {
    ASSERT_EQ(wide.erase("k" + std::to_string(i)), 1u);
    const std::string next = "k" + std::to_string(i + 1), middle = "k" + std::to_string((i + kKeys) / 2);
    ASSERT_EQ(wide.find(next), wide.begin()) << next;
    ASSERT_EQ(wide.find(middle).key(), middle);
    ASSERT_EQ(wide.find(middle).value(), (i + kKeys) / 2);
  }
  EXPECT_EQ(wide.size(), 1u);
}

}  // namespace
}  // namespace qmrt::testing
