// The rectangle spanning the outputs and an output's part of it.
#include <gtest/gtest.h>

#include "output_union.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct UnionCase {
  std::vector<RECT> outputs;
  RECT expected;
};

class UnionTable : public ::testing::TestWithParam<UnionCase> {};

TEST_P(UnionTable, SpansEveryOutput) {
  RECT u = wayland::UnionOf(GetParam().outputs);
  EXPECT_TRUE(Same(u, GetParam().expected)) << u.left << "," << u.top << "," << u.right << "," << u.bottom;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnionTable,
    ::testing::Values(UnionCase{{}, {0, 0, 0, 0}},
                      UnionCase{{{0, 0, 640, 480}}, {0, 0, 640, 480}},
                      UnionCase{{{0, 0, 640, 480}, {640, 0, 1280, 480}}, {0, 0, 1280, 480}},
                      // stacked unevenly, one left of the origin, a gap between
                      UnionCase{{{-800, 100, 0, 700}, {200, 0, 840, 480}}, {-800, 0, 840, 700}},
                      // an output with no size yet is not counted
                      UnionCase{{{0, 0, 0, 0}, {640, 0, 1280, 480}}, {640, 0, 1280, 480}}));

TEST(PartWithin, IsFrameRelativeAndClipped) {
  RECT frame{0, 0, 1280, 480};
  EXPECT_TRUE(Same(wayland::PartWithin(frame, {640, 0, 1280, 480}), {640, 0, 1280, 480}));
  EXPECT_TRUE(Same(wayland::PartWithin({-100, 0, 540, 480}, {0, 0, 640, 480}), {100, 0, 640, 480}));
  // An output added right of the frame later has no part of it.
  EXPECT_TRUE(Same(wayland::PartWithin(frame, {1280, 0, 1920, 480}), {0, 0, 0, 0}));
}

}  // namespace
