// The one ChoosePixelFormat loop every backend runs over its own formats
// and costs.
#include <gtest/gtest.h>

#include <vector>

#include "pixel_format.h"

namespace {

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

}  // namespace
