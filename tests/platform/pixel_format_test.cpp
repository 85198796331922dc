// The one ChoosePixelFormat loop every backend runs over its own formats
// and costs.
#include <gtest/gtest.h>

#include <vector>

#include "pixel_format.h"

namespace {

// Runs core::ChooseCheapestFormat over plain vectors, with lambdas in place of a backend's
// formats. The callbacks get indexes from 0 while the result counts from 1, which leaves 0 for
// nothing chosen: costs {30, 10, 20} give 2. One form takes whole costs; the other takes a key and
// a rest for each format, and must choose the same while leaving unread the rests that cannot
// matter.
TEST(ChooseCheapestFormat, TakesTheLowestCostTiesToTheLowerIndexAndSkipsWhatCannotBeGiven) {
  const struct {
    const char* what;
    std::vector<long> costs;  // per format, from index 1; -1: cannot be given
    int chosen;
  } cases[] = {
      {"the cheapest", {30, 10, 20}, 2},
      {"a tie goes to the lower index", {5, 0, 0, 7}, 2},
      {"zero cost first wins", {0, 0}, 1},
      {"formats the backend cannot give are skipped", {-1, 40, -1, 3}, 4},
      {"nothing that can be given", {-1, -1}, 0},
      {"no formats at all", {}, 0},
  };
  PIXELFORMATDESCRIPTOR rgba{};
  rgba.iPixelType = PFD_TYPE_RGBA;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(core::ChooseCheapestFormat(rgba, c.costs.size(), [&](size_t i) { return c.costs[i]; }), c.chosen);
  }
}

TEST(ChooseCheapestFormat, AColourIndexRequestGetsNothing) {
  PIXELFORMATDESCRIPTOR index{};
  index.iPixelType = PFD_TYPE_COLORINDEX;
  EXPECT_EQ(core::ChooseCheapestFormat(index, 3, [](size_t) { return 0L; }), 0);
}

TEST(ChooseCheapestFormat, InTwoPartsChoosesAsTheWholeCostsDoAndReadsOnlyTheRestThatCanDecide) {
  // The largest rest in any case, which lets a key alone rule a format out. With a cheapest key of
  // 0, a key of 2100 can still tie and is completed; 2101 cannot, so its rest stays unread.
  constexpr long kMostRest = 2100;
  const struct {
    const char* what;
    std::vector<long> keys;  // -1: cannot be given
    std::vector<long> rests;
    int chosen;
    // Indexes from 0 in the order they were read, unlike chosen, which counts from 1.
    std::vector<size_t> restsRead;
  } cases[] = {
      {"the rest decides between close keys", {10, 0}, {0, 100}, 1, {0, 1}},
      {"a key above the cheapest plus the most rest is never completed", {0, 2101, 2100}, {2100, 0, 0}, 1,
       {0, 2}},
      {"a tie of whole costs goes to the lower index", {2100, 0}, {0, 2100}, 1, {0, 1}},
      {"the cheapest key can lose to its rest", {0, 1000, 5000}, {2100, 0, 0}, 2, {0, 1}},
      {"formats the backend cannot give are never completed", {-1, 3, -1}, {0, 0, 0}, 2, {1}},
      {"nothing that can be given", {-1, -1}, {0, 0}, 0, {}},
  };
  PIXELFORMATDESCRIPTOR rgba{};
  rgba.iPixelType = PFD_TYPE_RGBA;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> read;
    const int chosen = core::ChooseCheapestFormat(
        rgba, c.keys.size(), [&](size_t i) { return c.keys[i]; },
        [&](size_t i) {
          read.push_back(i);
          return c.rests[i];
        },
        kMostRest);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(read, c.restsRead);
    // The whole costs, every rest read, give the same format.
    EXPECT_EQ(core::ChooseCheapestFormat(rgba, c.keys.size(),
                                         [&](size_t i) { return c.keys[i] < 0 ? -1 : c.keys[i] + c.rests[i]; }),
              chosen);
  }
  PIXELFORMATDESCRIPTOR index{};
  index.iPixelType = PFD_TYPE_COLORINDEX;
  // The key callback counts its own calls, since a result of 0 alone would not show that the pixel
  // type is checked before the formats are looked at.
  int keysRead = 0;
  EXPECT_EQ(core::ChooseCheapestFormat(
                index, 2, [&](size_t) { return ++keysRead, 0L; }, [](size_t) { return 0L; }, kMostRest),
            0);
  EXPECT_EQ(keysRead, 0) << "a colour-index request reads nothing";
}

}  // namespace
